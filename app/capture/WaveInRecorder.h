#pragma once
// Records PCM into memory that the caller supplies. The caller hands over one
// block for the whole recording; the recorder cuts it into equal device
// buffers, queues them all before starting, and the caller collects the filled
// buffers in order with NextBuffer. Nothing is re-queued: the recording ends
// when the last buffer has been collected, so it lasts exactly
// totalBytes / (blockAlign * rate) seconds. A remainder of the memory smaller
// than one buffer is never recorded into.
//
// The caller keeps ownership of the memory and keeps it alive until
// StopAndClose has returned (the destructor also stops and closes). One thread
// uses a recorder; only the cancel flag comes from another thread.
//
// Results: 0; a wave-input error e as 0x80A50000 | e; 0x80004004 when the
// cancel flag ends a wait; 0x8007000E without memory for the buffer table.

#include "platform/HResult.h"
#include "capture/WaveInDevice.h"
#include "capture/WaveInSource.h"

#include <atomic>
#include <cstdint>
#include <memory>

class WaveInRecorder {
public:
    explicit WaveInRecorder(WaveInSource source = WaveInSource::microphone());
    ~WaveInRecorder();
    WaveInRecorder(const WaveInRecorder&) = delete;
    WaveInRecorder& operator=(const WaveInRecorder&) = delete;

    HResult OpenAndStart(uint32_t sampleRate, uint8_t* base, uint32_t totalBytes,
                         uint32_t bufferBytes, uint16_t channels, uint16_t bitsPerSample);

    // The next filled buffer in queue order; data stays null once every buffer
    // has been collected. Waits while the buffer is still being recorded,
    // checking `cancel` (set to 1 by another thread) on every attempt.
    enum class Yield { No, Yes };
    HResult NextBuffer(uint8_t*& data, uint32_t& bytesRecorded,
                       const std::atomic<int32_t>* cancel = nullptr, Yield yield = Yield::Yes);

    // Does nothing and answers 0 when no device is open.
    HResult StopAndClose();

    bool isOpen() const { return m_device != nullptr; }
    uint32_t headerCount() const { return m_headerCount; }

private:
    WaveInSource m_source;
    std::unique_ptr<WaveInDevice> m_device;
    std::unique_ptr<WaveHeader[]> m_headers;
    uint32_t m_headerCount = 0;
    uint32_t m_nextHeader = 0;
};
