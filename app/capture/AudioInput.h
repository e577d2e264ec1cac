#pragma once
// Where a wave-input device gets its samples: the microphone through SDL, or a
// WAV file. An input delivers bytes in the device's format to the sink it was
// opened with, either from its own thread (push) or when the device pumps it
// (pull), and only between start and stop.

#include "capture/WaveInDevice.h"

#include <cstdint>

class AudioInput {
public:
    virtual ~AudioInput() = default;

    // A waveIn error number (wavein::...).
    virtual uint32_t open(const WaveFormat& format, WaveInDevice::Sink& sink) = 0;
    virtual uint32_t start() = 0;
    virtual uint32_t stop() = 0;
    virtual void close() = 0;
    // Called whenever the device is polled; pull inputs deliver what is due.
    virtual void pump() {}
};
