// The Windows error code that stands for a Linux errno value, for GetLastError.
#pragma once

#include "win32.h"

namespace win32 {

// ENOENT is a missing device, EACCES a lack of permission, EBUSY (or a lock held elsewhere) a device
// in use, ENOTTY a file that is no terminal, EIO/ENXIO/ENODEV a device that has gone; anything
// without a closer meaning is ERROR_GEN_FAILURE.
DWORD WinErrorFromErrno(int err);

// Sets the calling thread's last error from `err` (errno by default).
void SetLastErrorFromErrno(int err);

}  // namespace win32
