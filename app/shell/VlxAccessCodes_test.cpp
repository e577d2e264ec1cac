/*
 * Checks the tap grid at its exact borders, then feeds whole codes through AddKey and AddTap to
 * see that they complete on the last entry and not before. The cases also cover wrong starts, a
 * foreign key in the middle and the content of the buffers afterwards.
 */
#include "shell/VlxAccessCodes.h"

#include <gtest/gtest.h>

namespace {

constexpr int32_t W = 480;
constexpr int32_t H = 640; // bands of 76 pixels; the centre column is 202..278

TEST(AccessCodesTest, TapGridDigits) {
    // The cases sit in pairs on either side of a border: 76 is the last pixel of a band and 77 the
    // first outside it, while (201, 10) lies in the top band but between the corner and the centre
    // column.
    struct Case {
        int32_t x, y;
        char digit;
    } cases[] = {
        {0, 0, '1'},       {76, 76, '1'},    {77, 10, '0'},   {240, 0, '2'},   {202, 76, '2'},
        {201, 10, '0'},    {479, 0, '3'},    {404, 76, '3'},  {0, 639, '4'},   {76, 564, '4'},
        {240, 639, '5'},   {278, 600, '5'},  {479, 639, '6'}, {404, 564, '6'}, {240, 320, '7'},
        {202, 282, '7'},   {278, 358, '7'},  {240, 281, '0'}, {240, 359, '0'}, {0, 320, '0'},
        {479, 320, '0'},   {100, 300, '0'},  {240, 77, '0'},  {240, 563, '0'},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VlxAccessCodes::TapDigit(c.x, c.y, W, H), c.digit) << c.x << "," << c.y;
    }
}

bool typeKeys(VlxAccessCodes& codes, const std::string& keys) {
    bool opened = false;
    for (size_t i = 0; i < keys.size(); ++i) {
        opened = codes.AddKey(static_cast<uint8_t>(keys[i]));
        // The result of the last key alone is returned, so an earlier completion has to be
        // reported here.
        if (opened && i + 1 != keys.size()) {
            ADD_FAILURE() << "opened early at " << i;
        }
    }
    return opened;
}

TEST(AccessCodesTest, KeyCodeCountsWhenItsLastDigitCompletesIt) {
    VlxAccessCodes codes;
    EXPECT_TRUE(typeKeys(codes, "36915048")); // as the very first keys
    codes.Clear();
    EXPECT_TRUE(typeKeys(codes, "736915048")); // after one wrong digit
    codes.Clear();
    EXPECT_TRUE(typeKeys(codes, "12336915048")); // after more than the buffer holds
    codes.Clear();
    EXPECT_FALSE(typeKeys(codes, "3691504"));
    EXPECT_FALSE(typeKeys(codes, "9"));
    codes.Clear();
    // A non-digit key inside the code breaks it.
    VlxAccessCodes broken;
    EXPECT_FALSE(typeKeys(broken, "3691"));
    EXPECT_FALSE(broken.AddKey(0x26));
    // The buffer now holds "3691?5048", nine characters that do not end with the code.
    EXPECT_FALSE(typeKeys(broken, "5048"));
    EXPECT_EQ(broken.Keys().size(), VlxAccessCodes::KeyBufferSize);
}

TEST(AccessCodesTest, TapCodeFromTheGrid) {
    // '2' top centre, '6' bottom right, '5' bottom centre, '4' bottom left, '7' centre.
    const std::pair<int32_t, int32_t> taps[] = {{240, 5}, {475, 635}, {240, 635}, {5, 635}, {240, 320}};
    VlxAccessCodes codes;
    EXPECT_FALSE(codes.AddTap(100, 300, W, H)); // a stray tap first
    for (size_t i = 0; i < 5; ++i) {
        const bool opened = codes.AddTap(taps[i].first, taps[i].second, W, H);
        // Before the last tap the buffer is "02654"; the '7' pushes the stray '0' out.
        EXPECT_EQ(opened, i == 4);
    }
    EXPECT_EQ(codes.Taps(), "26547");
    EXPECT_FALSE(codes.AddTap(240, 320, W, H));
    EXPECT_EQ(codes.Taps(), "65477");
}

} // namespace
