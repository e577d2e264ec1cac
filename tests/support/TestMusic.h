// Test support: the one music generator of the tests and the benchmarks.
// Every seed gives a different piece: its own tempo, key, mode and timbres; a
// melody, a bass line, chords and percussion, built from a few phrases that
// recur as songs repeat their sections. The same seed always gives the same
// samples, so the accuracy figures of the matcher can be compared run to run.
#pragma once

#include <cstdint>
#include <vector>

namespace TestMusic {

// `seconds` of mono 16-bit PCM at `rate` Hz, peaking near -3 dBFS.
std::vector<int16_t> piece(uint32_t seed, double seconds, int rate = 8000);

} // namespace TestMusic
