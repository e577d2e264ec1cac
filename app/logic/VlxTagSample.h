#pragma once
// The recording half of a tag: records the sample from the configured audio
// source into one buffer and condenses it into a signature with the engine.
// It owns the recording buffer, the engine context and the signature for the
// length of one tag; the tag's result code says what went wrong:
//   0x8007000E   no memory for the buffer or the signature
//   0x80070006   the engine gave no context
//   0x80A5xxxx   the wave-input device failed
//   0x8258A00n   the engine answered -n
//   0x80004004   the cancel flag was set at a check or during the recording

#include "platform/HResult.h"
#include "capture/WaveInSource.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct VellixContext;

class VlxTagSample {
public:
    VlxTagSample() = default;
    ~VlxTagSample();
    VlxTagSample(const VlxTagSample&) = delete;
    VlxTagSample& operator=(const VlxTagSample&) = delete;

    // Records recordSeconds at sampleRate as one device buffer and builds the
    // signature. `onStarted` runs once the recorder was started (also when
    // starting failed); `cancel` is checked between the steps and while waiting.
    HResult Record(const WaveInSource& source, uint32_t sampleRate, uint32_t recordSeconds,
                   const std::atomic<int32_t>& cancel, const std::function<void()>& onStarted);

    const std::vector<uint8_t>& Signature() const { return m_signature; }
    uint32_t SignatureSize() const { return static_cast<uint32_t>(m_signature.size()); }
    // Samples handed to the engine, for the record.
    uint64_t SamplesFed() const { return m_samplesFed; }

    // Frees the signature, the recording buffer and the engine context.
    void Release();

private:
    std::unique_ptr<uint8_t[]> m_buffer;
    VellixContext* m_engine = nullptr;
    std::vector<uint8_t> m_signature;
    uint64_t m_samplesFed = 0;
};
