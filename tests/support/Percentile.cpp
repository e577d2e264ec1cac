/*
 * Sorts its own copy and truncates the rank: four values at 0.5 give the third.
 */
#include "tests/support/Percentile.h"

#include <algorithm>
#include <cstddef>

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))];
}
