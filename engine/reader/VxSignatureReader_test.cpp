/*
 * Builds signature containers with VxContainerBuilder, passes them to VxSignatureReader::read and
 * checks either the decoded fields or the exact error. Data goes from item bytes (escapes and
 * landmarks) through a padded stream, a chunk list and a payload to a sealed container, and the
 * tests step in at one of these stages. A fault inside the block has to be placed before sealing,
 * because otherwise the checksum no longer matches and the reader stops there instead of at the
 * fault under test. The expected errors therefore also fix the order of the reader's checks. Tests
 * share only constants and helper functions, so they can run in any order.
 */
#include "engine/reader/VxSignatureReader.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/reader/VxByteOrder.h"
#include "engine/reader/testing/VxContainerBuilder.h"

namespace {

namespace B = VxContainerBuilder;
namespace Fmt = VxSignatureFormat;
using Bytes = B::Bytes;

// Landmarks inside each band's frequency range.
constexpr uint16_t kBand0Frequency = 40 * 64;
// Comes to 4037 + 640 = 4677, or 0x1245, which is why the hand-written stream below holds the
// bytes 0x45, 0x12. It must stay between 4192 and 11808, band 1's limits as used further down, and
// outside band 0, since one case relies on band 0 refusing it.
constexpr uint16_t kBand1Frequency = 0x0FC5 + 64 * 10;

// Gives the baseline that other tests read whole or damage: one landmark in band 0 at frame 12,
// two in band 1 at frames 300 and 307, and an empty band 2. Changing it moves the sizes and
// offsets that ReadsEveryFieldOfAValidSignature spells out.
Bytes validSignature() {
    return B::seal(B::payload(
        B::standardChunks(80000, B::stream({B::escape(12), B::landmark(0, 900, kBand0Frequency)}),
                          B::stream({B::escape(300), B::landmark(0, 0x1234, kBand1Frequency),
                                     B::landmark(7, 800, kBand1Frequency + 1)}),
                          B::stream({}))));
}

// Drops the decoded signature, for tests that only care which error comes back.
VxReadError readError(const Bytes& bytes) {
    VxSignature signature;
    return VxSignatureReader::read(bytes.data(), bytes.size(), signature);
}

// A sample count that covers every frame index, so that stream tests are not
// refused for lying beyond the samples.
constexpr uint32_t kAllFrames = (Fmt::kMaxFrameIndex + 1) * Fmt::kSamplesPerFrame;

// An empty band argument still produces a stream chunk, only with no data, so the reader finds all
// three bands present. Pass a sample count only when the limit on a landmark's time is what is
// being tested.
Bytes sealedWith(const Bytes& band0, const Bytes& band1, const Bytes& band2,
                 uint32_t sampleCount = kAllFrames) {
    return B::seal(B::payload(B::standardChunks(sampleCount, band0, band1, band2)));
}

TEST(VxSignatureReader, ReadsEveryFieldOfAValidSignature) {
    const Bytes bytes = validSignature();
    VxSignature s;
    ASSERT_EQ(VxSignatureReader::read(bytes.data(), bytes.size(), s), VxReadError::Ok);

    // Band streams of 10 and 15 bytes, padded to 12 and 16.
    EXPECT_EQ(s.payloadLength, 144u + 12u + 16u + 0u);
    // The payload is rounded up to a multiple of 8, and 8 more bytes hold the marker and the salt.
    // Here 172 becomes 176, so B is 184 and the whole signature is 32 + 184 = 216 bytes.
    EXPECT_EQ(s.blockLength, (s.payloadLength + 7) / 8 * 8 + 8);
    EXPECT_EQ(s.size(), bytes.size());
    EXPECT_EQ(s.salt, 0x12345678u);
    EXPECT_EQ(s.tick(), 0x12345678u ^ VXPRINT_SALT_MASK);
    EXPECT_EQ(s.sampleCount, 80000u);
    EXPECT_EQ(s.checksum, VxByteOrder::load32(bytes.data() + 28));

    // Each entry is id, type, data size and data offset, counted from the start of the payload.
    // The root header and every chunk header take 24 bytes, so the first data lies at 24 + 24 =
    // 48. The next offsets follow as 48 + 24 + 24 = 96, 96 + 12 + 24 = 132 and 132 + 16 + 24 =
    // 172.
    const std::vector<VxChunkInfo> chunks = {
        {Fmt::kHeaderChunkId, Fmt::kHeaderChunkType, 24, 48},
        {0, Fmt::kBandChunkTypeBase + 0, 12, 96},
        {0, Fmt::kBandChunkTypeBase + 1, 16, 132},
        {0, Fmt::kBandChunkTypeBase + 2, 0, 172},
    };
    EXPECT_EQ(s.chunks, chunks);

    EXPECT_EQ(s.bands[0].landmarks, (std::vector<VxLandmark>{{12, 900, kBand0Frequency}}));
    // The second time is the sum of the escape's 300 and the landmark's delta of 7.
    EXPECT_EQ(s.bands[1].landmarks, (std::vector<VxLandmark>{{300, 0x1234, kBand1Frequency},
                                                             {307, 800, kBand1Frequency + 1}}));
    EXPECT_TRUE(s.bands[2].landmarks.empty());
    // The band's three items are one escape and two landmarks; 15 bytes of items need one pad byte
    // to reach 16.
    EXPECT_EQ(s.bands[1].escapeCount, 1u);
    EXPECT_EQ(s.bands[1].padBytes, 1u);
    EXPECT_EQ(s.landmarkCount(), 3u);
}

TEST(VxSignatureReader, ReadsTheSmallestSignatureOfSilence) {
    // With no stream data the payload is the 24-byte root header, four 24-byte chunk headers and
    // the 24-byte header record, 144 bytes in all. That is already a multiple of 8, so B is 152
    // and the total 184.
    const Bytes bytes = sealedWith({}, {}, {});
    ASSERT_EQ(bytes.size(), 184u);
    VxSignature s;
    ASSERT_EQ(VxSignatureReader::read(bytes.data(), bytes.size(), s), VxReadError::Ok);
    EXPECT_EQ(s.payloadLength, 144u);
    EXPECT_EQ(s.blockLength, 152u);
    EXPECT_EQ(s.landmarkCount(), 0u);
}

// Streams written out byte by byte as the format defines them, and the
// landmarks they must decode to.
TEST(VxSignatureReader, DecodesStreamEncodings) {
    struct Case {
        const char* name;
        Bytes stream;
        std::vector<uint32_t> times;
        uint32_t escapes;
    };
    // The two bytes differ, so a reader that swapped them would return 0x3412 and fail.
    const uint16_t m = 0x1234;
    const uint16_t f = kBand1Frequency;
    // An item is five bytes. An escape is 0xFF and a 32-bit little-endian frame, so 0x2C, 0x01
    // gives 300; a landmark is a delta byte, then magnitude and frequency, two bytes each. Because
    // 0xFF marks an escape, 254 is the largest delta, and a gap of 255 already needs an escape
    // although it would fit a byte. An escape sets the time outright, while deltas add up: 10, 10,
    // 264, 265.
    const std::vector<Case> cases = {
        {"one landmark at frame 300",
         {0xFF, 0x2C, 0x01, 0x00, 0x00, 0x00, 0x34, 0x12, 0x45, 0x12, 0x00, 0x00},
         {300},
         1},
        {"deltas 0, 0, 254, 1",
         B::stream({B::escape(10), B::landmark(0, m, f), B::landmark(0, m, f),
                    B::landmark(254, m, f), B::landmark(1, m, f)}),
         {10, 10, 264, 265},
         1},
        {"a gap of 256 needs an escape",
         B::stream({B::escape(10), B::landmark(0, m, f), B::escape(266), B::landmark(0, m, f)}),
         {10, 266},
         2},
        {"a gap of 255 needs an escape",
         B::stream({B::escape(10), B::landmark(0, m, f), B::escape(265), B::landmark(0, m, f)}),
         {10, 265},
         2},
        {"the largest frame index",
         B::stream({B::escape(Fmt::kMaxFrameIndex - 254), B::landmark(254, m, f)}),
         {Fmt::kMaxFrameIndex},
         1},
        {"frame 0", B::stream({B::escape(0), B::landmark(0, m, f)}), {0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = sealedWith({}, c.stream, {});
        VxSignature s;
        ASSERT_EQ(VxSignatureReader::read(bytes.data(), bytes.size(), s), VxReadError::Ok);
        std::vector<uint32_t> times;
        for (const VxLandmark& l : s.bands[1].landmarks) {
            times.push_back(l.time);
            EXPECT_EQ(l.magnitude, m);
            EXPECT_EQ(l.frequency, f);
        }
        EXPECT_EQ(times, c.times);
        EXPECT_EQ(s.bands[1].escapeCount, c.escapes);
        // Holds because bands 0 and 2 are empty, so the stream under test, pad bytes included, is
        // all that comes on top of the fixed 144.
        EXPECT_EQ(s.payloadLength, 144u + c.stream.size());
    }
}

TEST(VxSignatureReader, ListsChunksOfUnknownTypesWithoutReadingThem) {
    std::vector<B::Chunk> chunks = B::standardChunks(8000, {}, {}, {});
    // The extra chunk sits between the header record and band 0, so the reader has to step over
    // its data to find the bands. Its 13 bytes would be no valid stream size.
    chunks.insert(chunks.begin() + 1, B::Chunk{7, 0x70000001u, Bytes(13, 0xEE)});
    const Bytes bytes = B::seal(B::payload(chunks));
    VxSignature s;
    ASSERT_EQ(VxSignatureReader::read(bytes.data(), bytes.size(), s), VxReadError::Ok);
    ASSERT_EQ(s.chunks.size(), 5u);
    // Its data starts after the root header and first chunk header (48), the 24-byte header record
    // and its own 24-byte header, at 96.
    EXPECT_EQ(s.chunks[1], (VxChunkInfo{7, 0x70000001u, 13, 48 + 24 + 24}));
}

TEST(VxSignatureReader, RefusesEveryTruncationAndTrailingBytes) {
    const Bytes bytes = validSignature();
    // Every cut keeps the remaining bytes intact, so from 32 bytes on the outer header is still
    // valid and only the missing block can be reported. The checksum would fail too, which shows
    // that the size is checked first.
    for (size_t length = 0; length < bytes.size(); ++length) {
        const Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_EQ(readError(cut), length < 32 ? VxReadError::TooShort : VxReadError::Truncated)
            << "length " << length;
    }
    Bytes longer = bytes;
    longer.push_back(0);
    EXPECT_EQ(readError(longer), VxReadError::TrailingBytes);

    VxSignature s;
    // A null pointer counts as missing input only when bytes were promised; with size 0 it is an
    // ordinary input that is too short.
    EXPECT_EQ(VxSignatureReader::read(nullptr, 10, s), VxReadError::NullInput);
    EXPECT_EQ(VxSignatureReader::read(nullptr, 0, s), VxReadError::TooShort);
}

TEST(VxSignatureReader, RefusesEachBrokenHeaderWord) {
    // Indexed by header word, 0 to 7. The checksum is left stale on purpose of the order tested:
    // words 0 to 6 must be refused by their own checks before the checksum is compared. Word 0
    // must give LengthMismatch even when the flipped bit also makes B no multiple of 8, so the two
    // copies are compared before B is judged.
    const std::vector<VxReadError> expected = {
        VxReadError::LengthMismatch, // B at 0 no longer equals B at 20
        VxReadError::BadMagic,       VxReadError::BadFillWord,    VxReadError::BadFlags,
        VxReadError::BadVersion,     VxReadError::LengthMismatch, VxReadError::BadLengthCheck,
        VxReadError::BadChecksum,
    };
    const Bytes bytes = validSignature();
    for (size_t word = 0; word < 8; ++word) {
        for (int bit : {0, 13, 31}) {
            Bytes broken = bytes;
            // Words are little-endian, so bit 13 is bit 5 of the word's second byte and bit 31 the
            // top bit of its fourth.
            broken[4 * word + bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
            EXPECT_EQ(readError(broken), expected[word]) << "word " << word << " bit " << bit;
        }
    }
}

// Sets both copies of B and the length check consistently.
Bytes withBlockLength(Bytes bytes, uint32_t blockLength) {
    VxByteOrder::store32(bytes.data(), blockLength);
    VxByteOrder::store32(bytes.data() + 20, blockLength);
    VxByteOrder::store32(bytes.data() + 24, blockLength ^ VXPRINT_HEADER_CHECK);
    // Has to come last, because the checksum covers the three words just stored.
    B::fixChecksum(bytes);
    return bytes;
}

TEST(VxSignatureReader, RefusesBlockLengthsThatDoNotFit) {
    const Bytes bytes = validSignature();
    const uint32_t b = static_cast<uint32_t>(bytes.size() - 32);
    // B is 184 here. 180 is no multiple of 8, and 24 is one but lies below the 32 bytes that
    // marker, salt and root header need.
    EXPECT_EQ(readError(withBlockLength(bytes, b - 4)), VxReadError::BadBlockLength);
    EXPECT_EQ(readError(withBlockLength(bytes, 24)), VxReadError::BadBlockLength);
    EXPECT_EQ(readError(withBlockLength(bytes, b + 8)), VxReadError::Truncated);
    // A multiple of 8, so it passes the length rule. Added to 32 in 32 bits it would wrap to 24
    // and look like too many bytes given; Truncated shows that the comparison does not wrap.
    EXPECT_EQ(readError(withBlockLength(bytes, 0xFFFFFFF8u)), VxReadError::Truncated);
    EXPECT_EQ(readError(withBlockLength(bytes, b - 8)), VxReadError::TrailingBytes);
}

TEST(VxSignatureReader, RefusesAnyChangedBlockByte) {
    const Bytes bytes = validSignature();
    for (size_t at = 32; at < bytes.size(); ++at) {
        Bytes broken = bytes;
        broken[at] ^= 0x40;
        // Flipping one bit changes one word by a power of two, which cannot vanish in a 32-bit
        // sum, so the checksum catches it at every position. The error also shows that the
        // checksum is compared before the block's contents are examined.
        EXPECT_EQ(readError(broken), VxReadError::BadChecksum) << "byte " << at;
    }
}

// Every fault behind the checksum, framed into an otherwise valid container.
TEST(VxSignatureReader, RefusesMalformedBlockContents) {
    const Bytes good = B::stream({B::escape(5), B::landmark(0, 9, kBand1Frequency)});
    const auto standard = [&] { return B::standardChunks(8000, {}, good, {}); };
    const auto withChunks = [](const std::vector<B::Chunk>& chunks) {
        return B::seal(B::payload(chunks));
    };
    const auto withBand1 = [&](const Bytes& stream) { return sealedWith({}, stream, {}); };
    // Overwrites one payload word before sealing, so the checksum matches and the reader gets as
    // far as that word. Offsets 0 to 23 are the root header, 24 to 47 the first chunk header and
    // 48 to 71 the header record.
    const auto withPayloadWord = [&](size_t offset, uint32_t value) {
        Bytes p = B::payload(standard());
        VxByteOrder::store32(p.data() + offset, value);
        return B::seal(p);
    };
    // P is 156: the fixed 144 plus a 10-byte stream padded to 12. The block is sealed for that
    // size, 160 + 8 = 168 bytes. A P of 164 would need 176 and a P of 148 only 160, so the reader
    // refuses both.
    const uint32_t p = static_cast<uint32_t>(B::payload(standard()).size());

    struct Case {
        const char* name;
        std::function<Bytes()> make;
        VxReadError expected;
    };
    // Each container is built only when the loop calls make, and the lambdas hold references to
    // the helpers above, so those must outlive the loop.
    const std::vector<Case> cases = {
        {"wrong block marker", [&] { return B::seal(B::payload(standard()), 1, 0x79A6B7E7u); },
         VxReadError::BadBlockMarker},
        {"root word 0 set", [&] { return withPayloadWord(0, 1); }, VxReadError::BadRootHeader},
        {"root tag wrong", [&] { return withPayloadWord(4, 0x40000001u); },
         VxReadError::BadRootHeader},
        {"root word 5 set", [&] { return withPayloadWord(20, 0x100); }, VxReadError::BadRootHeader},
        {"P below the root header", [&] { return withPayloadWord(8, 23); },
         VxReadError::BadPayloadLength},
        {"P beyond the block", [&] { return withPayloadWord(8, p + 8); },
         VxReadError::BadPayloadLength},
        {"P leaving 8 bytes of pad", [&] { return withPayloadWord(8, p - 8); },
         VxReadError::BadPayloadLength},
        {"P ending inside a chunk header",
         [&] {
             // The four chunks still end at 156, and the 10 bytes added after them are too few for
             // a 24-byte chunk header. P is raised to 166 to match, or the root header check would
             // refuse it first.
             Bytes pl = B::payload(standard());
             pl.resize(pl.size() + 10, 0);
             VxByteOrder::store32(pl.data() + 8, static_cast<uint32_t>(pl.size()));
             return B::seal(pl);
         },
         VxReadError::ChunkHeaderTruncated},
        {"chunk reserved word set", [&] { return withPayloadWord(24 + 16, 1); },
         VxReadError::BadChunkHeader},
        {"chunk size one past the payload",
         [&] {
             // The last chunk is the empty band 2 stream, whose data begins exactly where the
             // payload ends, so a claimed size of 1 is already too much.
             auto chunks = standard();
             chunks.back().overrideSize = true;
             chunks.back().size = 1;
             return withChunks(chunks);
         },
         VxReadError::ChunkOverrun},
        {"chunk size near 2^32",
         [&] {
             // The data starts at 48, and 48 + 0xFFFFFFF0 wraps to 32 in 32 bits, which would seem
             // to lie inside the payload. The check must hold without that wrap.
             auto chunks = standard();
             chunks[0].overrideSize = true;
             chunks[0].size = 0xFFFFFFF0u;
             return withChunks(chunks);
         },
         VxReadError::ChunkOverrun},
        {"header record twice",
         [&] {
             auto chunks = standard();
             chunks.push_back(chunks[0]);
             return withChunks(chunks);
         },
         VxReadError::DuplicateChunk},
        {"band stream twice",
         [&] {
             // Index 0 is the header record and 1 to 3 are bands 0 to 2, so this repeats band 1.
             auto chunks = standard();
             chunks.push_back(chunks[2]);
             return withChunks(chunks);
         },
         VxReadError::DuplicateChunk},
        {"no header record",
         [&] {
             auto chunks = standard();
             chunks.erase(chunks.begin());
             return withChunks(chunks);
         },
         VxReadError::MissingHeaderChunk},
        {"no band 2 stream",
         [&] {
             auto chunks = standard();
             chunks.pop_back();
             return withChunks(chunks);
         },
         VxReadError::MissingBandChunk},
        {"header record of 20 bytes",
         [&] {
             auto chunks = standard();
             chunks[0].data.resize(20);
             return withChunks(chunks);
         },
         VxReadError::BadHeaderRecord},
        {"header record word 0 wrong", [&] { return withPayloadWord(48, 0xDEADBEEEu); },
         VxReadError::BadHeaderRecord},
        {"header record word 5 wrong", [&] { return withPayloadWord(48 + 20, 0x41F00001u); },
         VxReadError::BadHeaderRecord},
        {"stream of 4 bytes", [&] { return withBand1(Bytes(4, 0)); }, VxReadError::BadStreamSize},
        {"stream of 6 bytes", [&] { return withBand1(Bytes(6, 0)); }, VxReadError::BadStreamSize},
        {"stream of 24 bytes (4 pad bytes)",
         [&] {
             // Four items fill 20 bytes, already a multiple of 4, so the stream needs no padding.
             // Growing it to 24 leaves 4 spare bytes, one more than padding can ever be.
             Bytes s = B::stream({B::escape(5), B::landmark(0, 9, kBand1Frequency),
                                  B::landmark(1, 9, kBand1Frequency),
                                  B::landmark(1, 9, kBand1Frequency)});
             s.resize(24, 0);
             return withBand1(s);
         },
         VxReadError::BadStreamSize},
        {"landmark before any escape",
         [&] { return withBand1(B::stream({B::landmark(0, 9, kBand1Frequency)})); },
         VxReadError::StreamWithoutEscape},
        {"stream ending on an escape",
         [&] {
             return withBand1(
                 B::stream({B::escape(5), B::landmark(0, 9, kBand1Frequency), B::escape(400)}));
         },
         VxReadError::DanglingEscape},
        {"escape after escape",
         [&] {
             return withBand1(
                 B::stream({B::escape(5), B::escape(6), B::landmark(0, 9, kBand1Frequency)}));
         },
         VxReadError::DanglingEscape},
        {"escape beyond 19 bits",
         [&] {
             return withBand1(B::stream(
                 {B::escape(Fmt::kMaxFrameIndex + 1), B::landmark(0, 9, kBand1Frequency)}));
         },
         VxReadError::TimeOutOfRange},
        {"delta beyond 19 bits",
         [&] {
             // The escape itself is at the largest allowed frame, 524287, and passes; only the sum
             // with the delta goes over, so the limit has to be checked after adding.
             return withBand1(
                 B::stream({B::escape(Fmt::kMaxFrameIndex), B::landmark(1, 9, kBand1Frequency)}));
         },
         VxReadError::TimeOutOfRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VxSignature s;
        const Bytes bytes = c.make();
        EXPECT_EQ(VxSignatureReader::read(bytes.data(), bytes.size(), s), c.expected);
        // A refused signature leaves nothing half-read behind.
        EXPECT_EQ(s.blockLength, 0u);
        EXPECT_TRUE(s.chunks.empty());
        EXPECT_EQ(s.landmarkCount(), 0u);
    }
}

// Signatures framed without fault that the engine can never write: the
// reader refuses them, and accepts each limit exactly.
TEST(VxSignatureReader, RefusesWhatTheWriterCannotWrite) {
    // Builds an escape to `start` followed by `count` landmarks. The first has delta 0 and so lies
    // on `start` itself, the others `step` frames apart; a step of 0 puts them all on one frame.
    const auto band1 = [](uint32_t count, uint32_t start, uint8_t step, uint16_t frequency) {
        std::vector<Bytes> items = {B::escape(start)};
        for (uint32_t i = 0; i < count; ++i)
            items.push_back(B::landmark(i == 0 ? 0 : step, 500, frequency));
        Bytes s;
        for (const Bytes& item : items)
            s.insert(s.end(), item.begin(), item.end());
        // Rounds up to a multiple of 4 as the format demands: 24 landmarks and the escape make 125
        // bytes, padded to 128. Without it the size check would refuse the stream before any limit
        // is tested.
        s.resize((s.size() + 3) / 4 * 4, 0);
        return s;
    };
    // The limits are 4192 and 11808, and both belong to the band; the cases one below and one
    // above are refused.
    const uint16_t lowest1 = 66 * 64 - 32;
    const uint16_t highest1 = 184 * 64 + 32;
    struct Case {
        const char* name;
        Bytes bytes;
        VxReadError expected;
    };
    // Windows are fixed spans of 250 frames, not sliding ones: 48 landmarks from frame 226 put 24
    // in frames 226 to 249 and 24 in 250 to 273, which is allowed. Deltas cannot be negative, so
    // the case that steps back from 50 to 49 needs a second escape. With 8000 samples, frame 124
    // is the last one covered.
    const std::vector<Case> cases = {
        {"24 landmarks in one window", sealedWith({}, band1(24, 10, 1, kBand1Frequency), {}),
         VxReadError::Ok},
        {"25 landmarks in one window", sealedWith({}, band1(25, 10, 1, kBand1Frequency), {}),
         VxReadError::TooManyLandmarks},
        {"55 landmarks on one bin at one frame",
         sealedWith({}, band1(55, 10, 0, kBand1Frequency), {}), VxReadError::TooManyLandmarks},
        {"48 landmarks across a window boundary",
         sealedWith({}, band1(48, 226, 1, kBand1Frequency), {}), VxReadError::Ok},
        {"the band's lowest and highest frequency",
         sealedWith({}, B::stream({B::escape(5), B::landmark(0, 9, lowest1),
                                   B::landmark(1, 9, highest1)}),
                    {}),
         VxReadError::Ok},
        {"just below the band",
         sealedWith({}, B::stream({B::escape(5), B::landmark(0, 9, lowest1 - 1)}), {}),
         VxReadError::FrequencyOutOfBand},
        {"just above the band",
         sealedWith({}, B::stream({B::escape(5), B::landmark(0, 9, highest1 + 1)}), {}),
         VxReadError::FrequencyOutOfBand},
        {"a band 1 frequency in band 0",
         sealedWith(B::stream({B::escape(5), B::landmark(0, 9, kBand1Frequency)}), {}, {}),
         VxReadError::FrequencyOutOfBand},
        {"time stepping back",
         sealedWith({}, B::stream({B::escape(50), B::landmark(0, 9, kBand1Frequency),
                                   B::escape(49), B::landmark(0, 9, kBand1Frequency)}),
                    {}),
         VxReadError::StreamOutOfOrder},
        {"the last frame the samples cover",
         sealedWith({}, B::stream({B::escape(124), B::landmark(0, 9, kBand1Frequency)}), {},
                    8000),
         VxReadError::Ok},
        {"a frame past the samples",
         sealedWith({}, B::stream({B::escape(125), B::landmark(0, 9, kBand1Frequency)}), {},
                    8000),
         VxReadError::TimeBeyondSamples},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readError(c.bytes), c.expected);
    }
}

TEST(VxSignatureReader, NamesEveryErrorDistinctly) {
    std::set<std::string> texts;
    // Relies on the error values running from 0 to 30 without a gap. An error added after
    // TimeBeyondSamples is not covered until this bound and the count below are moved to it.
    for (uint32_t e = 0; e <= static_cast<uint32_t>(VxReadError::TimeBeyondSamples); ++e)
        texts.insert(VxSignatureReader::errorText(static_cast<VxReadError>(e)));
    EXPECT_EQ(texts.size(), static_cast<size_t>(VxReadError::TimeBeyondSamples) + 1);
    // The enum has a fixed underlying type, so a value without a name is still valid to pass, and
    // it must yield the fallback text.
    EXPECT_STREQ(VxSignatureReader::errorText(static_cast<VxReadError>(9999)),
                 "unknown signature error");
}

TEST(VxSignatureReader, ChecksumPropertyHolds) {
    // Summing every word of a signature, the checksum included, gives twice the checksum.
    const Bytes bytes = validSignature();
    uint32_t sum = 0;
    for (size_t at = 0; at < bytes.size(); at += 4)
        sum += VxByteOrder::load32(bytes.data() + at);
    // The checksum word counts as zero in its own sum, so the other words add up to the checksum
    // and the stored word adds it once more. Both sides wrap at 32 bits, so the equality holds
    // even when the doubling overflows.
    EXPECT_EQ(sum, 2 * VxByteOrder::load32(bytes.data() + 28));
}

} // namespace
