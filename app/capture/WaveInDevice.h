#pragma once
// The wave-input device: a queue of caller-owned buffers that an audio input
// fills in order. It keeps the waveIn model the recorder is written against:
// buffers are prepared and queued, the device is started, and a buffer that is
// still queued answers "still recording" (33) when the caller tries to take it
// back. Results are the small waveIn error numbers below, not HRESULTs; the
// recorder turns them into 0x80A5xxxx codes.
//
// One thread drives the device (open, queue, start, unprepare, stop, close);
// the audio input may deliver samples from its own thread.

#include "platform/ResultCodes.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace wavein {
inline constexpr uint32_t NoError = 0;
inline constexpr uint32_t Error = 1;         // the input failed (unreadable file, lost device)
inline constexpr uint32_t BadDeviceId = 2;   // no input device could be opened
inline constexpr uint32_t InvalidHandle = 5; // the device is not open
inline constexpr uint32_t NoDriver = 6;      // the audio system could not be started
inline constexpr uint32_t NoMemory = 7;
inline constexpr uint32_t InvalidParam = 11;
inline constexpr uint32_t BadFormat = 32;
inline constexpr uint32_t StillPlaying = 33; // the buffer is still being recorded into
inline constexpr uint32_t Unprepared = 34;

// Header flags.
inline constexpr uint32_t HeaderDone = 0x01;
inline constexpr uint32_t HeaderPrepared = 0x02;
inline constexpr uint32_t HeaderInQueue = 0x10;

// A wave-input error as the program's result code (facility 0xA5).
constexpr uint32_t toResult(uint32_t error) {
    return hr::fromWaveIn(error);
}
} // namespace wavein

struct WaveFormat {
    uint16_t formatTag = 1; // PCM
    uint16_t channels = 1;
    uint32_t samplesPerSec = 8000;
    uint32_t avgBytesPerSec = 16000;
    uint16_t blockAlign = 2;
    uint16_t bitsPerSample = 16;
};

struct WaveHeader {
    uint8_t* data = nullptr;
    uint32_t bufferLength = 0;
    uint32_t bytesRecorded = 0;
    uint32_t flags = 0;
};

class AudioInput;

class WaveInDevice {
public:
    // Receives recorded bytes from an audio input, possibly on the input's own thread.
    class Sink {
    public:
        virtual ~Sink() = default;
        // Copies as much as the queued buffers can hold; answers the bytes taken.
        virtual size_t deliver(const uint8_t* bytes, size_t count) = 0;
        // Bytes that the queued buffers can still take.
        virtual size_t room() const = 0;
    };

    WaveInDevice();
    ~WaveInDevice();
    WaveInDevice(const WaveInDevice&) = delete;
    WaveInDevice& operator=(const WaveInDevice&) = delete;

    // Opens the input at the given format; the device owns the input from here on.
    uint32_t open(std::unique_ptr<AudioInput> input, const WaveFormat& format);
    uint32_t prepareHeader(WaveHeader& header);
    uint32_t addBuffer(WaveHeader& header);
    uint32_t start();
    // StillPlaying while the buffer is queued; afterwards the header is unprepared.
    uint32_t unprepareHeader(WaveHeader& header);
    // Stops recording; the buffer being filled is returned with what it holds.
    uint32_t stop();
    // Stops and returns every queued buffer.
    uint32_t reset();
    // StillPlaying while buffers are queued.
    uint32_t close();

    bool isOpen() const { return m_input != nullptr; }

private:
    class QueueSink;

    std::unique_ptr<AudioInput> m_input;
    std::unique_ptr<QueueSink> m_sink;
};
