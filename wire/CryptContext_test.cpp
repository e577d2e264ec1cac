/*
 * Checks `CryptContext` at level 1 with a fixed key: the token text, the text and data forms,
 * their way back and the inputs refused. The last test rebuilds the request keys step by step with
 * `IceKey` and compares them with `DeriveRequestKeys`. The tests share only constants, so they can
 * run in any order.
 */
#include "wire/CryptContext.h"
#include "wire/PivraKeys.h"

#include <gtest/gtest.h>

#include <array>

namespace {

constexpr std::array<uint8_t, 8> Key = {0xde, 0xad, 0xbe, 0xef, 0x01, 0x23, 0x45, 0x67};
constexpr std::array<uint8_t, 8> Token = {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};

TEST(CryptContext, TokenIsTheTokenEncipheredOnce) {
    auto context = CryptContext::create(1, Key, Token);
    ASSERT_TRUE(context);
    // The published level-1 triplet for this key and block.
    EXPECT_EQ(context->cryptToken(), "#0x7d6ef1ef30d47a96");
}

TEST(CryptContext, RefusesLevelZeroAndWrongKeys) {
    EXPECT_FALSE(CryptContext::create(0, Key, Token));
    const std::array<uint8_t, 7> shortKey{};
    EXPECT_FALSE(CryptContext::create(1, shortKey, Token));
    // Sixteen bytes are refused at level 1 but taken at level 2, so the length must match exactly;
    // a longer key is not cut down.
    const std::array<uint8_t, 16> longKey{};
    EXPECT_FALSE(CryptContext::create(1, longKey, Token));
    EXPECT_TRUE(CryptContext::create(2, longKey, Token));
}

// With n bytes of text the length is 3 + 16 * (n / 8 + 1). Seven bytes and the zero fill one block
// (19), while eight push the zero into a second block (35).
TEST(CryptContext, TextsTakeWholeBlocksWithTheirTerminator) {
    auto context = CryptContext::create(1, Key, Token);
    ASSERT_TRUE(context);
    struct Case {
        std::string text;
        size_t length;
    } cases[] = {{"", 19},
                 {"1234567", 19},
                 {"12345678", 35},
                 {"123456789012345", 35},
                 {"1234567890123456", 51},
                 {"\xc3\xa9t\xc3\xa9", 19}};
    for (const Case& c : cases) {
        const std::string enciphered = context->encipherText(c.text);
        EXPECT_EQ(enciphered.size(), c.length) << c.text;
        EXPECT_EQ(enciphered.substr(0, 3), "#0x");
        // The search starts after the prefix, whose `#` and `x` are not in the digit set.
        EXPECT_EQ(enciphered.find_first_not_of("0123456789abcdef", 3), std::string::npos);
        EXPECT_EQ(context->decipherText(enciphered), c.text);
    }
}

TEST(CryptContext, TextBlockIsTheCipherOfTheZeroPaddedText) {
    auto context = CryptContext::create(1, Key, Token);
    ASSERT_TRUE(context);
    uint8_t block[8] = {'a', 'b', 'c', 0, 0, 0, 0, 0};
    // Enciphers in place: `encryptBlock` reads both halves before it writes any output.
    context->key().encryptBlock(block, block);
    EXPECT_EQ(context->encipherText("abc"), CryptContext::toHexText(block));
}

TEST(CryptContext, DataIsPaddedOnlyToWholeBlocks) {
    auto context = CryptContext::create(1, Key, Token);
    ASSERT_TRUE(context);
    for (size_t n : {size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{16}, size_t{1000}}) {
        std::vector<uint8_t> data(n);
        for (size_t i = 0; i < n; ++i) {
            data[i] = static_cast<uint8_t>(i * 31 + 5);
        }
        auto enciphered = context->encipherData(data);
        // Rounds up to whole blocks: 9 gives 16 / 8 * 8 = 16, while 8 and 1000 stay as they are.
        EXPECT_EQ(enciphered.size(), (n + 7) / 8 * 8) << n;
        ASSERT_TRUE(context->decipherData(enciphered));
        EXPECT_TRUE(std::equal(data.begin(), data.end(), enciphered.begin()));
        // Deciphering keeps the padded length, so the zeros remain at the end and the caller needs
        // the original length to drop them.
        EXPECT_TRUE(std::all_of(enciphered.begin() + static_cast<std::ptrdiff_t>(n),
                                enciphered.end(), [](uint8_t b) { return b == 0; }));
    }
}

TEST(CryptContext, DecipherRefusesMalformedTexts) {
    auto context = CryptContext::create(1, Key, Token);
    ASSERT_TRUE(context);
    // The bare prefix is refused although zero digits make whole blocks, because the terminator
    // means even an empty text takes one block. The fourth text is one digit short and the fifth
    // ends in a character that is no digit.
    for (const char* bad : {"", "#0x", "0x7d6ef1ef30d47a96", "#0x7d6ef1ef30d47a9",
                            "#0x7d6ef1ef30d47a9g", "plain text"}) {
        EXPECT_FALSE(context->decipherText(bad)) << bad;
    }
}

TEST(PivraKeys, DerivationFollowsTheFoldAndTheKeyBytes) {
    pivra::RequestKeys keys;
    ASSERT_TRUE(pivra::DeriveRequestKeys(1, pivra::DefaultKeyDerivationKey,
                                         pivra::DefaultKeyMaterial, keys));
    IceKey schedule(1);
    ASSERT_TRUE(schedule.setKey(pivra::DefaultKeyDerivationKey));
    // A copy, since `encryptEcb` works in place and the default material is constant.
    auto enciphered = pivra::DefaultKeyMaterial;
    ASSERT_TRUE(schedule.encryptEcb(enciphered));
    std::array<uint8_t, 8> token{};
    for (size_t i = 0; i < 32; ++i) {
        token[i % 8] ^= enciphered[i];
    }
    EXPECT_EQ(keys.token, token);
    // The last four bytes of the second block, then those of the fourth.
    const std::array<uint8_t, 8> key = {enciphered[12], enciphered[13], enciphered[14],
                                        enciphered[15], enciphered[28], enciphered[29],
                                        enciphered[30], enciphered[31]};
    EXPECT_EQ(keys.key, key);
    // Three bytes fit no level, as key sizes are multiples of 8.
    const std::array<uint8_t, 3> badKey{};
    EXPECT_FALSE(pivra::DeriveRequestKeys(1, badKey, pivra::DefaultKeyMaterial, keys));
}

} // namespace
