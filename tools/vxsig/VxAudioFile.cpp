/*
 * Reads an audio file through libsndfile and hands it to a sink as mono 16-bit samples at a rate
 * the engine takes. open() checks the file, fills info_ with the rates and an upper estimate of
 * the sample count, and sets up a libsamplerate converter when the file's rate is not an engine
 * rate. read() needs a successful open() first; it mixes each block down to mono and goes through
 * the converter if there is one. It reads on from the file's current position, so one open()
 * serves one pass.
 */
#include "tools/vxsig/VxAudioFile.h"

#include <samplerate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr int kFallbackRate = 8000;
constexpr size_t kBlockFrames = 4096;

bool isEngineRate(int rate) {
    return rate == 8000 || rate == 11025 || rate == 44100;
}

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
struct ResamplerCloser {
    void operator()(SRC_STATE* state) const { src_delete(state); }
};

// Clamping comes before the cast because converting an out-of-range float to an integer is
// undefined. 0.5 gives 16384, while 1.0 scales to 32768 and is held at 32767.
int16_t toPcm16(float v) {
    const float scaled = std::nearbyint(v * 32768.0f);
    return static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

} // namespace

struct VxAudioFile::Handles {
    std::unique_ptr<SNDFILE, SndfileCloser> file;
    std::unique_ptr<SRC_STATE, ResamplerCloser> resampler;
};

VxAudioFile::VxAudioFile() : handles_(std::make_unique<Handles>()) {}
// Defined here because the unique_ptr can delete Handles only where that type is complete.
VxAudioFile::~VxAudioFile() = default;

bool VxAudioFile::open(const std::string& path, std::string& error) {
    SF_INFO sf{};
    handles_->file.reset(sf_open(path.c_str(), SFM_READ, &sf));
    if (!handles_->file) {
        // The library's own text says "File does not exist" for files that
        // exist but are no audio it knows, so the cause is told here.
        struct stat st {};
        // The tests run from the broadest cause to the narrowest, so the format is blamed only
        // once the path is known to be a readable regular file.
        if (::stat(path.c_str(), &st) != 0)
            error = "'" + path + "' does not exist";
        else if (!S_ISREG(st.st_mode))
            error = "'" + path + "' is not a file";
        else if (::access(path.c_str(), R_OK) != 0)
            error = "'" + path + "' cannot be read: permission denied";
        else
            error = "'" + path + "' is not readable audio (WAV, FLAC, OGG and the other formats "
                    "libsndfile reads)";
        return false;
    }
    // Both values are divisors later on, in the rate ratio and in the mono mix.
    if (sf.channels < 1 || sf.samplerate < 1) {
        error = "audio file '" + path + "' has no channels or no sample rate";
        return false;
    }
    // The engine counts samples in 32 bits.
    if (sf.frames < 0 || sf.frames > std::numeric_limits<int32_t>::max()) {
        error = "audio file '" + path + "' is too long to sign";
        return false;
    }
    path_ = path;
    info_.inputRate = sf.samplerate;
    info_.channels = sf.channels;
    info_.frames = sf.frames;
    if (isEngineRate(sf.samplerate)) {
        info_.engineRate = sf.samplerate;
        info_.maxSamples = sf.frames;
        return true;
    }
    // For example, 480000 frames at 48000 Hz give 80000 + 64 = 80064.
    info_.engineRate = kFallbackRate;
    // The converter may deliver a few samples more than the exact ratio.
    info_.maxSamples = sf.frames * kFallbackRate / sf.samplerate + 64;
    // Checked again because rates below 8000 Hz increase the count: a 4000 Hz file doubles it.
    if (info_.maxSamples > std::numeric_limits<int32_t>::max()) {
        error = "audio file '" + path + "' is too long to sign";
        return false;
    }
    int code = 0;
    // One channel is enough, since read() mixes down before converting.
    handles_->resampler.reset(src_new(SRC_SINC_MEDIUM_QUALITY, 1, &code));
    if (!handles_->resampler) {
        error = std::string("cannot set up the resampler: ") + src_strerror(code);
        return false;
    }
    return true;
}

bool VxAudioFile::read(const Sink& sink, std::string& error) {
    const size_t channels = static_cast<size_t>(info_.channels);
    std::vector<float> interleaved(kBlockFrames * channels);
    std::vector<float> mono(kBlockFrames);
    const double ratio = static_cast<double>(info_.engineRate) / info_.inputRate;
    std::vector<float> converted(static_cast<size_t>(kBlockFrames * ratio) + 64);
    // Serves both paths, so it takes the larger size; converted is the longer one when the rate
    // goes up.
    std::vector<int16_t> pcm(std::max(kBlockFrames, converted.size()));

    // The sink sees the shared pcm buffer, which the next call overwrites, so it must use or copy
    // the samples before returning. Empty blocks are not passed on.
    const auto deliver = [&](const float* samples, size_t count) {
        for (size_t i = 0; i < count; ++i)
            pcm[i] = toPcm16(samples[i]);
        if (count > 0)
            sink(pcm.data(), count);
    };

    bool end = false;
    while (!end) {
        const sf_count_t got = sf_readf_float(handles_->file.get(), interleaved.data(),
                                              static_cast<sf_count_t>(kBlockFrames));
        if (got < 0 || sf_error(handles_->file.get()) != SF_ERR_NO_ERROR) {
            error = "cannot read audio file '" + path_ + "': " + sf_strerror(handles_->file.get());
            return false;
        }
        const size_t frames = static_cast<size_t>(got);
        // A short block marks the end. A file of exactly 8192 frames needs a third read that
        // returns 0, and that empty block still goes on to drain the converter.
        end = frames < kBlockFrames;
        for (size_t f = 0; f < frames; ++f) {
            float sum = 0;
            for (size_t c = 0; c < channels; ++c)
                sum += interleaved[f * channels + c];
            mono[f] = sum / static_cast<float>(channels);
        }
        if (!handles_->resampler) {
            deliver(mono.data(), frames);
            continue;
        }
        // Feed the block; at the end keep draining until the converter is empty.
        SRC_DATA data{};
        data.data_in = mono.data();
        data.input_frames = static_cast<long>(frames);
        data.src_ratio = ratio;
        data.end_of_input = end ? 1 : 0;
        // The body must run at least once, as the last block may be empty while the converter
        // still holds samples. One call may take only part of the input, so the rest is offered
        // again.
        do {
            data.data_out = converted.data();
            data.output_frames = static_cast<long>(converted.size());
            const int code = src_process(handles_->resampler.get(), &data);
            if (code != 0) {
                error = std::string("cannot resample: ") + src_strerror(code);
                return false;
            }
            deliver(converted.data(), static_cast<size_t>(data.output_frames_gen));
            // Frames equal floats here because the data is mono.
            data.data_in += data.input_frames_used;
            data.input_frames -= data.input_frames_used;
        } while (data.input_frames > 0 || (end && data.output_frames_gen > 0));
    }
    return true;
}
