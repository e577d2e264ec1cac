// Test support: whether two stretches of audio hold the same recorded sound,
// judged from the waveforms, apart from the fingerprints. Two pieces of one
// soundtrack may share a recording (a loop, an intro, a sampled phrase) for a
// few seconds; the matcher finds it as it finds any recording, and the
// accuracy benchmark says how many of its false positives are such answers.
//
// The test is the phase correlation of the two (the cross-spectrum with its
// magnitudes set to one, 100 to 3800 Hz, back in time): the same recording
// gives a sharp peak at its lag, even mixed with other sound, while music
// that merely resembles it (one key, one tempo, one instrument) gives none,
// because independent recordings' phases are unrelated. The peak is measured
// in standard deviations of the correlation over the lags searched: for
// unrelated audio the largest of those lags' values, about 3.5 to 4.5.
// What it shows is sound identical to the sample, not a whole passage: two
// pieces built of the same sampled notes or drum hits at one tempo give
// peaks of 6 to 9 wherever those line up, as does generated music against
// itself at another place where its phrases recur.
#pragma once

#include <cstdint>
#include <vector>

namespace SvcSharedRecording {

// A peak this high is the same recording. (Unrelated real music at 8000 Hz,
// ten-second clips: 3.1 to 5.7 over several hundred pairs; the shared
// stretches of one soundtrack's pieces: 7 to 30.)
inline constexpr double kSharedPeak = 6.5;
// Lags searched either side of the place given.
inline constexpr double kSearchSeconds = 0.25;

struct Link {
    double peak = 0;       // in standard deviations over the lags searched
    double lagSeconds = 0; // where, relative to the place given
};

// `clip` (8000 Hz mono) against `track` from `offsetSeconds` on, the track
// read `speed` times as fast as the clip plays (1: at the same speed).
Link compare(const std::vector<int16_t>& clip, const std::vector<int16_t>& track,
             double offsetSeconds, double speed = 1.0);

inline bool shared(const Link& link) {
    return link.peak >= kSharedPeak;
}

} // namespace SvcSharedRecording
