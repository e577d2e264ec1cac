#include "service/protocol/SvcSignatureCheck.h"

#include <gtest/gtest.h>

#include "platform/ResultCodes.h"
#include "engine/reader/testing/VxContainerBuilder.h"

namespace cb = VxContainerBuilder;

namespace {

cb::Bytes validSignature() {
    cb::Bytes band0 = cb::encodeBand({{10, 100, 64 * 40}, {12, 90, 64 * 50}});
    cb::Bytes band1 = cb::encodeBand({{11, 80, 64 * 100}});
    return cb::seal(cb::payload(cb::standardChunks(80000, band0, band1, {})));
}

} // namespace

TEST(SvcSignatureCheck, AcceptsAValidSignatureWithItsLandmarks) {
    cb::Bytes sig = validSignature();
    VxSignature out;
    SvcSignatureVerdict v = SvcSignatureCheck::check(sig.data(), sig.size(), out);
    EXPECT_EQ(v.serviceCode, 0u);
    EXPECT_EQ(out.landmarkCount(), 3u);
}

TEST(SvcSignatureCheck, EachKindOfFaultHasItsCode) {
    VxSignature out;
    // No landmark at all: well formed but useless.
    cb::Bytes empty = cb::seal(cb::payload(cb::standardChunks(0, {}, {}, {})));
    EXPECT_EQ(SvcSignatureCheck::check(empty.data(), empty.size(), out).serviceCode,
              svc::code::SampleEmpty);

    cb::Bytes sig = validSignature();
    cb::Bytes flipped = sig;
    flipped[100] ^= 0x40; // inside the scrambled block: the checksum no longer matches
    EXPECT_EQ(SvcSignatureCheck::check(flipped.data(), flipped.size(), out).serviceCode,
              svc::code::SampleContainer);
    cb::Bytes truncated(sig.begin(), sig.end() - 8);
    EXPECT_EQ(SvcSignatureCheck::check(truncated.data(), truncated.size(), out).serviceCode,
              svc::code::SampleContainer);
    EXPECT_EQ(SvcSignatureCheck::check(nullptr, 0, out).serviceCode, svc::code::SampleContainer);

    cb::Bytes wrongMarker =
        cb::seal(cb::payload(cb::standardChunks(80000, {}, {}, {})), 0x1234, 0xDEADBEEF);
    EXPECT_EQ(SvcSignatureCheck::check(wrongMarker.data(), wrongMarker.size(), out).serviceCode,
              svc::code::SampleScrambling);

    cb::Bytes noBand2 = cb::seal(
        cb::payload({cb::Chunk{VxSignatureFormat::kHeaderChunkId,
                               VxSignatureFormat::kHeaderChunkType, cb::headerRecord(1)}}));
    EXPECT_EQ(SvcSignatureCheck::check(noBand2.data(), noBand2.size(), out).serviceCode,
              svc::code::SampleLayout);
}

TEST(SvcSignatureCheck, SizeBoundCoversTheLargestSignature) {
    // 12 s: 1500 frames, 7 windows of up to 24 landmarks in each of 3 bands.
    size_t bound = SvcSignatureCheck::maxSignatureBytes(12);
    EXPECT_GE(bound, 184u + 3 * 7 * 24 * 10);
    EXPECT_LT(bound, 8192u);
    EXPECT_EQ(bound % 8, 0u);
}

// Well framed, but more than the engine writes for one recording: refused
// with the layout code, so that no signature costs the matcher more than a
// real 12 s recording does.
TEST(SvcSignatureCheck, SignaturesBeyondTheWritersLimitsHaveTheLayoutCode) {
    std::vector<VxLandmark> crowded;
    for (uint32_t i = 0; i < 55; ++i)
        crowded.push_back({20, 100, 64 * 40});
    std::vector<VxLandmark> late = {{12 * 125 + 10, 100, 64 * 40}};
    struct Case {
        const char* name;
        cb::Bytes bytes;
        uint32_t code;
    };
    const Case cases[] = {
        {"55 landmarks on one bin", cb::seal(cb::payload(cb::standardChunks(
                                        80000, cb::encodeBand(crowded), {}, {}))),
         svc::code::SampleLayout},
        {"a band 0 landmark in band 1", cb::seal(cb::payload(cb::standardChunks(
                                            80000, {}, cb::encodeBand({{5, 1, 64 * 40}}), {}))),
         svc::code::SampleLayout},
        {"more than 12 s of samples", cb::seal(cb::payload(cb::standardChunks(
                                          12 * 8000 + 64 * 20, cb::encodeBand(late), {}, {}))),
         svc::code::SampleLayout},
        {"exactly 12 s", cb::seal(cb::payload(cb::standardChunks(
                             12 * 8000, cb::encodeBand({{1400, 100, 64 * 40}}), {}, {}))),
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VxSignature out;
        EXPECT_EQ(SvcSignatureCheck::check(c.bytes.data(), c.bytes.size(), out).serviceCode,
                  c.code);
    }
}
