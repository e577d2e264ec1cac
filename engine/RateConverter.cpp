#include "engine/RateConverter.h"

#include "engine/EngineTables.h"
#include "engine/Framer.h"

namespace vxprint {

RateConverter::Mode RateConverter::modeForRate(int32_t sampleRate) {
    switch (sampleRate) {
    case 8000:
        return kPass8000;
    case 11025:
        return kResample11025;
    case 44100:
        return kDecimate44100;
    default:
        return kUnsupported;
    }
}

void RateConverter::init(Mode mode, Framer* framer) {
    mode_ = mode;
    framer_ = framer;
    decimatorCount_ = 0;
    resamplerCount_ = 0;
    inputPosition_ = 0;
    outputPosition_ = 0;
    for (int32_t& v : decimatorRing_)
        v = 0;
    for (int32_t& v : resamplerRing_)
        v = 0;
}

void RateConverter::feed(const int16_t* samples, int32_t count) {
    if (count <= 0)
        return;
    switch (mode_) {
    case kPass8000:
        framer_->pushSamples(samples, count);
        break;
    case kResample11025:
        for (int32_t i = 0; i < count; ++i)
            resample(samples[i]);
        break;
    case kDecimate44100:
        for (int32_t i = 0; i < count; ++i)
            decimate(samples[i]);
        break;
    case kUnsupported:
        break;
    }
}

// 32-tap symmetric low-pass, one output for every fourth input (the first
// input included).
void RateConverter::decimate(int32_t x) {
    const int32_t n = decimatorCount_;
    decimatorRing_[n & 31] = x;
    decimatorRing_[(n & 31) + 32] = x;
    if ((n & 3) == 0) {
        // window[0] is the 32nd newest sample, window[31] the newest. The
        // inputs are 16-bit samples, so a pair sums in 32 bits.
        const int32_t* window = decimatorRing_ + ((n + 1) & 31);
        int64_t sum = 0;
#pragma GCC unroll 16
        for (int k = 0; k < kDecimatorTaps; ++k) {
            const int32_t pair = window[31 - k] + window[k];
            sum += static_cast<int64_t>(pair) * kDecimatorCoefficients[k];
        }
        resample(static_cast<int32_t>(sum >> 32));
    }
    decimatorCount_ = n + 1;
}

// Polyphase 8/11 resampler: the input clock advances by 8 per input and the
// output clock by 11 per output; each output uses the phase given by the
// difference of the clocks.
void RateConverter::resample(int32_t x) {
    const int32_t n = resamplerCount_;
    resamplerRing_[n & 63] = x;
    resamplerRing_[(n & 63) + 64] = x;
    // window[0] is the 36th newest input, window[35] the newest.
    const int32_t* window = resamplerRing_ + ((n - 35) & 63);
    const int32_t next = inputPosition_ + 8;
    while (outputPosition_ < next) {
        const int32_t p = outputPosition_ - inputPosition_;
        const int32_t* near = kResamplerCoefficients + kResamplerHalfTaps * p;
        const int32_t* far = kResamplerCoefficients + kResamplerHalfTaps * (7 - p);
        int64_t sum = 0;
#pragma GCC unroll 18
        for (int j = 0; j < kResamplerHalfTaps; ++j) {
            sum += static_cast<int64_t>(window[35 - j]) * near[j];
            sum += static_cast<int64_t>(window[j]) * far[j];
        }
        framer_->push(static_cast<int32_t>(sum >> 32));
        outputPosition_ += 11;
    }
    inputPosition_ = next;
    // Both clocks only matter through their difference; pull them back
    // together by a multiple of 88 before the input clock could overflow.
    constexpr int32_t kRewind = 88 * (1 << 23);
    if (inputPosition_ >= kRewind) {
        inputPosition_ -= kRewind;
        outputPosition_ -= kRewind;
    }
    resamplerCount_ = n + 1;
}

} // namespace vxprint
