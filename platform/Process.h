#pragma once
// Starting other programs. Arguments go to the program exactly as given, as
// its argv: nothing is ever handed to a shell, so quotes, spaces, `;`, `$(...)`
// and line breaks in an argument reach the program unaltered.

#include "platform/HResult.h"

#include <string>
#include <vector>

namespace process {
// Starts argv[0] (looked up on PATH when it holds no '/') with the arguments
// argv[1..] and returns at once; the child is reaped in the background.
// Failures to start (program missing, not executable) come back as 0x8007xxxx.
HResult launch(const std::vector<std::string>& argv);
// Starts the program and waits for it; exitStatus gets its exit code, or 128 +
// the signal number when a signal ended it.
HResult run(const std::vector<std::string>& argv, int& exitStatus);
} // namespace process
