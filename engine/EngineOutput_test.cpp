// The engine's output pinned to the byte: signals made in integers only (so
// that every platform feeds the same samples) are signed with a fixed salt,
// and each signature's 64-bit digest must stay as it was recorded. A change
// meant to leave the output alone (a faster kernel, a new compiler flag)
// shows here on every processor it is built for; a change that alters the
// output on purpose records the new digests and says why.
#include "engine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

using namespace vxprint;
using namespace vxprint::test;

namespace {

uint64_t fnv64(const std::vector<uint8_t>& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes)
        h = (h ^ b) * 1099511628211ull;
    return h;
}

// A triangle wave of the given period (in 1/256 samples) and peak.
int32_t triangle(uint32_t n, uint32_t period256, int32_t peak) {
    const uint32_t phase = static_cast<uint32_t>((uint64_t{n} * 256 * 65536 / period256) & 0xFFFF);
    const int32_t ramp =
        phase < 32768 ? static_cast<int32_t>(phase) : 65535 - static_cast<int32_t>(phase);
    return static_cast<int32_t>((int64_t{ramp - 16384} * peak) / 16384);
}

int16_t clip(int32_t v) {
    return static_cast<int16_t>(std::clamp(v, -32768, 32767));
}

// Notes of triangle waves that change every quarter second, a bass line,
// noise bursts on the beat and a little steady noise: peaks across the bands.
std::vector<int16_t> tune(int32_t rate, uint32_t seconds, uint32_t seed, int32_t gain) {
    static constexpr uint32_t kPeriods[] = {7800, 6200, 5200, 3900, 4600, 5800, 6950, 3480};
    std::mt19937 rng(seed);
    std::vector<int16_t> out(static_cast<size_t>(rate) * seconds);
    const uint32_t scale = static_cast<uint32_t>(rate) * 256 / 8000; // periods are for 8000 Hz
    for (uint32_t n = 0; n < out.size(); ++n) {
        const uint32_t quarter = n / static_cast<uint32_t>(rate / 4);
        const uint32_t period = kPeriods[(quarter * 5 + seed) % 8] * scale / 256;
        const int32_t decay = 256 - static_cast<int32_t>((n % static_cast<uint32_t>(rate / 4)) *
                                                         200 / static_cast<uint32_t>(rate / 4));
        int32_t v = triangle(n, period, 9000) * decay / 256 + triangle(n, period / 2, 3000) +
                    triangle(n, kPeriods[(quarter / 2) % 8] * scale / 64, 6000);
        const uint32_t beat = n % static_cast<uint32_t>(rate / 2);
        const int32_t noise = static_cast<int32_t>(rng() % 8192) - 4096;
        v += beat < static_cast<uint32_t>(rate / 20) ? noise * 2 : noise / 16;
        out[n] = clip(v * gain / 256);
    }
    return out;
}

struct Case {
    const char* name;
    int32_t rate;
    std::vector<int16_t> audio;
};

} // namespace

TEST(EngineOutput, SignaturesKeepTheirBytes) {
    std::vector<Case> cases = {
        {"silence", 8000, std::vector<int16_t>(80000, 0)},
        {"tune", 8000, tune(8000, 10, 1, 256)},
        {"tune, another seed", 8000, tune(8000, 10, 2, 256)},
        {"tune, quiet", 8000, tune(8000, 10, 3, 6)},
        {"tune, clipped", 8000, tune(8000, 10, 4, 2048)},
        {"tune, 11025 Hz", 11025, tune(11025, 10, 5, 256)},
        {"tune, 44100 Hz", 44100, tune(44100, 5, 6, 256)},
        {"tune, one frame and a sample", 8000, tune(8000, 1, 7, 256)},
    };
    cases[7].audio.resize(1025);
    std::vector<int16_t> square(80000), impulses(80000, 0), noise(80000);
    std::mt19937 rng(9);
    // A steady tone has no peaks (its neighbours over time tie with it), so
    // the square changes its period every quarter second.
    for (size_t n = 0; n < square.size(); ++n) {
        const size_t half = 9 + (n / 2000) % 11;
        square[n] = ((n / half) & 1) != 0 ? 32767 : -32768;
        noise[n] = static_cast<int16_t>(rng() & 0xFFFF);
    }
    for (size_t n = rng() % 600; n < impulses.size(); n += 200 + rng() % 1400)
        impulses[n] = (n & 1) != 0 ? 32767 : -32768;
    cases.push_back({"full-scale square", 8000, square});
    cases.push_back({"impulses at random", 8000, impulses});
    cases.push_back({"full-scale noise", 8000, noise});

    static constexpr std::pair<size_t, uint64_t> kRecorded[] = {
        {184, 0xa70d3f77f42fe2d3ull},  {1384, 0x0af5cbf6ffda8631ull}, {1384, 0xca7da08d768cd31dull},
        {1368, 0xffc69019908529f1ull}, {1616, 0x9d79c7de577827efull}, {1416, 0x3b4f0616f9713269ull},
        {800, 0xb2dc3b3cb3176d34ull},  {184, 0x3a5a2578d96f909full},  {376, 0xb726692ab15fafddull},
        {792, 0xd173d014cdb30acdull},  {1792, 0x0f92cb445da2b891ull},
    };
    ASSERT_EQ(std::size(kRecorded), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        ContextPtr ctx = makeContext(c.rate, static_cast<int32_t>(c.audio.size()));
        ASSERT_TRUE(ctx);
        for (size_t at = 0; at < c.audio.size(); at += 512)
            ASSERT_EQ(ctx->flow(c.audio.data() + at,
                                static_cast<int32_t>(std::min<size_t>(512, c.audio.size() - at))),
                      0);
        const std::vector<uint8_t> signature = sign(*ctx);
        EXPECT_EQ(signature.size(), kRecorded[i].first) << c.name;
        EXPECT_EQ(fnv64(signature), kRecorded[i].second) << c.name;
    }
}
