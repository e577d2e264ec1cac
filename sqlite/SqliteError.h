#pragma once
// SQLite result codes as the volume's result codes: the failure a caller of
// the record store sees is a 0x8007xxxx code, as for any failed system call.

#include "platform/HResult.h"

namespace sqlite_error {
// SQLITE_OK, SQLITE_ROW and SQLITE_DONE are success; everything else a failure.
HResult toResult(int sqliteCode);
// True for the codes that mean the file is not a readable database.
bool isUnreadableFile(int sqliteCode);
} // namespace sqlite_error
