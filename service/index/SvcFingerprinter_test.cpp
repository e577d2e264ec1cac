// Landmarks through the engine: the query path is exactly what a client
// sends, the reference path holds nearly every landmark a client recording
// of the same music keeps, wherever the recording starts.
#include "service/index/SvcFingerprinter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include "service/index/SvcAlignedPasses.h"
#include "service/index/SvcPinkNoise.h"
#include "tests/support/TestMusic.h"
#include "vxprint.h"

namespace {

std::vector<uint8_t> engineSignature(const std::vector<int16_t>& audio) {
    VellixContext* ctx = VELLIX_init(8000, static_cast<int32_t>(audio.size()));
    EXPECT_EQ(VELLIX_flow(ctx, audio.data(), static_cast<int32_t>(audio.size())), VELLIX_OK);
    const int32_t size = VELLIX_freeze(ctx);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    EXPECT_EQ(VELLIX_flushTo(ctx, bytes.data(), size), VELLIX_OK);
    VELLIX_destroy(ctx);
    return bytes;
}

TEST(FingerprinterTest, QueryLandmarksAreTheClientsSignature) {
    const std::vector<int16_t> audio = TestMusic::piece(3, 10);
    SvcLandmarks direct, fromBytes;
    ASSERT_TRUE(SvcFingerprinter::forQuery(audio.data(), audio.size(), direct).isOk());
    const std::vector<uint8_t> bytes = engineSignature(audio);
    VxReadError error;
    ASSERT_TRUE(
        SvcFingerprinter::fromSignatureBytes(bytes.data(), bytes.size(), fromBytes, error).isOk());
    EXPECT_EQ(error, VxReadError::Ok);
    EXPECT_GT(direct.size(), 100u);
    EXPECT_EQ(direct, fromBytes);

    std::vector<uint8_t> damaged = bytes;
    damaged[damaged.size() / 2] ^= 0x40;
    EXPECT_EQ(
        SvcFingerprinter::fromSignatureBytes(damaged.data(), damaged.size(), fromBytes, error),
        hr::InvalidData);
    EXPECT_NE(error, VxReadError::Ok);
    EXPECT_TRUE(fromBytes.empty());
}

TEST(FingerprinterTest, SilenceAndScrapsGiveNoLandmarks) {
    const std::vector<int16_t> silence(8000 * 20, 0);
    SvcLandmarks landmarks{{1, 2, 3}};
    ASSERT_TRUE(SvcFingerprinter::forReference(silence.data(), silence.size(), landmarks).isOk());
    EXPECT_TRUE(landmarks.empty());
    ASSERT_TRUE(SvcFingerprinter::forReference(silence.data(), 100, landmarks).isOk());
    EXPECT_TRUE(landmarks.empty());
    ASSERT_TRUE(SvcFingerprinter::forQuery(nullptr, 0, landmarks).isOk());
    EXPECT_TRUE(landmarks.empty());
}

TEST(FingerprinterTest, ReferenceHoldsWhatRecordingsKeep) {
    const std::vector<int16_t> track = TestMusic::piece(11, 60);
    SvcLandmarks reference;
    ASSERT_TRUE(SvcFingerprinter::forReference(track.data(), track.size(), reference).isOk());
    ASSERT_TRUE(
        std::is_sorted(reference.begin(), reference.end(),
                       [](const SvcLandmark& a, const SvcLandmark& b) { return a.time < b.time; }));
    std::set<std::pair<uint32_t, uint32_t>> places;
    for (const SvcLandmark& landmark : reference)
        places.insert({landmark.time, (landmark.frequency + 32u) >> 6});

    // Recordings starting on the frame grid find nearly all their landmarks
    // in the reference, within a frame; off the grid the spectra differ a
    // little and some peaks move.
    struct Case {
        size_t start;
        size_t percent;
    };
    for (const Case& c : {Case{64 * 500, 90}, Case{64 * 1625, 90}, Case{64 * 811 + 23, 80},
                          Case{64 * 1625 + 40, 80}}) {
        const size_t start = c.start;
        SCOPED_TRACE(start);
        const std::vector<int16_t> clip(track.begin() + static_cast<std::ptrdiff_t>(start),
                                        track.begin() + static_cast<std::ptrdiff_t>(start) + 80000);
        SvcLandmarks query;
        ASSERT_TRUE(SvcFingerprinter::forQuery(clip.data(), clip.size(), query).isOk());
        ASSERT_GT(query.size(), 100u);
        size_t found = 0;
        for (const SvcLandmark& landmark : query) {
            const uint32_t time = landmark.time + static_cast<uint32_t>(std::lround(start / 64.0));
            const uint32_t bin = (landmark.frequency + 32u) >> 6;
            found += places.count({time, bin}) || places.count({time - 1, bin}) ||
                     places.count({time + 1, bin});
        }
        EXPECT_GE(found * 100, query.size() * c.percent) << found << " of " << query.size();
    }
}

// A reference's landmarks by frame and bin.
std::set<std::pair<uint32_t, uint32_t>> placesOf(const SvcLandmarks& landmarks) {
    std::set<std::pair<uint32_t, uint32_t>> places;
    for (const SvcLandmark& landmark : landmarks)
        places.insert({landmark.time, (landmark.frequency + 32u) >> 6});
    return places;
}

// How many of `query`'s landmarks, from frame `offset` of the track, are in
// `places` within a frame.
size_t foundIn(const std::set<std::pair<uint32_t, uint32_t>>& places, const SvcLandmarks& query,
               uint32_t offset) {
    size_t found = 0;
    for (const SvcLandmark& landmark : query) {
        const uint32_t time = landmark.time + offset;
        const uint32_t bin = (landmark.frequency + 32u) >> 6;
        found += places.count({time, bin}) || places.count({time - 1, bin}) ||
                 places.count({time + 1, bin});
    }
    return found;
}

TEST(FingerprinterTest, NoisyCopyAddsWhatNoisyRecordingsKeepWithoutItsNoise) {
    const std::vector<int16_t> track = TestMusic::piece(5, 90);
    const SvcReferenceOptions defaults;
    ASSERT_FALSE(defaults.noisySnrsDb.empty());
    SvcReferenceOptions cleanOnly = defaults, unfiltered = defaults;
    cleanOnly.noisySnrsDb.clear();
    unfiltered.noisyMarginDb = -1;
    SvcLandmarks clean, all, kept;
    ASSERT_TRUE(
        SvcFingerprinter::forReference(track.data(), track.size(), clean, cleanOnly).isOk());
    ASSERT_TRUE(SvcFingerprinter::forReference(track.data(), track.size(), all, unfiltered).isOk());
    ASSERT_TRUE(SvcFingerprinter::forReference(track.data(), track.size(), kept).isOk());

    // Recordings in noise as loud as the copy's, with noise of their own.
    size_t queried = 0, inClean = 0, inAll = 0, inKept = 0;
    for (uint32_t clip = 0; clip < 6; ++clip) {
        const size_t start = 64 * (400 + 1000 * clip);
        const std::vector<int16_t> noisy =
            SvcPinkNoise::addTo(track.data() + start, 80000, defaults.noisySnrsDb[0], 100 + clip);
        SvcLandmarks query;
        ASSERT_TRUE(SvcFingerprinter::forQuery(noisy.data(), noisy.size(), query).isOk());
        queried += query.size();
        inClean += foundIn(placesOf(clean), query, start / 64);
        inAll += foundIn(placesOf(all), query, start / 64);
        inKept += foundIn(placesOf(kept), query, start / 64);
    }
    // The copy's landmarks add some of the noisy recordings' own; nearly
    // all of those survive the filter, and most of the rest (peaks of the
    // copy's noise) do not.
    EXPECT_GE(inClean * 100, queried * 25) << inClean << " of " << queried;
    EXPECT_GE(inAll, inClean + queried / 50) << inAll << " against " << inClean;
    EXPECT_GE((inKept - inClean) * 10, (inAll - inClean) * 8) << inKept << " against " << inAll;
    EXPECT_LE((kept.size() - clean.size()) * 10, (all.size() - clean.size()) * 6)
        << clean.size() << " clean, " << kept.size() << " kept of " << all.size();
}

// References analysed on several threads at once, the first of them
// measuring the noise's peaks and drawing the kept noise while the others
// wait for or read them (run under the tsan preset too), each get what one
// thread alone gets.
TEST(FingerprinterTest, ReferencesOnManyThreadsAtOnceAreThoseOfOne) {
    constexpr size_t kThreads = 4;
    std::vector<std::vector<int16_t>> tracks;
    for (uint32_t t = 0; t < kThreads; ++t)
        tracks.push_back(TestMusic::piece(20 + t, 40));
    std::vector<SvcLandmarks> together(kThreads);
    std::vector<HResult> results(kThreads);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            results[t] =
                SvcFingerprinter::forReference(tracks[t].data(), tracks[t].size(), together[t]);
        });
    for (std::thread& thread : threads)
        thread.join();
    for (size_t t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        ASSERT_TRUE(results[t].isOk());
        SvcLandmarks alone;
        ASSERT_TRUE(
            SvcFingerprinter::forReference(tracks[t].data(), tracks[t].size(), alone).isOk());
        EXPECT_GT(alone.size(), 500u);
        EXPECT_EQ(together[t], alone);
    }
}

// What the test below runs in a fresh process: references while memory is
// short, then with the memory back. Returns what went wrong, or nothing.
std::string referencesAfterAFailedMeasurement() {
    const std::vector<int16_t> track = TestMusic::piece(6, 20);
    SvcReferenceOptions unfiltered;
    unfiltered.noisyMarginDb = -1;
    SvcLandmarks all, kept, again;
    // Room for passes over 20 s of audio, not for the minute of noise.
    SvcAlignedPasses::limitMemoryForTests(64 * 1024);
    if (!SvcFingerprinter::forReference(track.data(), track.size(), all, unfiltered).isOk())
        return "the unfiltered reference failed";
    if (SvcFingerprinter::forReference(track.data(), track.size(), kept) != hr::OutOfMemory ||
        !kept.empty())
        return "the reference went on without the noise's levels";
    SvcAlignedPasses::limitMemoryForTests(0);
    if (!SvcFingerprinter::forReference(track.data(), track.size(), kept).isOk() ||
        !SvcFingerprinter::forReference(track.data(), track.size(), again).isOk())
        return "the reference failed with memory to spare";
    if (kept.size() * 10 >= all.size() * 9 || again != kept)
        return std::to_string(kept.size()) + " kept of " + std::to_string(all.size()) +
               ": the noisy copy went unfiltered";
    return {};
}

// The noisy copies' filter measures the peaks of a minute of noise once per
// process. When memory runs out for that measurement the reference fails,
// and the next reference measures again: a failure is not kept for the
// process's life, silently indexing every peak of the noise. The test runs
// in a process of its own, so that the measurement comes first there.
TEST(FingerprinterDeathTest, ReferenceFailsWhileTheNoiseCannotBeMeasured) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string fault = referencesAfterAFailedMeasurement();
            std::fprintf(stderr, "%s\n", fault.c_str());
            std::_Exit(fault.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
