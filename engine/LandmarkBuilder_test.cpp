#include "engine/Arena.h"
#include "engine/BlockPool.h"
#include "engine/EngineTestSupport.h"
#include "engine/LandmarkBuilder.h"
#include "engine/SignatureChunk.h"
#include "engine/SignatureWriter.h"

#include <gtest/gtest.h>

using namespace vxprint;
using namespace vxprint::test;

namespace {

struct BuilderFixture : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(arena.create(32 * 1024));
        pool.init(&arena);
        builder.init(&pool, LandmarkBuilder::kDefaultCap);
    }
    void TearDown() override {
        SignatureWriter::release(arena, chunks);
        builder.reset();
        pool.releaseAll();
        EXPECT_EQ(arena.nodeCount(), 1u);
        arena.destroy();
    }
    void add(int b, uint32_t time, uint16_t magnitude = 0x1234, uint16_t frequency = 0x0FC5) {
        const LandmarkRecord r{time, magnitude, frequency};
        ASSERT_TRUE(builder.band(b).append(&r));
    }
    const SignatureChunk* build(int32_t sampleCount = 0) {
        chunks = builder.buildChunks(arena, sampleCount);
        return chunks;
    }
    static std::vector<uint8_t> data(const SignatureChunk* c) {
        return std::vector<uint8_t>(c->data, c->data + c->size);
    }
    const SignatureChunk* chunkOfBand(int b) {
        const SignatureChunk* c = chunks->next;
        for (int i = 0; i < b; ++i)
            c = c->next;
        return c;
    }
    Arena arena;
    BlockPool pool;
    LandmarkBuilder builder;
    SignatureChunk* chunks = nullptr;
};

// Item kinds of a stream, for compact expectations: escape(t) is -t - 1,
// a landmark item its delta.
std::vector<int64_t> items(const std::vector<uint8_t>& stream) {
    std::vector<int64_t> out;
    for (size_t pos = 0; pos + 5 <= stream.size(); pos += 5)
        out.push_back(stream[pos] == 0xFF ? -int64_t(u32(&stream[pos + 1])) - 1 : stream[pos]);
    return out;
}

} // namespace

TEST_F(BuilderFixture, ListHasHeaderAndThreeBandChunks) {
    const SignatureChunk* c = build(80000);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->id, 0x0909930Au);
    EXPECT_EQ(c->type, 0x50000001u);
    ASSERT_EQ(c->size, 24u);
    const std::vector<uint8_t> h = data(c);
    const uint32_t expected[6] = {0xDEADBEEF, 80000, 0, 0xFECE, 0, 0x41F00000};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(u32(&h[4 * i]), expected[i]) << "word " << i;
    for (int b = 0; b < 3; ++b) {
        c = c->next;
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->id, 0u);
        EXPECT_EQ(c->type, 0x60030040u + b);
        EXPECT_EQ(c->size, 0u);
        EXPECT_EQ(c->flags & SignatureChunk::kPresent, SignatureChunk::kPresent);
    }
    EXPECT_EQ(c->next, nullptr);
    EXPECT_EQ(SignatureWriter::payloadSize(chunks), 144u);
    EXPECT_EQ(SignatureWriter::signatureSize(chunks), 184u);
}

TEST_F(BuilderFixture, OneLandmarkEncodesAsEscapeAndItem) {
    add(1, 300);
    build();
    const SignatureChunk* band1 = chunkOfBand(1);
    EXPECT_EQ(band1->size, 12u);
    const std::vector<uint8_t> bytes = data(band1);
    const std::vector<uint8_t> expected = {0xFF, 0x2C, 0x01, 0x00, 0x00,
                                           0x00, 0x34, 0x12, 0xC5, 0x0F};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 10), expected);
    EXPECT_EQ(SignatureWriter::payloadSize(chunks), 156u);
}

TEST_F(BuilderFixture, TimeDeltasAndEscapes) {
    struct Case {
        std::vector<uint32_t> times;
        std::vector<int64_t> items;
    };
    const Case cases[] = {
        {{10, 10, 264, 265}, {-11, 0, 0, 254, 1}},
        {{10, 266}, {-11, 0, -267, 0}},
        {{10, 265}, {-11, 0, -266, 0}}, // a gap of 255 needs an escape too
        {{10, 264}, {-11, 0, 254}},
        {{265, 10, 264, 10}, {-11, 0, 0, 254, 1}}, // sorted by time first
        {{0}, {-1, 0}},
    };
    for (const Case& c : cases) {
        SignatureWriter::release(arena, chunks);
        chunks = nullptr;
        builder.reset();
        for (uint32_t t : c.times)
            add(2, t);
        build();
        const SignatureChunk* band2 = chunkOfBand(2);
        EXPECT_EQ(items(data(band2)), c.items);
        EXPECT_EQ(band2->size, (5 * c.items.size() + 3) & ~size_t{3});
        const auto decoded = decodeStream(data(band2));
        ASSERT_EQ(decoded.size(), c.times.size());
        for (size_t i = 1; i < decoded.size(); ++i)
            EXPECT_LE(decoded[i - 1].time, decoded[i].time);
    }
}

TEST_F(BuilderFixture, StreamsOutgrowingOneBlockStayWhole) {
    // 300 landmarks, 8 frames apart, need 301 items: three stream blocks.
    for (uint32_t i = 0; i < 300; ++i)
        add(0, 8 * i, static_cast<uint16_t>(i), static_cast<uint16_t>(3000 + i));
    build();
    const auto decoded = decodeStream(data(chunkOfBand(0)));
    ASSERT_EQ(decoded.size(), 300u);
    for (uint32_t i = 0; i < 300; ++i)
        EXPECT_EQ(decoded[i], (DecodedLandmark{8 * i, static_cast<uint16_t>(i),
                                               static_cast<uint16_t>(3000 + i)}));
    EXPECT_EQ(chunkOfBand(0)->size, (301 * 5 + 3) & ~3u);
}
