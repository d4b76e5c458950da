/*
 * Maps Linux errno values to Windows error codes in one switch, for callers to return or store as
 * the last error.
 */
#include "SystemErrors.h"

#include <cerrno>

namespace win32 {

DWORD WinErrorFromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EBUSY:
    // EAGAIN equals EWOULDBLOCK on Linux, so it lands here too, and a case of its own would not
    // compile.
    case EWOULDBLOCK: return ERROR_SHARING_VIOLATION;  // a lock, or exclusive use, held elsewhere
    case ENOTTY:
    case EISDIR: return ERROR_INVALID_FUNCTION;  // not a serial device
    case EIO:
    case ENXIO:
    case ENODEV: return ERROR_DEVICE_NOT_CONNECTED;
    case EINVAL:
    case EFAULT:
    case ERANGE: return ERROR_INVALID_PARAMETER;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ETIMEDOUT: return ERROR_SEM_TIMEOUT;
    default: return ERROR_GEN_FAILURE;
  }
}

// An `err` of 0 stores ERROR_SUCCESS, overwriting any earlier error.
void SetLastErrorFromErrno(int err) { SetLastError(WinErrorFromErrno(err)); }

}  // namespace win32
