#pragma once
// System-call failures as result codes: an errno value becomes the Win32-style
// error number the rest of the program expects, in the 0x8007xxxx family.

#include "platform/HResult.h"

namespace hr {
// The Win32-style error number closest to an errno value (0 stays 0).
uint32_t win32FromErrno(int error);
// 0x80070000 | win32FromErrno(error); 0 stays success.
HResult fromErrno(int error);
} // namespace hr
