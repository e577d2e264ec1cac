#include "engine/Framer.h"

#include "engine/PeakPicker.h"

namespace vxprint {

void Framer::init(PeakPicker* peaks) {
    peaks_ = peaks;
    sampleCount_ = 0;
    spectrumCount_ = 0;
    for (int32_t& v : sampleRing_)
        v = 0;
    for (auto& spectrum : spectra_)
        for (uint16_t& v : spectrum)
            v = 0;
}

void Framer::push(int32_t sample) {
    sampleRing_[sampleCount_ & (kRingSize - 1)] = sample;
    ++sampleCount_;
    if ((sampleCount_ & (kHop - 1)) != 0 || sampleCount_ < kRingSize)
        return;
    frameDone();
}

void Framer::pushSamples(const int16_t* samples, int32_t count) {
    while (count > 0) {
        // Up to the end of the hop; a hop never wraps around the ring.
        const int32_t room = kHop - (sampleCount_ & (kHop - 1));
        const int32_t n = count < room ? count : room;
        int32_t* slot = sampleRing_ + (sampleCount_ & (kRingSize - 1));
        for (int32_t i = 0; i < n; ++i)
            slot[i] = samples[i];
        sampleCount_ += n;
        samples += n;
        count -= n;
        if ((sampleCount_ & (kHop - 1)) == 0 && sampleCount_ >= kRingSize)
            frameDone();
    }
}

// The frame is the 1024 newest samples, oldest first, read straight from the
// ring by the window.
void Framer::frameDone() {
    FixedTransform::spectrum(sampleRing_, static_cast<uint32_t>(sampleCount_), frame_, nullptr,
                             spectra_[spectrumCount_ & (kSpectrumRing - 1)]);
    handOff();
}

void Framer::pushSpectrum(const uint16_t* values) {
    uint16_t* slot = spectra_[spectrumCount_ & (kSpectrumRing - 1)];
    for (int k = 0; k < kBins; ++k)
        slot[k] = values[k];
    handOff();
}

#if VXPRINT_PEAK_PICKER_AVX2
void Framer::pushSpectrumAvx2(const uint16_t* values) {
    uint16_t* slot = spectra_[spectrumCount_ & (kSpectrumRing - 1)];
    for (int k = 0; k < kBins; ++k)
        slot[k] = values[k];
    peaks_->stepAvx2(*this);
    ++spectrumCount_;
}
#endif

// The spectrum count advances only after the peak picker has seen the frame.
void Framer::handOff() {
    peaks_->step(*this);
    ++spectrumCount_;
}

} // namespace vxprint
