#include "platform/SystemError.h"

#include <cerrno>

namespace hr {

uint32_t win32FromErrno(int error) {
    switch (error) {
    case 0:
        return 0;
    case ENOENT:
        return 2; // ERROR_FILE_NOT_FOUND
    case ENOTDIR:
        return 3; // ERROR_PATH_NOT_FOUND
    case EMFILE:
    case ENFILE:
        return 4; // ERROR_TOO_MANY_OPEN_FILES
    case EACCES:
    case EPERM:
        return 5; // ERROR_ACCESS_DENIED
    case EBADF:
        return 6; // ERROR_INVALID_HANDLE
    case ENOMEM:
        return 8; // ERROR_NOT_ENOUGH_MEMORY
    case EROFS:
        return 19; // ERROR_WRITE_PROTECT
    case EAGAIN:
        return 170; // ERROR_BUSY
    case EINVAL:
        return 87; // ERROR_INVALID_PARAMETER
    case ENOSPC:
    case EDQUOT:
        return 112; // ERROR_DISK_FULL
    case EEXIST:
        return 183; // ERROR_ALREADY_EXISTS
    case ENAMETOOLONG:
        return 206; // ERROR_FILENAME_EXCED_RANGE
    case E2BIG:
        return 1639; // ERROR_INVALID_COMMAND_LINE
    case ENOEXEC:
        return 193; // ERROR_BAD_EXE_FORMAT
    case EIO:
        return 1117; // ERROR_IO_DEVICE
    default:
        return 31; // ERROR_GEN_FAILURE
    }
}

HResult fromErrno(int error) {
    return HResult(fromWin32(win32FromErrno(error)));
}

} // namespace hr
