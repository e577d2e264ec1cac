// The engine's analysis of one stretch of 8000 Hz audio for several
// alignments of its two-second selection windows at once, as the reference
// side needs it.
//
// A pass that starts k frames later sees exactly the same spectra from its
// first frame on (a frame depends only on its own 1024 samples, and frames
// fall every 64 samples), so the spectra, which are most of the engine's
// work, are computed once. So is the peak search: a frame's peaks depend on
// the 45 frames on either side, so from its 45th frame on a later alignment
// finds the same peaks as the first, and only its first frames get a search
// of their own. Each alignment selects from its peaks at its own window
// boundaries and gets the landmarks that a separate engine pass over the
// samples from its start would put in its signature, in the same order (band
// by band, each by time), with times counted from the
// stretch's first frame.
//
// Noisy copies of the stretch (SvcSpectralNoise) are analysed the same way
// from the same transforms, each with its noise added to every frame's bins
// before the logarithm.
//
// Not for a client's recording: that is one pass through the engine's public
// interface (SvcFingerprinter::forQuery).
//
// Threads: run() keeps no state between calls and may run on several threads
// at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/HResult.h"
#include "service/index/SvcLandmark.h"

class SvcSpectralNoise;

// A copy of the stretch with noise added to its transform: the tables' noise
// of `variant` times `scale` (SvcSpectralNoise::scaleFor).
struct SvcNoisyCopy {
    const SvcSpectralNoise* noise = nullptr;
    uint32_t variant = 0;
    float scale = 0;
};

class SvcAlignedPasses {
public:
    // Analyses `count` samples for passes that start `startFrames[k]` frames
    // (of 64 samples) in; the starts must rise and the first must be 0.
    // `out[k]` gets the landmarks of pass k; a pass that starts at or after
    // the end gets none. Returns 0, hr::InvalidArg for starts that do
    // not rise from 0, or hr::OutOfMemory.
    [[nodiscard]] static HResult run(const int16_t* samples, size_t count,
                                     std::span<const uint32_t> startFrames,
                                     std::vector<SvcLandmarks>& out);
    // The same, and the passes again over each noisy copy: with K starts,
    // out[k] holds pass k over the samples as they are and out[(c + 1) K + k]
    // pass k over copy c. `firstFrame` is the stretch's place in the track,
    // which picks the noise of each frame.
    [[nodiscard]] static HResult run(const int16_t* samples, size_t count,
                                     std::span<const uint32_t> startFrames,
                                     std::span<const SvcNoisyCopy> noisy, uint64_t firstFrame,
                                     std::vector<SvcLandmarks>& out);

    // For tests of what callers do when memory runs out: while set, a pass
    // whose memory would take more than `bytes` is refused with
    // hr::OutOfMemory, as if the heap had no more; 0 lifts the limit. The
    // landmarks of the passes that run are unchanged.
    static void limitMemoryForTests(uint32_t bytes);
};
