// Pink noise added to a track's transform instead of to its samples, for the
// reference analysis's noisy copies of the track.
//
// A noisy copy asks which of the track's peaks still stand out when a room's
// noise is heard with it. Adding the noise to the samples costs a second run
// of the window and the transform over the whole track; but the transform is
// linear, so the noisy copy's bins are the track's bins plus the noise's,
// scaled to the level wanted. The noise's bins come from the same window and
// transform, run once per process over a few seconds of pink noise
// (SvcPinkNoise). Only the logarithm and the peak search are left to do per
// copy.
//
// The noise of a frame is the sum of two such tables of coprime lengths, each
// at half the power: a table that simply repeated would give every track the
// same noise peaks again every few seconds; the sum repeats only after hours.
// Further noises (variants) come from the same tables, each read from other
// places, so that several copies of a track need no more memory: in variant v
// table k's frame t is its frame t + v kVariantShift[k]. Two variants share
// no table's frame at the same time, and one is the other shifted by hours.
//
// Threads: forSeed() may be called from any thread; a table is read-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/TransformKernels.h"

class SvcSpectralNoise {
public:
    // Frames in the two tables (one every 64 samples): 16.4 and 16.3 seconds
    // of noise; together they repeat after 9.3 hours.
    static constexpr size_t kFrames[2] = {2048, 2039};
    // A table's noise: SvcPinkNoise::generate of tableSeed(seed, k) times this
    // RMS, rounded to samples; far above the transform's rounding, its peaks
    // far below 16 bits.
    static constexpr double kTableRms = 2048;
    // Shifts of the variants, coprime to the table lengths (so no variant
    // below 2039 meets another's frames) and far apart for the first few.
    static constexpr size_t kVariantShift[2] = {701, 331};

    // The tables of the seed's noise, made on first use and kept (8.4 MB a
    // seed: each bin in 16 bits, in units of a 32767th of its largest value
    // in either table); null if they cannot be made (out of memory).
    static std::shared_ptr<const SvcSpectralNoise> forSeed(uint32_t seed);

    // The seed of table 0 or 1 of a seed's noise.
    static uint32_t tableSeed(uint32_t seed, int table);

    // The factor on each table's noise that makes the two together noise of
    // mean power `noisePower` (in squared 16-bit sample units).
    static float scaleFor(double noisePower);

    // out = music + scale x (the two tables' frames of frame `frame` in
    // `variant`), bin by bin, in single precision: what the transform
    // of the frame's samples with that noise added gives, but for rounding.
    void addTo(const vxprint::SplitBins& music, uint64_t frame, uint32_t variant, float scale,
               vxprint::SplitBins& out) const;
    // The engine's log energies of that sum (SvcLogSpectrum::of).
    void logSpectrum(const vxprint::SplitBins& music, uint64_t frame, uint32_t variant, float scale,
                     uint16_t* out) const;

    // A split transform's four arrays, as vxprint::SplitBins holds them, of
    // another type: the tables' bins, and the unit of each.
    template <typename T> struct Split {
        static constexpr int kSize = vxprint::SplitBins::kHalf + 1;
        T lowRe[kSize], lowIm[kSize], highRe[kSize], highIm[kSize];
    };

private:
    const Split<int16_t>& tableFrame(int k, uint64_t frame, uint32_t variant) const {
        return m_frames[k][(frame + uint64_t{variant} * kVariantShift[k]) % kFrames[k]];
    }

    std::vector<Split<int16_t>> m_frames[2];
    Split<float> m_unit;
};
