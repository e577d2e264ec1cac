#include "sqlite/SqliteError.h"

#include <sqlite3.h>

namespace sqlite_error {

HResult toResult(int sqliteCode) {
    switch (sqliteCode & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return hr::Ok;
    case SQLITE_NOMEM:
        return hr::OutOfMemory;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return hr::fromWin32(170); // ERROR_BUSY
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return hr::fromWin32(5); // ERROR_ACCESS_DENIED
    case SQLITE_FULL:
        return hr::fromWin32(112); // ERROR_DISK_FULL
    case SQLITE_CANTOPEN:
        return hr::fromWin32(110); // ERROR_OPEN_FAILED
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return hr::fromWin32(1392); // ERROR_FILE_CORRUPT
    case SQLITE_IOERR:
        return hr::fromWin32(1117); // ERROR_IO_DEVICE
    case SQLITE_TOOBIG:
        return hr::fromWin32(8); // ERROR_NOT_ENOUGH_MEMORY
    case SQLITE_CONSTRAINT:
        return hr::AlreadyExists;
    case SQLITE_MISUSE:
    case SQLITE_RANGE:
        return hr::InvalidArg;
    case SQLITE_ABORT:
        return hr::fromWin32(6); // ERROR_INVALID_HANDLE
    default:
        return hr::fromWin32(31); // ERROR_GEN_FAILURE
    }
}

bool isUnreadableFile(int sqliteCode) {
    const int primary = sqliteCode & 0xFF;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

} // namespace sqlite_error
