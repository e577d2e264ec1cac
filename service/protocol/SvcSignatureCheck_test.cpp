#include "service/protocol/SvcSignatureCheck.h"

#include <gtest/gtest.h>

#include "wire/SvcServiceCodes.h"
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
