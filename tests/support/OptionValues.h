#pragma once
// Test support: the numbers of the benchmarks' command-line options, read
// whole. A mistyped value ("12x", "-3", "6dB") is refused, for the program to
// say so, instead of being read as something else or ending the run with an
// exception.

#include <cstddef>
#include <string>
#include <vector>

// A whole number from 0 up, in range of size_t.
bool readCount(const std::string& text, size_t& out);
// A finite number, in the form strtod reads.
bool readReal(const std::string& text, double& out);
// Such numbers separated by commas ("10,0"); at least one.
bool readReals(const std::string& text, std::vector<double>& out);
