#include "engine/EngineTables.h"
#include "engine/IntegerLog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

using vxprint::IntegerLog;

TEST(IntegerLog, FixedPoints) {
    struct Case {
        uint64_t energy;
        uint16_t log;
    };
    for (Case c : {Case{0, 0}, Case{1, 0}, Case{2, 512}, Case{4, 1024}, Case{1ull << 32, 16384},
                   Case{1ull << 62, 31744}})
        EXPECT_EQ(IntegerLog::of(c.energy), c.log) << "E = " << c.energy;
}

TEST(IntegerLog, StaysWithinOnePointTwoOf512Log2) {
    std::mt19937_64 rng(42);
    double worst = 0;
    auto check = [&](uint64_t e) {
        const double exact = 512.0 * std::log2(static_cast<double>(e));
        const double error = std::fabs(IntegerLog::of(e) - exact);
        worst = std::fmax(worst, error);
        EXPECT_LE(error, 1.2) << "E = " << e;
    };
    for (uint64_t e = 2; e < 5000; ++e)
        check(e);
    for (int bits = 2; bits < 64; ++bits) {
        for (int k = 0; k < 2000; ++k)
            check((rng() >> (64 - bits)) | (1ull << (bits - 1)));
        check((1ull << bits) - 1);
    }
    check(~0ull >> 1);
    RecordProperty("worst_error", std::to_string(worst));
}

// Energies are signed 64-bit values, so below 2^63.
TEST(IntegerLog, ValuesFitFifteenBits) {
    EXPECT_LT(IntegerLog::of((1ull << 63) - 1), 32768);
    EXPECT_LT(IntegerLog::of(1ull << 62), 32768);
}

// The step table against the cubic it stands for: around every start of a
// range and every step, and at random mantissas (which also land in the
// ranges left to the cubic). The generator checked every mantissa; this
// catches a table that was edited or read with the wrong layout.
TEST(IntegerLog, StepTableGivesTheCubic) {
    constexpr uint32_t kRange = uint32_t{1} << vxprint::kLogStepShift;
    int flickers = 0;
    auto check = [](uint64_t f) {
        if (f > 0xFFFFFFFFu)
            return;
        const uint32_t m = static_cast<uint32_t>(f);
        ASSERT_EQ(IntegerLog::mantissa(m), IntegerLog::cubic(m)) << "f = " << m;
    };
    for (int i = 0; i < vxprint::kLogStepCount; ++i) {
        const uint64_t first = uint64_t{static_cast<uint32_t>(i)} << vxprint::kLogStepShift;
        const uint32_t entry = vxprint::kLogSteps[i];
        const uint32_t code = entry >> vxprint::kLogStepShift, step = entry & (kRange - 1);
        if (code == vxprint::kLogStepFlicker) {
            ++flickers;
            continue;
        }
        EXPECT_EQ(static_cast<int32_t>(code) - (step > 0 ? 1 : 0),
                  IntegerLog::cubic(static_cast<uint32_t>(first)))
            << "range " << i;
        for (int d = -3; d <= 3; ++d) {
            check(first + kRange / 2 + d);
            check(first + kRange - 1 + d);
            if (step + d < kRange)
                check(first + step + d);
        }
    }
    EXPECT_GT(flickers, 0);
    EXPECT_LT(flickers, 64);
    std::mt19937 rng(9);
    for (int k = 0; k < 1000000; ++k)
        check(rng());
}
