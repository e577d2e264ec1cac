/*
 * Drives the recorder from open to close against sound files written to a temporary folder, and
 * through SDL's capture path with its disk driver. Sample patterns with known values show that the
 * bytes arrive complete, in order and in the right format. A fake clock replaces real time in the
 * tests about pacing, either frozen or stepping on each reading, so their results do not depend on
 * the speed of the machine. The SDL tests skip themselves where no capture device can be opened.
 */
#include "capture/WaveInRecorder.h"

#include "platform/Clock.h"

#include "tests/support/TempFolder.h"
#include "tests/support/TestWav.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Writes interleaved 16-bit frames as a WAV file.
void writeWav(const std::string& path, int rate, int channels, const std::vector<int16_t>& pcm) {
    // A fatal assertion leaves only this helper; the calling test continues and then fails on the
    // file it could not write.
    ASSERT_TRUE(testwav::write(path, rate, pcm, {}, channels)) << path;
}

std::vector<int16_t> ramp(size_t count) {
    std::vector<int16_t> pcm(count);
    for (size_t i = 0; i < count; ++i) {
        // Runs from -10000 upwards in steps of 7 and repeats only after 20000 samples, so swapped
        // or missing buffers show. The size matters for exact comparison: decoding divides by
        // 32768 and the input multiplies by 32767, so 10000 becomes 9999.69 and rounds back to
        // 10000. Values beyond 16384 would come back one off.
        pcm[i] = static_cast<int16_t>(static_cast<int>(i * 7 % 20000) - 10000);
    }
    return pcm;
}

std::vector<int16_t> asSamples(const uint8_t* data, uint32_t bytes) {
    // An odd last byte would be dropped. The copy avoids reading the byte memory through a 16-bit
    // pointer.
    std::vector<int16_t> out(bytes / 2);
    std::memcpy(out.data(), data, out.size() * 2);
    return out;
}

// Collects every buffer of a recording, concatenated.
std::vector<int16_t> collectAll(WaveInRecorder& recorder, int* buffers = nullptr) {
    std::vector<int16_t> all;
    int count = 0;
    for (;;) {
        uint8_t* data = nullptr;
        uint32_t bytes = 0;
        // A non-fatal check, as fatal ones need a void function. The loop still ends on an error,
        // because NextBuffer then leaves data null.
        EXPECT_EQ(recorder.NextBuffer(data, bytes).code(), hr::Ok);
        if (data == nullptr) {
            break;
        }
        ++count;
        const auto part = asSamples(data, bytes);
        all.insert(all.end(), part.begin(), part.end());
    }
    if (buffers != nullptr) {
        *buffers = count;
    }
    return all;
}

// A clock that stands still unless told to step on every reading.
class FakeClock final : public Clock {
public:
    explicit FakeClock(uint32_t stepMs) : m_step(stepMs) {}
    // fetch_add answers the old value, so the step is added again to give the new one: with a step
    // of 5 the first reading is 1005. With a step of 0 each reading is 1000.
    uint32_t tickCount() const override { return m_tick.fetch_add(m_step) + m_step; }
    uint64_t fileTimeNow() const override { return filetime::fromUnixSeconds(1'700'000'000); }
    int32_t utcOffsetSeconds(uint64_t) const override { return 0; }

private:
    uint32_t m_step;
    mutable std::atomic<uint32_t> m_tick{1000};
};

class ClockInstall {
public:
    // Keeps only a pointer to the clock. Declare it after the clock, so that it is destroyed first
    // and no dead clock stays installed.
    explicit ClockInstall(Clock& clock) { Clock::setCurrent(&clock); }
    ~ClockInstall() { Clock::setCurrent(nullptr); }
};

TEST(WaveInFile, DeliversTheFileInQueueOrderWithoutWaitingForTheClock) {
    TempFolder dir("capture");
    const auto pcm = ramp(4000);
    writeWav(dir.file("clip.wav"), 8000, 1, pcm);
    FakeClock frozen(0); // a paced source would never finish against this clock
    ClockInstall install(frozen);

    // 4000 samples of 2 bytes fill exactly four buffers of 2000 bytes.
    std::vector<uint8_t> memory(8000);
    WaveInRecorder recorder(WaveInSource::file(dir.file("clip.wav")));
    ASSERT_EQ(recorder.OpenAndStart(8000, memory.data(), 8000, 2000, 1, 16).code(), hr::Ok);
    EXPECT_EQ(recorder.headerCount(), 4u);
    int buffers = 0;
    EXPECT_EQ(collectAll(recorder, &buffers), pcm);
    EXPECT_EQ(buffers, 4);
    EXPECT_EQ(recorder.StopAndClose().code(), hr::Ok);
    EXPECT_EQ(recorder.StopAndClose().code(), hr::Ok); // second close does nothing
    EXPECT_FALSE(recorder.isOpen());
}

TEST(WaveInFile, PadsAShortFileWithSilence) {
    TempFolder dir("capture");
    const auto pcm = ramp(1000);
    writeWav(dir.file("short.wav"), 8000, 1, pcm);
    // Filled with 0xAB so that the zeros found later must have been written as silence. The file
    // supplies 2000 bytes, and the other 6000 arrive as pieces of 4096 and 1904.
    std::vector<uint8_t> memory(8000, 0xAB);
    WaveInRecorder recorder(WaveInSource::file(dir.file("short.wav")));
    ASSERT_EQ(recorder.OpenAndStart(8000, memory.data(), 8000, 8000, 1, 16).code(), hr::Ok);
    const auto got = collectAll(recorder);
    ASSERT_EQ(got.size(), 4000u);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), got.begin()));
    EXPECT_TRUE(std::all_of(got.begin() + 1000, got.end(), [](int16_t s) { return s == 0; }));
}

TEST(WaveInFile, ResamplesAndMixesDownToTheRecordingFormat) {
    // One second of a 1000 Hz tone at 16000 Hz in stereo (both channels equal):
    // at 8000 Hz mono it must still be a 1000 Hz tone of the same level.
    TempFolder dir("capture");
    std::vector<int16_t> pcm;
    for (int i = 0; i < 16000; ++i) {
        const auto s =
            static_cast<int16_t>(std::lround(16000.0 * std::sin(2 * M_PI * 1000.0 * i / 16000.0)));
        pcm.push_back(s);
        pcm.push_back(s);
    }
    writeWav(dir.file("tone.wav"), 16000, 2, pcm);
    // 16000 bytes are 8000 samples, one second at the recording rate.
    std::vector<uint8_t> memory(16000);
    WaveInRecorder recorder(WaveInSource::file(dir.file("tone.wav")));
    ASSERT_EQ(recorder.OpenAndStart(8000, memory.data(), 16000, 16000, 1, 16).code(), hr::Ok);
    const auto got = collectAll(recorder);
    ASSERT_EQ(got.size(), 8000u);
    int crossings = 0;
    int16_t peak = 0;
    // Leaves samples 400 to 7599, which are 7200 samples or 0.9 seconds.
    for (size_t i = 400; i + 400 < got.size(); ++i) { // skip the filter's edges
        // Zero counts as positive. The tone has eight samples per cycle here and some lie almost
        // on zero, but whichever sign they take, each half cycle gives one change.
        crossings += (got[i - 1] < 0) != (got[i] < 0) ? 1 : 0;
        peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(got[i])));
    }
    // Works out to 1800; the tolerance of 4 covers the ends of the window.
    const int expected = 2 * 1000 * 7200 / 8000; // two crossings per cycle
    EXPECT_NEAR(crossings, expected, 4);
    // With the phase kept, one sample in each cycle falls on the crest, so the peak can be
    // compared with the original level. Summing the two channels instead of averaging them would
    // fail here.
    EXPECT_NEAR(peak, 16000, 600);
}

TEST(WaveInFile, AnUnreadableFileIsARecorderFailure) {
    TempFolder dir("capture");
    {
        std::ofstream out(dir.file("garbage.wav"), std::ios::binary);
        out << "RIFF this is not audio at all";
    }
    std::vector<uint8_t> memory(1600);
    // One path fails because nothing is there, the other because the content cannot be decoded.
    // Both end as the general error 1, hence 0x80A50001.
    for (const std::string& path : {dir.file("missing.wav"), dir.file("garbage.wav")}) {
        WaveInRecorder recorder(WaveInSource::file(path));
        const HResult result = recorder.OpenAndStart(8000, memory.data(), 1600, 1600, 1, 16);
        EXPECT_EQ(result.code(), 0x80A50001u) << path;
        EXPECT_FALSE(recorder.isOpen());
    }
}

TEST(WaveInFile, RefusesBadArguments) {
    TempFolder dir("capture");
    writeWav(dir.file("clip.wav"), 8000, 1, ramp(100));
    std::vector<uint8_t> memory(1600);
    struct Case {
        uint32_t bufferBytes;
        uint16_t channels;
        uint16_t bits;
        uint32_t expected;
    };
    // The zero buffer size is refused by the recorder itself with error 11 (0x0B). The 24 bits and
    // the three channels are refused by the device with error 32 (0x20), before the file is
    // opened.
    for (const Case c : {Case{0, 1, 16, 0x80A5000Bu}, Case{1600, 1, 24, 0x80A50020u},
                         Case{1600, 3, 16, 0x80A50020u}}) {
        WaveInRecorder recorder(WaveInSource::file(dir.file("clip.wav")));
        EXPECT_EQ(
            recorder.OpenAndStart(8000, memory.data(), 1600, c.bufferBytes, c.channels, c.bits)
                .code(),
            c.expected);
        EXPECT_FALSE(recorder.isOpen());
    }
}

TEST(WaveInFile, NeverRecordsIntoTheRemainderOfTheMemory) {
    TempFolder dir("capture");
    writeWav(dir.file("clip.wav"), 8000, 1, ramp(8000));
    // Two buffers of 1000 bytes fit and 500 bytes remain. The file is much longer, so an untouched
    // remainder proves the limit comes from the buffers and not from the end of the audio.
    std::vector<uint8_t> memory(2500, 0xAB);
    WaveInRecorder recorder(WaveInSource::file(dir.file("clip.wav")));
    ASSERT_EQ(recorder.OpenAndStart(8000, memory.data(), 2500, 1000, 1, 16).code(), hr::Ok);
    int buffers = 0;
    EXPECT_EQ(collectAll(recorder, &buffers).size(), 1000u);
    EXPECT_EQ(buffers, 2);
    EXPECT_TRUE(
        std::all_of(memory.begin() + 2000, memory.end(), [](uint8_t b) { return b == 0xAB; }));
}

TEST(WaveInFile, PacedDeliveryFollowsTheClock) {
    TempFolder dir("capture");
    const auto pcm = ramp(2000);
    writeWav(dir.file("clip.wav"), 8000, 1, pcm);
    FakeClock stepping(5); // every reading advances 5 ms = 80 bytes at 8000 Hz
    ClockInstall install(stepping);
    std::vector<uint8_t> memory(4000);
    WaveInRecorder recorder(
        WaveInSource::file(dir.file("clip.wav"), WaveInSource::Pacing::RealTime));
    ASSERT_EQ(recorder.OpenAndStart(8000, memory.data(), 4000, 4000, 1, 16).code(), hr::Ok);
    // The 4000 bytes need 250 ms. The start takes one clock reading and each poll takes another,
    // so the buffer is full at the fiftieth poll.
    EXPECT_EQ(collectAll(recorder), pcm);
}

TEST(WaveInFile, CancelEndsTheWaitAndCloseReturnsTheOutstandingBuffer) {
    TempFolder dir("capture");
    writeWav(dir.file("clip.wav"), 8000, 1, ramp(2000));
    FakeClock frozen(0); // the paced recording never completes on its own
    ClockInstall install(frozen);
    std::vector<uint8_t> memory(4000);
    WaveInRecorder recorder(
        WaveInSource::file(dir.file("clip.wav"), WaveInSource::Pacing::RealTime));
    ASSERT_EQ(recorder.OpenAndStart(8000, memory.data(), 4000, 4000, 1, 16).code(), hr::Ok);
    std::atomic<int32_t> cancel{0};
    std::thread canceller([&] {
        // Gives the wait time to begin, so that the cancel normally arrives while NextBuffer is
        // polling.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        cancel.store(1);
    });
    uint8_t* data = nullptr;
    uint32_t bytes = 0;
    EXPECT_EQ(recorder.NextBuffer(data, bytes, &cancel).code(), hr::Abort);
    canceller.join();
    // An abort leaves the cleared outputs as they were, so no half-filled buffer is handed out.
    EXPECT_EQ(data, nullptr);
    // The frozen clock has delivered nothing, so stop has no partial buffer to return. The reset
    // inside the close gives the buffer back; otherwise this call would not return.
    EXPECT_EQ(recorder.StopAndClose().code(), hr::Ok);
    EXPECT_FALSE(recorder.isOpen());
}

// The microphone path, for real, through SDL's "disk" driver, which captures
// from a raw file at the device format in real time.
TEST(WaveInMicrophone, CapturesThroughSdl) {
    TempFolder dir("capture");
    const auto pcm = ramp(1600); // 0.2 s
    {
        std::ofstream out(dir.file("in.raw"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(pcm.data()),
                  static_cast<std::streamsize>(pcm.size() * 2));
    }
    // Has to be set before the recorder opens, since SDL chooses its driver when the audio
    // subsystem starts. The setting stays in the process after the test.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILEIN", dir.file("in.raw").c_str(), 1);
    std::vector<uint8_t> memory(4000);
    WaveInRecorder recorder;
    const HResult opened = recorder.OpenAndStart(8000, memory.data(), 4000, 2000, 1, 16);
    // Errors 2 and 6, no device or no driver, describe the machine and not the recorder. Other
    // errors fail the test.
    if (opened.code() == 0x80A50002u || opened.code() == 0x80A50006u) {
        GTEST_SKIP() << "no SDL capture device could be opened here";
    }
    ASSERT_EQ(opened.code(), hr::Ok);
    const auto got = collectAll(recorder);
    // The two buffers hold 2000 samples but the file only 1600, so the last 400 must be silence.
    ASSERT_EQ(got.size(), 2000u);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), got.begin()));
    EXPECT_TRUE(std::all_of(got.begin() + 1600, got.end(), [](int16_t s) { return s == 0; }));
    EXPECT_EQ(recorder.StopAndClose().code(), hr::Ok);
}

TEST(WaveInMicrophone, CancelStopsALiveRecording) {
    TempFolder dir("capture");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    std::ofstream(dir.file("empty.raw")).close(); // an empty input records silence
    setenv("SDL_DISKAUDIOFILEIN", dir.file("empty.raw").c_str(), 1);
    std::vector<uint8_t> memory(160000); // ten seconds
    WaveInRecorder recorder;
    const HResult opened = recorder.OpenAndStart(8000, memory.data(), 160000, 160000, 1, 16);
    if (opened.code() == 0x80A50002u || opened.code() == 0x80A50006u) {
        GTEST_SKIP() << "no SDL capture device could be opened here";
    }
    ASSERT_EQ(opened.code(), hr::Ok);
    // Already set before the wait, so the first attempt aborts and the test does not last the ten
    // seconds.
    std::atomic<int32_t> cancel{1};
    uint8_t* data = nullptr;
    uint32_t bytes = 0;
    EXPECT_EQ(recorder.NextBuffer(data, bytes, &cancel).code(), hr::Abort);
    // Closing while SDL is still capturing must stop the device and return the large buffer that
    // is only partly filled, or not filled at all.
    EXPECT_EQ(recorder.StopAndClose().code(), hr::Ok);
}

} // namespace
