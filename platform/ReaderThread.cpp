#include "ReaderThread.h"

#include <system_error>

#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#endif

namespace win32 {

bool StartReaderThread(std::thread& thread, const char* name, std::function<void()> run) {
#if !defined(_WIN32)
  // The new thread inherits the mask in force while it is made.
  sigset_t all, was;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &was);
#endif
  try {
    thread = std::thread([name, run = std::move(run)] {
#if !defined(_WIN32)
      ::pthread_setname_np(::pthread_self(), name);
#else
      (void)name;
#endif
      run();
    });
  } catch (const std::system_error& e) {
#if !defined(_WIN32)
    errno = e.code().value();
#else
    (void)e;
#endif
  }
#if !defined(_WIN32)
  ::pthread_sigmask(SIG_SETMASK, &was, nullptr);
#endif
  return thread.joinable();
}

}  // namespace win32
