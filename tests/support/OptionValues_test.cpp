// The benchmarks' option values: numbers read whole, anything else refused
// and the value left as it was.
#include "tests/support/OptionValues.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

TEST(OptionValuesTest, CountsAreWholeNumbersFromZeroUp) {
    // "007" stays decimal, and the last row is the largest value of a 64-bit size_t.
    for (const auto& [text, expected] : {std::pair<std::string, size_t>{"0", 0},
                                         {"12", 12},
                                         {"007", 7},
                                         {"18446744073709551615", SIZE_MAX}}) {
        // No row expects 99, so a reader that returned true without writing would be caught.
        size_t count = 99;
        EXPECT_TRUE(readCount(text, count)) << text;
        EXPECT_EQ(count, expected) << text;
    }
    // For an unsigned type from_chars takes no sign and skips no space; "12x" and "1.5" stop
    // before the end, and the last text is one above SIZE_MAX.
    for (const std::string text :
         {"", "12x", "x12", "-3", "+3", " 3", "3 ", "1.5", "1e3", "18446744073709551616"}) {
        size_t count = 99;
        EXPECT_FALSE(readCount(text, count)) << text;
        EXPECT_EQ(count, 99u) << text;
    }
}

TEST(OptionValuesTest, RealsAreFiniteNumbersAndListsOfThem) {
    for (const auto& [text, expected] : {std::pair<std::string, double>{"6", 6},
                                         {"-2.5", -2.5},
                                         {"1e3", 1000},
                                         {".5", 0.5},
                                         {"0", 0}}) {
        double value = 99;
        EXPECT_TRUE(readReal(text, value)) << text;
        EXPECT_EQ(value, expected) << text;
    }
    // "6 " leaves the end pointer on the space, "nan" and "inf" parse but are not finite, and
    // "1e999" overflows with ERANGE.
    for (const std::string text : {"", "6dB", "six", " 6", "6 ", "nan", "inf", "-inf", "1e999"}) {
        double value = 99;
        EXPECT_FALSE(readReal(text, value)) << text;
        EXPECT_EQ(value, 99) << text;
    }

    std::vector<double> values = {1};
    EXPECT_TRUE(readReals("10,0", values));
    EXPECT_EQ(values, (std::vector<double>{10, 0}));
    EXPECT_TRUE(readReals("-5", values));
    EXPECT_EQ(values, (std::vector<double>{-5}));
    for (const std::string text : {"", ",", "10,", ",10", "10,,0", "10;0", "10,x"}) {
        // Set again for every text, so a partly read list, such as the 10 of "10,x", would show.
        values = {1};
        EXPECT_FALSE(readReals(text, values)) << text;
        EXPECT_EQ(values, (std::vector<double>{1})) << text;
    }
}
