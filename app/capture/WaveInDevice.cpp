/*
 * Keeps a queue of pointers to caller-owned buffers and lets an audio input fill them from front
 * to back. The device checks state and format and passes start, stop and pump on to the input,
 * while the sink copies the bytes and marks full buffers as done. The two meet in the header flags
 * and in the sink's mutex, since bytes may arrive on another thread. A caller opens the device,
 * prepares and adds buffers, starts, takes buffers back, and has to empty the queue, if need be
 * with reset, before close succeeds.
 */
#include "capture/WaveInDevice.h"

#include "capture/AudioInput.h"

#include <algorithm>
#include <cstring>

// The queue of buffers, shared with the input's delivering thread.
class WaveInDevice::QueueSink final : public WaveInDevice::Sink {
public:
    // One delivery may span buffers: 3000 bytes into two empty buffers of 2000 fill the first and
    // put 1000 into the second. When the queue runs out the answer is smaller than `count`, and
    // the input decides what becomes of the rest.
    size_t deliver(const uint8_t* bytes, size_t count) override {
        std::lock_guard lock(m_mutex);
        // Tested under the same lock as the copy, so once setRecording(false) has returned no
        // further byte reaches a buffer.
        if (!m_recording) {
            return 0;
        }
        size_t taken = 0;
        while (taken < count && !m_queue.empty()) {
            WaveHeader* header = m_queue.front();
            const size_t space = header->bufferLength - header->bytesRecorded;
            const size_t n = std::min(space, count - taken);
            std::memcpy(header->data + header->bytesRecorded, bytes + taken, n);
            header->bytesRecorded += static_cast<uint32_t>(n);
            taken += n;
            if (header->bytesRecorded == header->bufferLength) {
                finish(*header);
                m_queue.pop_front();
            }
        }
        return taken;
    }

    size_t room() const override {
        std::lock_guard lock(m_mutex);
        size_t total = 0;
        for (const WaveHeader* header : m_queue) {
            total += header->bufferLength - header->bytesRecorded;
        }
        return total;
    }

    void add(WaveHeader& header) {
        std::lock_guard lock(m_mutex);
        // The prepared flag is kept; only done and in-queue change.
        header.flags = (header.flags & ~wavein::HeaderDone) | wavein::HeaderInQueue;
        header.bytesRecorded = 0;
        m_queue.push_back(&header);
    }

    bool isQueued(const WaveHeader& header) const {
        // Taking the lock also makes the bytes and the count written by the delivering thread
        // visible to the caller who sees the flag cleared.
        std::lock_guard lock(m_mutex);
        return (header.flags & wavein::HeaderInQueue) != 0;
    }

    void setRecording(bool recording) {
        std::lock_guard lock(m_mutex);
        m_recording = recording;
    }

    // Stop hands back the partly filled buffer, as the device would.
    void returnPartial() {
        std::lock_guard lock(m_mutex);
        // A front buffer without any bytes stays queued, so after stop alone a close can still
        // answer StillPlaying.
        if (!m_queue.empty() && m_queue.front()->bytesRecorded > 0) {
            finish(*m_queue.front());
            m_queue.pop_front();
        }
    }

    void returnAll() {
        std::lock_guard lock(m_mutex);
        // Buffers that were never reached come back as done with zero bytes recorded.
        for (WaveHeader* header : m_queue) {
            finish(*header);
        }
        m_queue.clear();
    }

    bool empty() const {
        std::lock_guard lock(m_mutex);
        return m_queue.empty();
    }

private:
    static void finish(WaveHeader& header) {
        header.flags = (header.flags & ~wavein::HeaderInQueue) | wavein::HeaderDone;
    }

    mutable std::mutex m_mutex;
    std::deque<WaveHeader*> m_queue;
    bool m_recording = false;
};

WaveInDevice::WaveInDevice() : m_sink(std::make_unique<QueueSink>()) {}

WaveInDevice::~WaveInDevice() {
    if (m_input) {
        // This writes to the headers still queued, so they must be alive when the device is
        // destroyed.
        reset();
        m_input->close();
    }
}

uint32_t WaveInDevice::open(std::unique_ptr<AudioInput> input, const WaveFormat& format) {
    if (m_input) {
        return wavein::Error;
    }
    if (!input) {
        return wavein::BadDeviceId;
    }
    const bool bitsOk = format.bitsPerSample == 8 || format.bitsPerSample == 16;
    // The derived sizes must agree with the rest: 8000 Hz mono at 16 bits needs a blockAlign of 2
    // and 16000 bytes per second. Inputs rely on this, for instance when dividing by blockAlign.
    if (format.formatTag != 1 || format.channels < 1 || format.channels > 2 || !bitsOk ||
        format.samplesPerSec == 0 ||
        format.blockAlign != format.channels * format.bitsPerSample / 8 ||
        format.avgBytesPerSec != format.blockAlign * format.samplesPerSec) {
        return wavein::BadFormat;
    }
    const uint32_t error = input->open(format, *m_sink);
    if (error != wavein::NoError) {
        // The input is dropped and m_input stays empty, so another open can be tried.
        input->close();
        return error;
    }
    m_input = std::move(input);
    return wavein::NoError;
}

uint32_t WaveInDevice::prepareHeader(WaveHeader& header) {
    if (!m_input) {
        return wavein::InvalidHandle;
    }
    if (header.data == nullptr || header.bufferLength == 0) {
        return wavein::InvalidParam;
    }
    // Resetting the flags of a queued header would hide that the queue still points to it.
    if ((header.flags & wavein::HeaderInQueue) != 0) {
        return wavein::StillPlaying;
    }
    header.flags = wavein::HeaderPrepared;
    header.bytesRecorded = 0;
    return wavein::NoError;
}

uint32_t WaveInDevice::addBuffer(WaveHeader& header) {
    if (!m_input) {
        return wavein::InvalidHandle;
    }
    if ((header.flags & wavein::HeaderPrepared) == 0) {
        return wavein::Unprepared;
    }
    if ((header.flags & wavein::HeaderInQueue) != 0) {
        return wavein::StillPlaying;
    }
    m_sink->add(header);
    return wavein::NoError;
}

uint32_t WaveInDevice::start() {
    if (!m_input) {
        return wavein::InvalidHandle;
    }
    // Must come before the input starts: a file input may deliver everything inside start, and the
    // sink takes nothing while not recording.
    m_sink->setRecording(true);
    const uint32_t error = m_input->start();
    if (error != wavein::NoError) {
        m_sink->setRecording(false);
    }
    return error;
}

uint32_t WaveInDevice::unprepareHeader(WaveHeader& header) {
    if (!m_input) {
        return wavein::InvalidHandle;
    }
    // The device pumps its input only here, so a paced file advances only while the caller keeps
    // asking for a buffer.
    m_input->pump();
    if (m_sink->isQueued(header)) {
        return wavein::StillPlaying;
    }
    header.flags &= ~wavein::HeaderPrepared;
    return wavein::NoError;
}

uint32_t WaveInDevice::stop() {
    if (!m_input) {
        return wavein::InvalidHandle;
    }
    // Stop the input first so that no delivery races the hand-back.
    const uint32_t error = m_input->stop();
    m_sink->setRecording(false);
    m_sink->returnPartial();
    return error;
}

uint32_t WaveInDevice::reset() {
    if (!m_input) {
        return wavein::InvalidHandle;
    }
    const uint32_t error = m_input->stop();
    m_sink->setRecording(false);
    // Runs even if the input failed to stop, so the caller gets the buffers back in either case.
    m_sink->returnAll();
    return error;
}

uint32_t WaveInDevice::close() {
    if (!m_input) {
        return wavein::InvalidHandle;
    }
    if (!m_sink->empty()) {
        return wavein::StillPlaying;
    }
    m_input->close();
    m_input.reset();
    return wavein::NoError;
}
