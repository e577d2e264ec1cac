// Pink noise (power falling 3 dB per octave, as room and street noise
// roughly does), reproducible from a seed. The fingerprinter adds its
// transform to copies of each reference (SvcSpectralNoise) to learn which
// peaks survive noise; the tests and benchmarks add it to queries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class SvcPinkNoise {
public:
    // `count` samples of noise with a mean power of 1.
    static std::vector<float> generate(size_t count, uint32_t seed);

    // The mean of the squared samples; 0 for none.
    static double meanPower(const int16_t* audio, size_t count);

    // Returns `audio` with noise `snrDb` below its mean power, clipped to 16 bits.
    static std::vector<int16_t> addTo(const int16_t* audio, size_t count, double snrDb,
                                      uint32_t seed);
};
