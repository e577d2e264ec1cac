// The application logic against the real recognition service on 127.0.0.1,
// with a small catalogue of generated music made by the test.
#include "logic/VlxAppLogicMarketplace.h"

#include "storage/VlxAppData.h"
#include "settings/VlxAppSettings.h"
#include "storage/VlxTrack.h"
#include "tests/support/TestMusic.h"
#include "tests/support/TestSignals.h"
#include "logic/testing/LogicHarness.h"
#include "logic/testing/ServiceProcess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

namespace {

constexpr int Rate = 8000;

// Generates the piece from its start and drops the front, so the clip matches the catalogue track
// of the same seed. excerpt(202, 6.0, 10.0) generates 16 seconds and skips 6 * 8000 = 48000
// samples.
std::vector<int16_t> excerpt(uint32_t seed, double from, double seconds) {
    const std::vector<int16_t> all = TestMusic::piece(seed, from + seconds, Rate);
    return std::vector<int16_t>(all.begin() + static_cast<long>(from * Rate), all.end());
}

// Tag takes a plain function pointer, so `record` is static and finds its object through
// `context`. The mutex covers calls from another thread; the tests read `seen` only after Tag has
// returned.
struct Phases {
    std::mutex mutex;
    std::vector<uint32_t> seen;
    static void record(void* context, uint32_t phase) {
        auto* self = static_cast<Phases*>(context);
        std::lock_guard lock(self->mutex);
        self->seen.push_back(phase);
    }
};

class ServiceLogicTest : public ::testing::Test {
protected:
    // The order matters: the catalogue is filled before the service starts, the harness needs the
    // running service's address, and set-up must succeed before a test may tag. A fatal failure
    // here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(ServiceProcess::Available()) << ServiceProcess::Program() << " cannot be run";
        for (uint32_t seed : {201u, 202u, 203u}) {
            const std::string file =
                harness.Folder().file("track-" + std::to_string(seed) + ".wav");
            ASSERT_TRUE(testwav::write(file, Rate, TestMusic::piece(seed, 30.0, Rate)));
            tracks.push_back(file);
        }
        ASSERT_TRUE(service.AddTracks(tracks));
        ASSERT_TRUE(service.Serve());
        ASSERT_TRUE(harness.Start(service.Address()));
        ASSERT_EQ(harness.Logic().Setup().code(), hr::Ok);
    }

    // Returns void because the ASSERT macros leave the function with a plain return.
    void UseClip(const std::vector<int16_t>& pcm) {
        const std::string file = harness.Folder().file("clip.wav");
        ASSERT_TRUE(testwav::write(file, Rate, pcm));
        harness.audioSource = WaveInSource::file(file);
    }

    // Declared before `service`, which is built with this harness's folder and is destroyed first.
    LogicHarness harness;
    ServiceProcess service{harness.Folder().path()};
    std::vector<std::string> tracks;
};

TEST_F(ServiceLogicTest, AClipOfACatalogueTrackIsIdentifiedAndStored) {
    UseClip(excerpt(202, 6.0, 10.0));
    Phases phases;
    ASSERT_EQ(harness.Logic().Tag(&Phases::record, &phases).code(), hr::Ok);
    // Recording, sending, at least one wait for the result, matched.
    ASSERT_GE(phases.seen.size(), 4u);
    EXPECT_EQ(phases.seen[0], VlxAppLogic::PhaseRecording);
    EXPECT_EQ(phases.seen[1], VlxAppLogic::PhaseSending);
    // Checks everything between the first two phases and the last: with five phases seen, indexes
    // 2 and 3. The size assertion above guarantees at least one pass.
    for (size_t i = 2; i + 1 < phases.seen.size(); ++i) {
        EXPECT_EQ(phases.seen[i], VlxAppLogic::PhaseWaiting);
    }
    EXPECT_EQ(phases.seen.back(), VlxAppLogic::PhaseMatched);

    const auto track = harness.HandedOverTrack();
    ASSERT_TRUE(track);
    EXPECT_NE(track->trackId(), 0u);
    EXPECT_TRUE(track->title().has_value());
    EXPECT_NE(*harness.HandedOverRequest(), 0u);
    // Whatever art and add-ons the service sent are stored and linked.
    const uint32_t images =
        (track->coverArtImage() != 0 ? 1u : 0u) + (track->thumbnailImage() != 0 ? 1u : 0u);
    // One record is expected for each image the track links to, so a reply with a cover but no
    // thumbnail must leave exactly 1.
    EXPECT_EQ(harness.RecordCount(u"ArtImages"), images);
    // The service may send no add-ons; the use count is checked only when some were stored, and is
    // 1 because a single track uses the set.
    if (harness.RecordCount(u"AddOns") > 0) {
        EXPECT_EQ(harness.GetAppData().GetAddOnRefCount(track->trackId()), 1u);
    }
    EXPECT_TRUE(harness.Ui().Boxes().empty());
}

// Nothing found is an ordinary outcome, not a failure: the code comes back to the caller and no
// message box appears. Tag also accepts a null callback.
TEST_F(ServiceLogicTest, ASoundInNoTrackIsNoMatchAndStoresNothing) {
    UseClip(testsignal::sweep(10, Rate));
    EXPECT_EQ(harness.Logic().Tag(nullptr, nullptr).code(), hr::NothingFound);
    EXPECT_FALSE(harness.HandedOverTrack());
    EXPECT_EQ(harness.RecordCount(u"ArtImages"), 0u);
    EXPECT_EQ(harness.RecordCount(u"AddOns"), 0u);
    EXPECT_TRUE(harness.Ui().Boxes().empty());
}

// Ten seconds of zero samples. The result is hr::Handled because the failure was already shown to
// the user, so the real code can be checked only in the box's title.
TEST_F(ServiceLogicTest, SilenceIsRefusedAsAnUnusableSample) {
    UseClip(std::vector<int16_t>(10 * Rate, 0));
    EXPECT_EQ(harness.Logic().Tag(nullptr, nullptr).code(), hr::Handled);
    const auto boxes = harness.Ui().Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Error (0x82583e96)");
    EXPECT_EQ(boxes[0].text,
              "Sorry, there was a problem processing the sample recorded. Please try again.");
}

} // namespace
