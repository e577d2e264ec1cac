/*
 * Decodes a whole sound file when opened, mixes it to the asked channel count, resamples it and
 * keeps the result as 8 or 16 bit PCM in memory. After that the file is not touched again: start
 * and pump only copy from that memory to the sink, and m_delivered marks how far they have come.
 * Immediate pacing fills the sink's room inside start, while real-time pacing delivers from pump
 * what the clock says is due. Both end in one delivery loop, which turns to silence once the audio
 * runs out.
 */
#include "capture/WavFileAudioInput.h"

#include "platform/Clock.h"

#include <samplerate.h>
#include <sndfile.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

struct SndFileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndFilePtr = std::unique_ptr<SNDFILE, SndFileCloser>;

// Mono or stereo float frames from any channel layout: mono averages every
// channel, stereo keeps the first two (or doubles a mono file).
std::vector<float> remix(const std::vector<float>& in, int inChannels, int outChannels,
                         size_t frames) {
    // Needs at least one input channel and one or two output channels, with `in` holding at least
    // `frames` whole frames.
    std::vector<float> out(frames * static_cast<size_t>(outChannels));
    for (size_t f = 0; f < frames; ++f) {
        const float* src = &in[f * static_cast<size_t>(inChannels)];
        if (outChannels == 1) {
            float sum = 0.0f;
            for (int c = 0; c < inChannels; ++c) {
                sum += src[c];
            }
            // The average, not the sum, keeps the level in range: channels at 0.8 and 0.6 give
            // 0.7, where a sum would clip.
            out[f] = sum / static_cast<float>(inChannels);
        } else {
            out[f * 2] = src[0];
            out[f * 2 + 1] = inChannels > 1 ? src[1] : src[0];
        }
    }
    return out;
}

} // namespace

WavFileAudioInput::WavFileAudioInput(std::string path, WaveInSource::Pacing pacing)
    : m_path(std::move(path)), m_pacing(pacing) {}

bool WavFileAudioInput::Probe(const std::string& path, std::string& why) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        why = errno == ENOENT ? "does not exist" : std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    // stat follows links, so a link to a regular file passes. A named pipe is refused here, before
    // an open that could block on it.
    if (!S_ISREG(st.st_mode)) {
        why = "is not a file";
        return false;
    }
    SF_INFO info{};
    SndFilePtr file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) {
        why = st.st_size == 0 ? "is not readable audio: the file is empty"
                              : std::string("is not readable audio: ") + sf_strerror(nullptr);
        // With no handle to ask, a null argument fetches the error of the failed open.
        return false;
    }
    if (info.channels < 1 || info.samplerate < 1 || info.frames <= 0) {
        why = "is not readable audio: it holds no sound";
        return false;
    }
    return true;
}

uint32_t WavFileAudioInput::open(const WaveFormat& format, WaveInDevice::Sink& sink) {
    SF_INFO info{};
    SndFilePtr file(sf_open(m_path.c_str(), SFM_READ, &info));
    if (!file || info.channels < 1 || info.samplerate < 1) {
        return wavein::Error;
    }
    // Widened before multiplying; a 44100 Hz file is cut at 2,646,000 frames.
    const sf_count_t cap = static_cast<sf_count_t>(info.samplerate) * MaxSeconds;
    const sf_count_t wanted = std::min<sf_count_t>(info.frames, cap);
    std::vector<float> raw(static_cast<size_t>(wanted) * static_cast<size_t>(info.channels));
    // Counts frames, not single samples. A truncated file can yield fewer than wanted, so only
    // `got` frames are used from here on.
    const sf_count_t got = wanted > 0 ? sf_readf_float(file.get(), raw.data(), wanted) : 0;
    if (got < 0 || sf_error(file.get()) != SF_ERR_NO_ERROR) {
        return wavein::Error;
    }
    const size_t frames = static_cast<size_t>(got);
    std::vector<float> samples = remix(raw, info.channels, format.channels, frames);
    size_t outFrames = frames;

    if (static_cast<uint32_t>(info.samplerate) != format.samplesPerSec && frames > 0) {
        const double ratio =
            static_cast<double>(format.samplesPerSec) / static_cast<double>(info.samplerate);
        // One spare frame on top of the rounded-up length: 16000 frames at ratio 0.5 get room for
        // 8001. The converter reports how many it really made, and the buffer is trimmed to that.
        outFrames = static_cast<size_t>(std::ceil(static_cast<double>(frames) * ratio)) + 1;
        std::vector<float> resampled(outFrames * format.channels);
        SRC_DATA data{};
        data.data_in = samples.data();
        data.input_frames = static_cast<long>(frames);
        data.data_out = resampled.data();
        data.output_frames = static_cast<long>(outFrames);
        data.src_ratio = ratio;
        if (src_simple(&data, SRC_SINC_MEDIUM_QUALITY, format.channels) != 0) {
            return wavein::Error;
        }
        outFrames = static_cast<size_t>(data.output_frames_gen);
        resampled.resize(outFrames * format.channels);
        samples = std::move(resampled);
    }

    const size_t count = outFrames * format.channels;
    if (format.bitsPerSample == 16) {
        m_pcm.resize(count * 2);
        for (size_t i = 0; i < count; ++i) {
            // The resampling filter can overshoot full scale, and an unclamped value would not fit
            // the 16-bit sample.
            const float v = std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f;
            const auto s = static_cast<int16_t>(std::lround(v));
            std::memcpy(&m_pcm[i * 2], &s, 2);
        }
    } else {
        m_pcm.resize(count);
        for (size_t i = 0; i < count; ++i) {
            const float v = std::clamp(samples[i], -1.0f, 1.0f) * 127.0f;
            // 8-bit PCM is unsigned around 128: -1.0 becomes 1, 0.0 becomes 128 and 1.0 becomes
            // 255.
            m_pcm[i] = static_cast<uint8_t>(128 + std::lround(v));
        }
    }
    m_format = format;
    m_sink = &sink;
    m_delivered = 0;
    return wavein::NoError;
}

uint32_t WavFileAudioInput::start() {
    if (m_sink == nullptr) {
        return wavein::InvalidHandle;
    }
    m_running = true;
    m_startTick = Clock::current().tickCount();
    if (m_pacing == WaveInSource::Pacing::Immediate) {
        // The room is measured once, so with this pacing buffers must be queued before the start;
        // pump adds nothing later.
        deliverUpTo(m_sink->room());
    }
    return wavein::NoError;
}

uint32_t WavFileAudioInput::stop() {
    m_running = false;
    return wavein::NoError;
}

void WavFileAudioInput::close() {
    m_running = false;
    m_sink = nullptr;
    m_pcm.clear();
}

void WavFileAudioInput::pump() {
    if (!m_running || m_pacing != WaveInSource::Pacing::RealTime) {
        return;
    }
    // The 32-bit subtraction survives a wrap of the tick counter: from 0xFFFFFFF0 to 0x10 is 32
    // ms.
    const uint64_t elapsed = static_cast<uint32_t>(Clock::current().tickCount() - m_startTick);
    uint64_t due = elapsed * m_format.avgBytesPerSec / 1000u;
    // Only whole frames are due: 30 ms at 22050 bytes per second is 661 bytes, cut to 660 for
    // 2-byte frames. The device has checked the format, so blockAlign is not zero.
    due -= due % m_format.blockAlign;
    if (due > m_delivered) {
        deliverUpTo(static_cast<size_t>(due - m_delivered));
    }
}

void WavFileAudioInput::deliverUpTo(size_t count) {
    while (count > 0) {
        size_t taken = 0;
        if (m_delivered < m_pcm.size()) {
            const size_t n = std::min(count, m_pcm.size() - m_delivered);
            taken = m_sink->deliver(m_pcm.data() + m_delivered, n);
        } else {
            const uint8_t silence = m_format.bitsPerSample == 8 ? 0x80 : 0x00;
            // Silence goes out in pieces of at most 4096 bytes, which bounds the allocation; the
            // loop sends the rest.
            const std::vector<uint8_t> quiet(std::min<size_t>(count, 4096), silence);
            taken = m_sink->deliver(quiet.data(), quiet.size());
        }
        if (taken == 0) {
            return; // every queued buffer is full
        }
        // Counts what the sink took, not what was offered, so the next call resumes at the first
        // byte not yet taken.
        m_delivered += taken;
        count -= taken;
    }
}
