/*
 * Looks for the line where the name is followed directly by a colon, so "VmR" does not match
 * VmRSS, and turns its kilobytes into bytes.
 */
#include "tests/support/ProcessMemory.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

size_t processMemoryBytes(const char* name) {
    std::ifstream status("/proc/self/status");
    const size_t length = std::strlen(name);
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, length, name) == 0 && line.size() > length && line[length] == ':')
            return std::strtoull(line.c_str() + length + 1, nullptr, 10) * 1024; // in kB
    return 0;
}
