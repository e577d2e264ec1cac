/*
 * Turns one recording into a signature: Record allocates a buffer for the whole sample, opens the
 * engine, feeds it what the recorder delivers, then freezes and flushes the engine into
 * m_signature. One result is carried through the later steps, which go on only while it is Ok,
 * with the cancel flag looked at in between. After a success only the signature is left; after a
 * failure it is empty, and whatever remains of buffer and engine stays until Release, which the
 * next Record or the destructor calls.
 */
#include "logic/VlxTagSample.h"

#include "capture/WaveInRecorder.h"
#include "vxprint.h"

#include <new>

namespace {
bool isSet(const std::atomic<int32_t>& flag) {
    return flag.load() == 1;
}
} // namespace

VlxTagSample::~VlxTagSample() {
    Release();
}

void VlxTagSample::Release() {
    m_signature.clear();
    m_signature.shrink_to_fit();
    m_buffer.reset();
    if (m_engine != nullptr) {
        VELLIX_destroy(m_engine);
        m_engine = nullptr;
    }
}

HResult VlxTagSample::Record(const WaveInSource& source, uint32_t sampleRate,
                             uint32_t recordSeconds, const std::atomic<int32_t>& cancel,
                             const std::function<void()>& onStarted) {
    Release();
    m_samplesFed = 0;
    if (isSet(cancel)) {
        return hr::Abort;
    }
    // The mask keeps the count below 2^28, so doubling it for 16-bit samples fits in 32 bits and
    // the cast to int32_t stays positive. 8 seconds at 8000 Hz give 64000 samples and 128000
    // bytes.
    const uint32_t samples = (recordSeconds * sampleRate) & 0x0FFFFFFFu;
    const uint32_t bytes = samples * 2;
    m_buffer.reset(new (std::nothrow) uint8_t[bytes == 0 ? 1 : bytes]);
    if (!m_buffer) {
        return hr::OutOfMemory;
    }
    if (isSet(cancel)) {
        return hr::Abort;
    }
    m_engine = VELLIX_init(static_cast<int32_t>(sampleRate), static_cast<int32_t>(samples));
    if (m_engine == nullptr) {
        return hr::InvalidHandle;
    }

    HResult result = hr::Ok;
    {
        // The recorder works on m_buffer, so its scope ends before the code below frees that
        // buffer.
        WaveInRecorder recorder(source);
        result = recorder.OpenAndStart(sampleRate, m_buffer.get(), bytes, bytes, 1, 16);
        const bool started = result == hr::Ok;
        if (onStarted) {
            onStarted();
        }
        if (started && isSet(cancel)) {
            result = hr::Abort;
        }
        while (started && result == hr::Ok) {
            uint8_t* data = nullptr;
            uint32_t recorded = 0;
            result = recorder.NextBuffer(data, recorded, &cancel, WaveInRecorder::Yield::Yes);
            // Ok without data is the normal end of the recording: the result stays Ok and the
            // signature is built.
            if (result != hr::Ok || data == nullptr) {
                break;
            }
            const int32_t count = static_cast<int32_t>(recorded / 2);
            const int32_t flowed =
                VELLIX_flow(m_engine, reinterpret_cast<const int16_t*>(data), count);
            if (flowed < 0) {
                // The engine reports errors as negative numbers; -3 is handed on as 3 and becomes
                // 0x8258A003.
                result = hr::fromEngine(-flowed);
                break;
            }
            m_samplesFed += static_cast<uint64_t>(count);
            if (isSet(cancel)) {
                result = hr::Abort;
            }
        }
        // A failure while recording outranks one of stopping.
        const HResult closed = recorder.StopAndClose();
        if (result == hr::Ok) {
            result = closed;
        }
    }
    if (result == hr::Ok && isSet(cancel)) {
        result = hr::Abort;
    }
    if (result == hr::Ok) {
        // Freeze answers the signature's size in bytes, so the vector can be sized before the
        // flush writes into it.
        const int32_t size = VELLIX_freeze(m_engine);
        if (size < 0) {
            result = hr::fromEngine(-size);
        } else {
            try {
                m_signature.resize(static_cast<size_t>(size));
            } catch (const std::bad_alloc&) {
                result = hr::OutOfMemory;
            }
            if (result == hr::Ok) {
                const int32_t flushed = VELLIX_flushTo(m_engine, m_signature.data(), size);
                if (flushed < 0) {
                    result = hr::fromEngine(-flushed);
                }
            }
        }
    }
    if (result == hr::Ok && isSet(cancel)) {
        result = hr::Abort;
    }
    if (result == hr::Ok) {
        const int32_t destroyed = VELLIX_destroy(m_engine);
        // Cleared whatever destroy answered, or Release would destroy the same context again.
        m_engine = nullptr;
        if (destroyed < 0) {
            result = hr::fromEngine(-destroyed);
        }
        m_buffer.reset();
    }
    if (result != hr::Ok) {
        m_signature.clear();
    }
    return result;
}
