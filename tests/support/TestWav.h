#pragma once
// Test support: the one WAV writer of the tests and the benchmarks. 16-bit
// PCM, any rate and channel count, optionally with an INFO list of tags
// ("INAM" title, "IART" artist, ...), written as bytes the standard way (RIFF,
// fmt, LIST, data), so that no audio library stands between a test and the
// file it means to write.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testwav {

// Tags of the INFO list: four-character id and text.
using Tags = std::vector<std::pair<std::string, std::string>>;

// The whole file: interleaved samples of `channels` channels.
std::string bytes(const std::vector<int16_t>& samples, int rate, int channels = 1,
                  const Tags& tags = {});
// Writes mono (or interleaved) PCM as a WAV file; false when it could not be written.
bool write(const std::string& path, int rate, const std::vector<int16_t>& pcm,
           const Tags& tags = {}, int channels = 1);
// Adds white noise of the given peak level (deterministic for a seed).
std::vector<int16_t> withNoise(std::vector<int16_t> pcm, int level, uint32_t seed);

} // namespace testwav
