// A blocking call that its caller may stop waiting for: the call runs on a thread of its own, and
// the caller waits for its result up to a deadline, asking every few milliseconds whether to go on.
// A call given up finishes on its own thread, which then drops its result. For the system's name
// lookup, which has no time-out of its own and cannot be interrupted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace net {

// Runs `call` and answers true with its result in `result`; false when `deadline` passed or
// `keepWaiting` answered false first. `drop` disposes of a result nobody waits for any more.
template <class Result>
bool CallAbandonably(std::function<Result()> call, std::function<void(Result&)> drop, Result& result,
                     std::chrono::steady_clock::time_point deadline, const std::function<bool()>& keepWaiting) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    Result result{};
  };
  const auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, call, drop] {
      Result r = call();
      const std::lock_guard<std::mutex> lock(shared->mutex);
      if (shared->abandoned) {
        drop(r);
        return;
      }
      shared->result = r;
      shared->finished = true;
      shared->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    result = call();  // no thread to spare: wait for it here
    return true;
  }
  std::unique_lock<std::mutex> lock(shared->mutex);
  for (;;) {
    const auto slice = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
    shared->done.wait_until(lock, slice, [&] { return shared->finished; });
    if (shared->finished) {
      result = shared->result;
      return true;
    }
    bool goOn = std::chrono::steady_clock::now() < deadline;
    if (goOn && keepWaiting) {
      lock.unlock();
      goOn = keepWaiting();
      lock.lock();
      if (shared->finished) {
        result = shared->result;
        return true;
      }
    }
    if (!goOn) {
      shared->abandoned = true;
      return false;
    }
  }
}

}  // namespace net
