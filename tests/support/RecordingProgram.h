#pragma once
// Test support: stand-in programs that record the arguments they were started
// with, for tests of code that starts other programs (the launcher, the
// composers, process spawning) to read back exactly what arrived.

#include <filesystem>
#include <string>
#include <vector>

namespace recording_program {

// Writes an executable shell script at `program` that stores its arguments,
// NUL-separated, in "<program>.args" (written whole, then renamed into place).
void write(const std::filesystem::path& program);

// The arguments of the program's last run: waits up to five seconds for the
// file, then removes it, so that a later run is read afresh. Empty when the
// program did not run.
std::vector<std::string> arguments(const std::filesystem::path& program);

} // namespace recording_program
