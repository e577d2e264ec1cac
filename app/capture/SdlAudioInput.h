#pragma once
// The default microphone through SDL's audio capture (PipeWire, PulseAudio,
// ALSA, whatever SDL finds). SDL converts from the device's native format to
// the one asked for, so the recorder always gets exactly its format. Samples
// arrive on SDL's audio thread and go straight into the queued buffers.

#include "capture/AudioInput.h"

#include <cstdint>

class SdlAudioInput final : public AudioInput {
public:
    SdlAudioInput() = default;
    ~SdlAudioInput() override;
    SdlAudioInput(const SdlAudioInput&) = delete;
    SdlAudioInput& operator=(const SdlAudioInput&) = delete;

    uint32_t open(const WaveFormat& format, WaveInDevice::Sink& sink) override;
    uint32_t start() override;
    uint32_t stop() override;
    void close() override;

private:
    static void callback(void* userdata, uint8_t* stream, int length);

    WaveInDevice::Sink* m_sink = nullptr;
    uint32_t m_device = 0; // SDL_AudioDeviceID; 0 when closed
    bool m_subsystemStarted = false;
};
