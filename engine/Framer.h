#pragma once

#include "engine/FixedTransform.h"
#include "engine/PeakPicker.h"

#include <stdint.h>

namespace vxprint {

// Cuts the working-rate stream into 1024-sample frames every 64 samples,
// turns each into a log-energy spectrum and hands it to the peak picker.
// Frame t covers working-rate samples 64 t .. 64 t + 1023. Keeps the last 64
// spectra so that the peak picker can look at a frame again 45 frames later.
class Framer {
public:
    static constexpr int kRingSize = 1024;
    static constexpr int kHop = 64;
    static constexpr int kSpectrumRing = 64;
    static constexpr int kBins = FixedTransform::kBins;

    void init(PeakPicker* peaks);
    void push(int32_t sample);
    // The same as push() for each of count samples in turn, a hop at a time.
    void pushSamples(const int16_t* samples, int32_t count);
    // Stores a finished spectrum as the next frame and hands it to the peak
    // picker; push() ends here for every frame. Tests drive the peak picker
    // with synthetic spectrograms through it.
    void pushSpectrum(const uint16_t* values);
#if VXPRINT_PEAK_PICKER_AVX2
    // The same, with the peak picker's step for AVX2; only where the
    // processor has it.
    void pushSpectrumAvx2(const uint16_t* values);
#endif

    int32_t sampleCount() const {
        return sampleCount_;
    }
    int32_t spectrumCount() const {
        return spectrumCount_;
    }
    // Spectrum t, valid for the 64 newest spectra.
    const uint16_t* spectrum(int32_t t) const {
        return spectra_[t & (kSpectrumRing - 1)];
    }
    // Working-rate sample i, valid for the 1024 newest samples.
    int32_t recentSample(int32_t i) const {
        return sampleRing_[i & (kRingSize - 1)];
    }

private:
    void frameDone();
    void handOff();

    PeakPicker* peaks_;
    int32_t sampleRing_[kRingSize];
    int32_t sampleCount_;
    uint16_t spectra_[kSpectrumRing][kBins];
    int32_t spectrumCount_;
    int32_t frame_[FixedTransform::kFrameSize]; // the windowed frame
};

} // namespace vxprint
