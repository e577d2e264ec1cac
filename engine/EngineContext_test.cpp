#include "engine/EngineTestSupport.h"
#include "tests/support/TestMusic.h"
#include "engine/SignatureWriter.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace vxprint;
using namespace vxprint::test;

TEST(EngineContext, AcceptsOnlyTheThreeRates) {
    for (int32_t rate : {8000, 11025, 44100}) {
        ContextPtr ctx = makeContext(rate, 80000);
        ASSERT_NE(ctx, nullptr) << rate;
        EXPECT_TRUE(ctx->arena().exists());
        EXPECT_FALSE(ctx->frozen());
        EXPECT_EQ(ctx->signatureSize(), 0);
    }
    for (int32_t rate : {16000, 0, -1, 22050, 48000, 100, 99})
        EXPECT_EQ(makeContext(rate, 80000), nullptr) << rate;
}

TEST(EngineContext, ArenaIsSizedFromTheBudget) {
    struct Case {
        int32_t rate, samples;
        uint32_t capacity;
    };
    for (Case c : {Case{8000, 80000, 25333}, Case{8000, 0, 12000}, Case{11025, 110250, 25363},
                   Case{44100, 441000, 25333}, Case{8000, -5, 12000}, Case{8000, 3, 12000}}) {
        EXPECT_EQ(EngineContext::arenaCapacity(c.rate, c.samples), c.capacity);
        ContextPtr ctx = makeContext(c.rate, c.samples);
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(ctx->arena().capacity(), c.capacity & ~7u);
    }
    // A huge budget does not overflow the computation.
    EXPECT_EQ(EngineContext::arenaCapacity(8000, 0x7FFFFFFF), 357925941u);
}

TEST(EngineContext, SilenceGivesThe184ByteSignature) {
    for (int samples : {0, 500, 8000 * 3}) {
        ContextPtr ctx = makeContext(8000, 80000);
        std::vector<int16_t> in(samples, 0);
        ASSERT_EQ(ctx->flow(in.data(), samples), 0);
        const std::vector<uint8_t> sig = sign(*ctx, 77);
        ASSERT_EQ(sig.size(), 184u);
        const ParsedSignature p = parseSignature(sig);
        ASSERT_EQ(p.error, "");
        EXPECT_EQ(p.salt, 77u);
        EXPECT_EQ(p.payloadSize, 144u);
        ASSERT_EQ(p.chunks.size(), 4u);
        EXPECT_EQ(u32(&p.chunks[0].data[4]), static_cast<uint32_t>(samples));
        for (int b = 1; b < 4; ++b)
            EXPECT_TRUE(p.chunks[b].data.empty());
    }
}

TEST(EngineContext, BudgetCutsTheInput) {
    ContextPtr ctx = makeContext(8000, 8000);
    std::vector<int16_t> in(10000, 1000);
    EXPECT_EQ(ctx->flow(in.data(), 10000), 0);
    EXPECT_EQ(ctx->samplesAccepted(), 8000);
    EXPECT_EQ(ctx->framer().sampleCount(), 8000);
    EXPECT_EQ(ctx->flow(in.data(), 10000), 0);
    EXPECT_EQ(ctx->samplesAccepted(), 8000);
    EXPECT_EQ(ctx->framer().sampleCount(), 8000);
    // Counts of zero or less feed nothing and change nothing.
    EXPECT_EQ(ctx->flow(in.data(), 0), 0);
    EXPECT_EQ(ctx->flow(in.data(), -100), 0);
    EXPECT_EQ(ctx->samplesAccepted(), 8000);
}

TEST(EngineContext, NegativeCountCannotReopenTheBudget) {
    ContextPtr ctx = makeContext(8000, 1000);
    std::vector<int16_t> in(1000, 1);
    ASSERT_EQ(ctx->flow(in.data(), 1000), 0);
    ASSERT_EQ(ctx->flow(in.data(), -500), 0);
    ASSERT_EQ(ctx->flow(in.data(), 500), 0);
    EXPECT_EQ(ctx->samplesAccepted(), 1000);
}

TEST(EngineContext, StatesRefuseCallsOutOfOrder) {
    ContextPtr ctx = makeContext(8000, 80000);
    std::vector<uint8_t> buffer(184, 0xAB);
    EXPECT_EQ(ctx->flushTo(buffer.data(), 184), -4); // still accepting
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xAB; }));
    std::vector<int16_t> in(3000, 0);
    ASSERT_EQ(ctx->flow(in.data(), 3000), 0);
    const int32_t size = ctx->freeze();
    EXPECT_EQ(size, 184);
    EXPECT_EQ(ctx->freeze(), -4);
    EXPECT_EQ(ctx->flow(in.data(), 3000), -4);
    EXPECT_EQ(ctx->samplesAccepted(), 3000);
    EXPECT_EQ(ctx->signatureSize(), 184);

    for (int32_t wrong : {size - 1, size + 1, 0, -1}) {
        std::vector<uint8_t> b(200, 0x5A);
        EXPECT_EQ(ctx->flushTo(b.data(), wrong), -5);
        EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](uint8_t v) { return v == 0x5A; })) << wrong;
    }
    uint32_t tick = 9;
    ctx->setTickSource(fixedTick, &tick);
    EXPECT_EQ(ctx->flushTo(buffer.data(), size), 0);
    EXPECT_EQ(parseSignature(buffer).error, "");
    EXPECT_EQ(ctx->chunks(), nullptr);
    // Flushed: still frozen, and a repeated flush stays inside the buffer.
    EXPECT_EQ(ctx->freeze(), -4);
    EXPECT_EQ(ctx->flow(in.data(), 1), -4);
    std::vector<uint8_t> again(size + 16, 0x77);
    EXPECT_EQ(ctx->flushTo(again.data(), size), 0);
    EXPECT_TRUE(
        std::all_of(again.begin() + size, again.end(), [](uint8_t v) { return v == 0x77; }));
}

TEST(EngineContext, SaltComesFromTheTick) {
    const std::vector<int16_t> audio = TestMusic::piece(1, 3, 8000);
    auto signWith = [&](uint32_t tick) {
        ContextPtr ctx = makeContext(8000, 80000);
        EXPECT_EQ(ctx->flow(audio.data(), static_cast<int32_t>(audio.size())), 0);
        return sign(*ctx, tick);
    };
    const auto a = signWith(1000), b = signWith(1000), c = signWith(1001);
    EXPECT_EQ(a, b);
    ASSERT_EQ(a.size(), c.size());
    EXPECT_NE(a, c);
    EXPECT_TRUE(std::equal(a.begin() + 4, a.begin() + 28, c.begin() + 4)); // header words
    EXPECT_EQ(parseSignature(c).salt, 1001u);
    // The real clock: consecutive signatures are sound; their salts follow the tick.
    ContextPtr ctx = makeContext(8000, 80000);
    const int32_t size = ctx->freeze();
    std::vector<uint8_t> sig(size);
    ASSERT_EQ(ctx->flushTo(sig.data(), size), 0);
    EXPECT_EQ(parseSignature(sig).error, "");
}

// Sign real-sounding audio and read the signature back: the landmarks in the
// container are exactly the engine's own, sorted by time, in the right bands.
TEST(EngineContext, RoundTripOfMusicLikeAudio) {
    for (int32_t rate : {8000, 11025, 44100}) {
        const std::vector<int16_t> audio = TestMusic::piece(static_cast<uint32_t>(rate), 10, rate);
        ContextPtr ctx = makeContext(rate, rate * 10);
        ASSERT_EQ(ctx->flow(audio.data(), static_cast<int32_t>(audio.size())), 0);
        const std::vector<uint8_t> sig = sign(*ctx);
        const ParsedSignature p = parseSignature(sig);
        ASSERT_EQ(p.error, "") << rate;
        ASSERT_EQ(p.chunks.size(), 4u);
        EXPECT_EQ(u32(&p.chunks[0].data[4]), static_cast<uint32_t>(ctx->framer().sampleCount()));
        size_t total = 0;
        for (int b = 0; b < 3; ++b) {
            EXPECT_EQ(p.chunks[1 + b].type, 0x60030040u + b);
            const auto decoded = decodeStream(p.chunks[1 + b].data);
            uint32_t count = 0;
            const LandmarkRecord* marks = ctx->bandLandmarks(b, &count);
            ASSERT_EQ(decoded.size(), count) << "band " << b << " at " << rate;
            for (uint32_t i = 0; i < count; ++i) {
                EXPECT_EQ(decoded[i],
                          (DecodedLandmark{marks[i].time, marks[i].magnitude, marks[i].frequency}));
                const int bin = (marks[i].frequency + 32) / 64;
                EXPECT_EQ(LandmarkBuilder::bandOf(bin) == b ||
                              LandmarkBuilder::bandOf(bin + 1) == b ||
                              LandmarkBuilder::bandOf(bin - 1) == b,
                          true);
            }
            total += count;
            // No band and window holds more than 24 landmarks.
            std::vector<int> perWindow(8, 0);
            for (const auto& d : decoded)
                ASSERT_LE(++perWindow.at(d.time / 250), 24);
        }
        EXPECT_GT(total, 100u) << "music-like audio should give landmarks at " << rate;
        RecordProperty("landmarks_" + std::to_string(rate), std::to_string(total));
    }
}

TEST(EngineContext, SampleCountFollowsTheConverterClocks) {
    struct Case {
        int32_t rate, inputs, working;
    };
    // 44100: ceil(n / 4) decimated samples, of which ceil(8 m / 11) leave the resampler.
    for (Case c : {Case{8000, 8000, 8000}, Case{11025, 11025, 8019}, Case{11025, 11, 8},
                   Case{44100, 44100, 8019}, Case{44100, 44, 8}, Case{44100, 1000, 182}}) {
        ContextPtr ctx = makeContext(c.rate, c.inputs);
        std::vector<int16_t> in(c.inputs, 3);
        ASSERT_EQ(ctx->flow(in.data(), c.inputs), 0);
        EXPECT_EQ(ctx->framer().sampleCount(), c.working) << c.rate << " x " << c.inputs;
        const auto p = parseSignature(sign(*ctx));
        EXPECT_EQ(u32(&p.chunks.at(0).data[4]), static_cast<uint32_t>(c.working));
    }
}

// The same audio fed whole and in chunks of many sizes gives identical bytes.
TEST(EngineContext, ChunkedFeedGivesIdenticalSignatures) {
    for (int32_t rate : {8000, 44100}) {
        const std::vector<int16_t> audio = TestMusic::piece(5, rate == 8000 ? 6 : 3, rate);
        const int32_t n = static_cast<int32_t>(audio.size());
        auto signChunked = [&](const std::vector<int32_t>& sizes) {
            ContextPtr ctx = makeContext(rate, n);
            int32_t pos = 0;
            for (size_t k = 0; pos < n; ++k) {
                const int32_t step = std::min(sizes[k % sizes.size()], n - pos);
                EXPECT_EQ(ctx->flow(audio.data() + pos, step), 0);
                pos += step;
            }
            return sign(*ctx);
        };
        const std::vector<uint8_t> whole = signChunked({n});
        ASSERT_GT(whole.size(), 184u);
        std::mt19937 rng(11);
        std::vector<int32_t> random(50);
        for (int32_t& s : random)
            s = static_cast<int32_t>(rng() % 3000);
        random.push_back(1);
        for (const std::vector<int32_t>& sizes : std::vector<std::vector<int32_t>>{
                 {1}, {2}, {3}, {7}, {63}, {64}, {65}, {1023}, {1024}, {4096}, random})
            EXPECT_EQ(signChunked(sizes), whole) << "chunks of " << sizes[0] << " at " << rate;
    }
}

// An arena far too small for the recording overflows into the heap, and the
// signature is the same as with room to spare (valgrind shows the heap
// blocks all go back).
TEST(EngineContext, ArenaOverflowFallsBackToTheHeap) {
    const std::vector<int16_t> audio = TestMusic::piece(9, 30, 8000);
    const int32_t n = static_cast<int32_t>(audio.size());
    ContextPtr roomy = makeContext(8000, n);
    ContextPtr tight(EngineContext::createWithArena(8000, n, 1024));
    ASSERT_NE(tight, nullptr);
    ASSERT_EQ(roomy->flow(audio.data(), n), 0);
    ASSERT_EQ(tight->flow(audio.data(), n), 0);
    EXPECT_LE(tight->arena().freeBytes(), 1024u - 536u); // not even one more block fits
    const auto a = sign(*roomy), b = sign(*tight);
    EXPECT_EQ(a, b);
    EXPECT_GT(a.size(), 1024u);
}
