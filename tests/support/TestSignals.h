#pragma once
// Test support: the signals the tests and benchmarks share besides music (see
// TestMusic.h), and the engine's signature of a recording.

#include <cstdint>
#include <vector>

namespace testsignal {

// A tone rising from 200 Hz by 300 Hz every second: a sound in no track of
// any generated catalogue.
std::vector<int16_t> sweep(double seconds, int rate = 8000);

// The signature the engine writes for mono 16-bit PCM at `rate` Hz, through its
// public interface as the client signs a recording; empty when the engine
// refuses the input.
std::vector<uint8_t> sign(const std::vector<int16_t>& pcm, int rate = 8000);

} // namespace testsignal
