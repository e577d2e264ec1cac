/*
 * Records WAV files through VlxTagSample and checks the result code, the number of samples fed and
 * the signature, which the signature reader parses again. Clips longer and shorter than the
 * recording time cover the normal path; the rest covers a missing source, a rate the engine
 * refuses, and a cancel before and during the recording. Where onStarted is counted, the count
 * tells whether Record got as far as the recorder.
 */
#include "logic/VlxTagSample.h"

#include "engine/reader/VxSignatureReader.h"
#include "tests/support/TestMusic.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestWav.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

VxSignature readBack(const VlxTagSample& sample) {
    VxSignature signature;
    // ASSERT needs a function that returns void, so a failed read is only noted here and the
    // caller still gets the signature object.
    EXPECT_EQ(
        VxSignatureReader::read(sample.Signature().data(), sample.Signature().size(), signature),
        VxReadError::Ok);
    return signature;
}

TEST(VlxTagSample, RecordsTheWholeSampleAndSignsIt) {
    TempFolder dir;
    // The clip is two seconds longer than the recording, so the sample count shows that recording
    // stops at the length asked for, not at the end of the file.
    ASSERT_TRUE(testwav::write(dir.file("clip.wav"), 8000, TestMusic::piece(1, 12.0, 8000)));
    std::atomic<int32_t> cancel{0};
    int started = 0;
    VlxTagSample sample;
    ASSERT_EQ(
        sample
            .Record(WaveInSource::file(dir.file("clip.wav")), 8000, 10, cancel, [&] { ++started; })
            .code(),
        hr::Ok);
    EXPECT_EQ(started, 1);
    // Ten seconds at 8000 Hz: one buffer of 160000 bytes, 80000 samples fed.
    EXPECT_EQ(sample.SamplesFed(), 80000u);
    const VxSignature signature = readBack(sample);
    EXPECT_EQ(sample.SignatureSize(), signature.size());
    EXPECT_GT(signature.landmarkCount(), 50u);
}

TEST(VlxTagSample, AShortClipIsPaddedToTheFullLengthWithSilence) {
    TempFolder dir;
    ASSERT_TRUE(testwav::write(dir.file("short.wav"), 8000, TestMusic::piece(1, 2.0, 8000)));
    std::atomic<int32_t> cancel{0};
    VlxTagSample sample;
    ASSERT_EQ(sample.Record(WaveInSource::file(dir.file("short.wav")), 8000, 8, cancel, {}).code(),
              hr::Ok);
    // 8 seconds at 8000 Hz; the clip itself holds only 16000 samples, so the other 48000 are
    // padding.
    EXPECT_EQ(sample.SamplesFed(), 64000u);
    EXPECT_GT(readBack(sample).landmarkCount(), 0u);
}

TEST(VlxTagSample, AnUnreadableSourceIsARecorderFailureAfterTheStartWasReported) {
    TempFolder dir;
    std::atomic<int32_t> cancel{0};
    int started = 0;
    VlxTagSample sample;
    const HResult result = sample.Record(WaveInSource::file(dir.file("missing.wav")), 8000, 10,
                                         cancel, [&] { ++started; });
    // The recorder is opened after the buffer and the engine context are made, so a wave-input
    // code shows that both earlier steps passed.
    EXPECT_EQ(result.code(), 0x80A50001u);
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(sample.Signature().empty());
}

TEST(VlxTagSample, AnUnsupportedRateGivesNoEngineContext) {
    TempFolder dir;
    ASSERT_TRUE(testwav::write(dir.file("clip.wav"), 8000, TestMusic::piece(1, 1.0, 8000)));
    std::atomic<int32_t> cancel{0};
    VlxTagSample sample;
    // The clip is readable, but the engine is asked for its context before the source is opened,
    // so the rate fails first.
    EXPECT_EQ(sample.Record(WaveInSource::file(dir.file("clip.wav")), 12345, 1, cancel, {}).code(),
              0x80070006u);
}

TEST(VlxTagSample, CancelBeforeOrDuringTheRecordingEndsIt) {
    TempFolder dir;
    ASSERT_TRUE(testwav::write(dir.file("clip.wav"), 8000, TestMusic::piece(1, 1.0, 8000)));
    {
        std::atomic<int32_t> cancel{1};
        int started = 0;
        VlxTagSample sample;
        EXPECT_EQ(sample
                      .Record(WaveInSource::file(dir.file("clip.wav")), 8000, 10, cancel,
                              [&] { ++started; })
                      .code(),
                  hr::Abort);
        // The flag is already set at the first check, so Record returns before it allocates
        // anything or reaches the recorder.
        EXPECT_EQ(started, 0);
    }
    {
        // Paced like a live microphone, the ten seconds would take ten seconds.
        std::atomic<int32_t> cancel{0};
        VlxTagSample sample;
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            cancel.store(1);
        });
        const auto begun = std::chrono::steady_clock::now();
        // Not an ASSERT, which would leave the test with the canceller still joinable and so end
        // the program.
        EXPECT_EQ(
            sample
                .Record(WaveInSource::file(dir.file("clip.wav"), WaveInSource::Pacing::RealTime),
                        8000, 10, cancel, {})
                .code(),
            hr::Abort);
        canceller.join();
        // The sample is one device buffer, so the flag has to be noticed inside the wait for it;
        // otherwise the call would last the full ten seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5));
        EXPECT_TRUE(sample.Signature().empty());
    }
}

} // namespace
