#pragma once
// A WAV (or any libsndfile-readable) file in place of the microphone. The file
// is decoded at open, mixed to the asked channel count and resampled to the
// asked rate; a file shorter than the recording is followed by silence. By
// default everything is delivered at start, so a ten-second recording takes no
// ten seconds; paced, it is delivered as the clock advances, like a live
// microphone. A file that cannot be read fails the open.

#include "capture/AudioInput.h"
#include "capture/WaveInSource.h"

#include <cstdint>
#include <string>
#include <vector>

class WavFileAudioInput final : public AudioInput {
public:
    // At most this much of the file is decoded: far more than any recording.
    static constexpr uint32_t MaxSeconds = 60;

    WavFileAudioInput(std::string path, WaveInSource::Pacing pacing);

    // Whether the file can stand in for the microphone: it exists and is
    // audio that holds at least one frame. False with the reason in `why`
    // ("does not exist", "is not readable audio: ...").
    static bool Probe(const std::string& path, std::string& why);

    uint32_t open(const WaveFormat& format, WaveInDevice::Sink& sink) override;
    uint32_t start() override;
    uint32_t stop() override;
    void close() override;
    void pump() override;

private:
    // Delivers up to `count` more bytes: file audio first, then silence.
    void deliverUpTo(size_t count);

    std::string m_path;
    WaveInSource::Pacing m_pacing;
    WaveFormat m_format;
    WaveInDevice::Sink* m_sink = nullptr;
    std::vector<uint8_t> m_pcm; // the whole file in the device's format
    size_t m_delivered = 0;     // bytes handed to the sink, silence included
    uint32_t m_startTick = 0;
    bool m_running = false;
};
