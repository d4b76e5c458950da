// The thread a device or network port fills its input queue with.
#pragma once

#include <functional>
#include <thread>

namespace win32 {

// Starts `run` on a thread of its own named `name` (where the system names threads), with every
// signal blocked: signals are for the program's own threads. False when no thread can be had; on
// POSIX systems errno then says why.
bool StartReaderThread(std::thread& thread, const char* name, std::function<void()> run);

}  // namespace win32
