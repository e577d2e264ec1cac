// The engine's log energies of a frame's transform (IntegerLog of each bin's
// energy), computed for the reference analysis with the same values in
// fewer instructions where the processor has AVX2 and FMA.
//
// The engine's logarithm is 512 times the index of the energy's highest bit
// plus a cubic in the 32 bits below it, all in integers. Here the energy is
// a float: its exponent is that bit's index, and the cubic (with the same
// coefficients, unrounded) runs on its mantissa in float arithmetic. The two
// differ by far less than a thousandth, so they round to the same whole
// number except where the cubic lies that close to one; those lanes (a few
// in a thousand) are computed again in integers. Elsewhere the engine's own
// kernel runs.
//
// Threads: any number at once.
#pragma once

#include <cstdint>

#include "engine/TransformKernels.h"

class SvcLogSpectrum {
public:
    // out[k] = IntegerLog::of(|X[k]|^2) for the 512 bins, in bin order: what
    // the engine's kernels give.
    static void of(const vxprint::SplitBins& bins, uint16_t* out);

    // The bins that landmarks depend on: the landmark builder keeps peaks
    // of bins 32 .. 447 (its bands), and the peak search reads ten bins
    // either side of a peak; widened to whole groups of eight.
    static constexpr int kFirstBandBin = 16, kLastBandBin = 463;
    // of() for those bins, 0 for the others, reading only their parts: the
    // lows from kFirstBandBin, the highs from 512 - kLastBandBin. The peaks
    // in the bands are those of of()'s spectrum.
    static void ofBand(const vxprint::SplitBins& bins, uint16_t* out);
};
