/*
 * Cuts the caller's memory into equal buffers, queues them all, starts the device and hands the
 * buffers back one by one. m_nextHeader is the position that the methods share: NextBuffer moves
 * it past each collected buffer, and StopAndClose releases the buffers from there on. A failure
 * after the device has opened also ends in StopAndClose, which leaves the recorder closed and
 * ready for another OpenAndStart.
 */
#include "capture/WaveInRecorder.h"

#include <chrono>
#include <new>
#include <thread>

WaveInRecorder::WaveInRecorder(WaveInSource source) : m_source(std::move(source)) {}

WaveInRecorder::~WaveInRecorder() {
    StopAndClose().ignore();
}

HResult WaveInRecorder::OpenAndStart(uint32_t sampleRate, uint8_t* base, uint32_t totalBytes,
                                     uint32_t bufferBytes, uint16_t channels,
                                     uint16_t bitsPerSample) {
    if (m_device) {
        return wavein::toResult(wavein::Error);
    }
    // A zero buffer size would leave nothing to divide the memory by.
    if (base == nullptr || bufferBytes == 0) {
        return wavein::toResult(wavein::InvalidParam);
    }
    WaveFormat format;
    format.formatTag = 1;
    format.channels = channels;
    format.samplesPerSec = sampleRate;
    format.bitsPerSample = bitsPerSample;
    format.blockAlign = static_cast<uint16_t>(static_cast<int>(channels) * bitsPerSample / 8);
    format.avgBytesPerSec = format.blockAlign * sampleRate;

    auto device = std::make_unique<WaveInDevice>();
    uint32_t error = device->open(m_source.createInput(), format);
    if (error != wavein::NoError) {
        return wavein::toResult(error);
    }
    // Set only after a successful open: failures above leave the recorder closed by themselves,
    // those below have to close it.
    m_device = std::move(device);

    // Rounds down: 2500 bytes in buffers of 1000 make two. With less than one buffer the count is
    // zero, and the first NextBuffer reports the end.
    m_headerCount = totalBytes / bufferBytes;
    m_nextHeader = 0;
    // The device queues pointers to these headers, so the array must neither move nor be freed
    // while any is queued.
    m_headers.reset(new (std::nothrow) WaveHeader[m_headerCount == 0 ? 1 : m_headerCount]());
    if (!m_headers) {
        m_headerCount = 0;
        StopAndClose().ignore();
        return hr::OutOfMemory;
    }
    // The first error ends the loop and also skips the start.
    for (uint32_t i = 0; i < m_headerCount && error == wavein::NoError; ++i) {
        WaveHeader& header = m_headers[i];
        header.data = base + static_cast<size_t>(i) * bufferBytes;
        header.bufferLength = bufferBytes;
        error = m_device->prepareHeader(header);
        if (error == wavein::NoError) {
            error = m_device->addBuffer(header);
        }
    }
    if (error == wavein::NoError) {
        error = m_device->start();
    }
    if (error != wavein::NoError) {
        StopAndClose().ignore(); // the first failure's code wins
        return wavein::toResult(error);
    }
    return hr::Ok;
}

HResult WaveInRecorder::NextBuffer(uint8_t*& data, uint32_t& bytesRecorded,
                                   const std::atomic<int32_t>* cancel, Yield yield) {
    data = nullptr;
    bytesRecorded = 0;
    // Ok with null data is the end signal; a closed recorder answers the same.
    if (!m_device || m_nextHeader >= m_headerCount) {
        return hr::Ok;
    }
    WaveHeader& header = m_headers[m_nextHeader];
    uint32_t error = wavein::NoError;
    for (;;) {
        error = m_device->unprepareHeader(header);
        // Looked at after the attempt but before its result, so a cancel wins even over a buffer
        // that is ready. That buffer does not count as collected, and closing releases it. Only
        // the value 1 cancels.
        if (cancel != nullptr && cancel->load() == 1) {
            return hr::Abort;
        }
        if (error != wavein::StillPlaying) {
            break;
        }
        if (yield == Yield::Yes) {
            // A short sleep rather than a bare yield: a ten-second recording
            // must not hold a processor busy, and a cancel still takes effect
            // within a millisecond.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (error != wavein::NoError) {
        return wavein::toResult(error);
    }
    data = header.data;
    bytesRecorded = header.bytesRecorded;
    // Moves on only after success, so a call after an abort or error asks for the same buffer
    // again.
    ++m_nextHeader;
    return hr::Ok;
}

HResult WaveInRecorder::StopAndClose() {
    if (!m_device) {
        return hr::Ok;
    }
    const uint32_t stopError = m_device->stop();
    // Stop returns at most the partly filled buffer. Without the reset, the loop below could wait
    // forever on the others.
    m_device->reset(); // returns the queued buffers
    uint32_t unprepareError = wavein::NoError;
    for (uint32_t i = m_nextHeader; i < m_headerCount; ++i) {
        uint32_t error = wavein::NoError;
        do {
            error = m_device->unprepareHeader(m_headers[i]);
        } while (error == wavein::StillPlaying);
        if (unprepareError == wavein::NoError) {
            unprepareError = error;
        }
    }
    // Freed only now that the reset has emptied the queue of pointers into the array.
    m_headers.reset();
    m_headerCount = 0;
    m_nextHeader = 0;
    const uint32_t closeError = m_device->close();
    m_device.reset(); // cleared in every case
    // The earliest failure is reported: stop, then unprepare, then close.
    if (stopError != wavein::NoError) {
        return wavein::toResult(stopError);
    }
    if (unprepareError != wavein::NoError) {
        return wavein::toResult(unprepareError);
    }
    return wavein::toResult(closeError);
}
