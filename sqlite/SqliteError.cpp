/*
 * Translates SQLite result codes into the program's HResult values and recognises the two that
 * mean a file is no readable database.
 */
#include "sqlite/SqliteError.h"

#include <sqlite3.h>

namespace sqlite_error {

HResult toResult(int sqliteCode) {
    // The low byte is the primary code, so an extended code takes the same case as its primary:
    // SQLITE_IOERR_WRITE is 778, and 778 & 0xFF is 10, SQLITE_IOERR, which gives hr::IoDevice.
    switch (sqliteCode & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return hr::Ok;
    case SQLITE_NOMEM:
        return hr::OutOfMemory;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return hr::Busy;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return hr::AccessDenied;
    case SQLITE_FULL:
        return hr::DiskFull;
    case SQLITE_CANTOPEN:
        return hr::OpenFailed;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return hr::FileCorrupt;
    case SQLITE_IOERR:
        return hr::IoDevice;
    case SQLITE_TOOBIG:
        return hr::NotEnoughMemory;
    case SQLITE_CONSTRAINT:
        return hr::AlreadyExists;
    case SQLITE_MISUSE:
    case SQLITE_RANGE:
        return hr::InvalidArg;
    case SQLITE_ABORT:
        return hr::InvalidHandle;
    default:
        return hr::GeneralFailure;
    }
}

bool isUnreadableFile(int sqliteCode) {
    const int primary = sqliteCode & 0xFF;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

} // namespace sqlite_error
