#include "engine/EngineTestSupport.h"
#include "engine/Scrambler.h"
#include "engine/SignatureChunk.h"
#include "engine/SignatureWriter.h"

#include <gtest/gtest.h>

using namespace vxprint;
using namespace vxprint::test;

namespace {

std::vector<uint8_t> writeList(const SignatureChunk* list, uint32_t salt) {
    std::vector<uint8_t> out(SignatureWriter::signatureSize(list), 0xCC);
    SignatureWriter::write(list, salt, out.data());
    return out;
}

} // namespace

TEST(SignatureWriter, EmptyListGivesA64ByteContainer) {
    const std::vector<uint8_t> sig = writeList(nullptr, 0x11223344);
    ASSERT_EQ(sig.size(), 64u);
    EXPECT_EQ(u32(&sig[0]), 32u);
    const ParsedSignature p = parseSignature(sig);
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.salt ^ VXPRINT_SALT_MASK, 0x11223344u);
    EXPECT_EQ(p.payloadSize, 24u);
    EXPECT_TRUE(p.chunks.empty());
}

TEST(SignatureWriter, ChecksumWordMakesTheSumTwiceItself) {
    unsigned char data[20] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                              11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    SignatureChunk c{7, 0x60030041, 20, SignatureChunk::kPresent, data, nullptr};
    for (uint32_t salt : {0u, 1u, 0xFFFFFFFFu, 0x89ABCDEFu}) {
        const std::vector<uint8_t> sig = writeList(&c, salt);
        uint32_t sum = 0;
        for (size_t i = 0; i < sig.size(); i += 4)
            sum += u32(&sig[i]);
        EXPECT_EQ(sum, 2 * u32(&sig[28]));
        EXPECT_EQ(parseSignature(sig).error, "");
    }
}

TEST(SignatureWriter, SkipsTypelessChunksAndMergesRunsOfOneType) {
    unsigned char a[4] = {1, 1, 1, 1}, b[8] = {2, 2, 2, 2, 2, 2, 2, 2}, z[4] = {9, 9, 9, 9};
    SignatureChunk c3{3, 0x60030042, 4, 1, a, nullptr};
    SignatureChunk c2{2, 0x60030041, 8, 1, b, &c3};
    SignatureChunk skipped{9, 0x70000000, 4, 1, z, &c2};
    SignatureChunk c1{1, 0x60030041, 4, 1, a, &skipped};
    // c1 and c2 are consecutive written chunks of one type: one header.
    EXPECT_EQ(SignatureWriter::payloadSize(&c1), 24u + 24 + 4 + 8 + 24 + 4);
    const ParsedSignature p = parseSignature(writeList(&c1, 5));
    ASSERT_EQ(p.error, "");
    ASSERT_EQ(p.chunks.size(), 2u);
    EXPECT_EQ(p.chunks[0].id, 1u);
    EXPECT_EQ(p.chunks[0].data, (std::vector<uint8_t>{1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2}));
    EXPECT_EQ(p.chunks[1].type, 0x60030042u);
}

TEST(SignatureWriter, BlockMatchesAnIndependentDescrambler) {
    // Every byte of the block is known before scrambling: compare all of it.
    unsigned char data[13];
    for (int i = 0; i < 13; ++i)
        data[i] = static_cast<unsigned char>(0xA0 + i);
    SignatureChunk c{0x0909930A, 0x50000001, 13, 1, data, nullptr};
    const std::vector<uint8_t> sig = writeList(&c, 0xCAFEF00D);
    ASSERT_EQ(sig.size(), 32u + 8 + 64); // P = 61, padded to 64
    std::vector<uint8_t> plain(sig.begin() + 32, sig.end());
    Scrambler::unscramble(plain.data(), static_cast<uint32_t>(plain.size() / 8));
    std::vector<uint8_t> expected(72, 0);
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            expected[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(0, 0x79A6B7E6);
    put(4, 0xCAFEF00D);
    put(8 + 4, 0x40000000);
    put(8 + 8, 61);
    put(32, 0x0909930A);
    put(36, 0x50000001);
    put(40, 13);
    for (int i = 0; i < 13; ++i)
        expected[56 + i] = data[i];
    EXPECT_EQ(plain, expected);
    // The test's own descrambler, written from the format, agrees.
    const ParsedSignature p = parseSignature(sig);
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.chunks.at(0).data, std::vector<uint8_t>(data, data + 13));
}

TEST(Scrambler, ChainsEveryWordIntoTheNext) {
    std::vector<uint8_t> a(64, 0), b(64, 0);
    b[8] = 1; // second word differs in one bit
    Scrambler::scramble(a.data(), 8);
    Scrambler::scramble(b.data(), 8);
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 8, b.begin()));
    for (int w = 1; w < 8; ++w)
        EXPECT_FALSE(std::equal(a.begin() + 8 * w, a.begin() + 8 * w + 8, b.begin() + 8 * w)) << w;
    Scrambler::unscramble(b.data(), 8);
    std::vector<uint8_t> original(64, 0);
    original[8] = 1;
    EXPECT_EQ(b, original);
}

TEST(Scrambler, DrawsMultiplyByXThirteenTimes) {
    Scrambler s;
    uint64_t state = VXPRINT_SCRAMBLE_SEED;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(s.draw(), reference_draw(state));
}
