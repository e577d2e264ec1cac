#pragma once
// Test support: a figure of this process's memory as the kernel keeps it
// (/proc/self/status), for the benchmarks and for tests that limit memory.

#include <cstddef>

// The field `name` ("VmRSS", "VmHWM", "VmSize", ...) in bytes, or 0 when
// it cannot be read.
size_t processMemoryBytes(const char* name);
