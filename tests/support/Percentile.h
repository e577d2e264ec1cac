#pragma once
// Test support: the nearest-rank percentile the benchmarks report.

#include <vector>

// The value at rank p * size (p from 0 to 1, clamped to the largest), or 0
// for no values.
double percentile(std::vector<double> values, double p);
