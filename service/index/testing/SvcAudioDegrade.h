// Test support: the ways a recording differs from the reference: noise at a
// chosen signal-to-noise ratio, another sound mixed in, an excerpt cut out,
// and a phone recording a loudspeaker across a room.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace SvcAudioDegrade {

enum class Noise { White, Pink };

// `count` samples from `start` (clipped to the input).
std::vector<int16_t> excerpt(const std::vector<int16_t>& audio, size_t start, size_t count);

// Adds noise whose power is `snrDb` below the signal's (measured over the
// whole input); the result is clipped to 16 bits. Pink noise is SvcPinkNoise's.
std::vector<int16_t> withNoise(const std::vector<int16_t>& audio, double snrDb, Noise colour,
                               uint32_t seed);

// The mean power of `audio` in the band the engine analyses (its first
// band's lowest bin up to its last band's end: 250 to 3500 Hz), where
// another sound mixed in competes with it for landmarks.
double bandPower(const std::vector<int16_t>& audio);

// Adds `other` (repeated or cut to length) scaled so that its power in the
// engine's band (bandPower(), over the stretch mixed in) is `relativeDb`
// against the signal's (negative: quieter).
std::vector<int16_t> mixedWith(const std::vector<int16_t>& audio, const std::vector<int16_t>& other,
                               double relativeDb);

// What a phone hears of music played by a loudspeaker in a room: the
// loudspeaker's band (a small speaker: little below 200 Hz, falling above
// 3 kHz), the room (an impulse response generated from `seed`: the direct
// sound, a few early reflections and a reverberant tail of 0.3 to 0.9 s),
// the microphone's self-noise (white, about 35 dB below the music) and the
// phone's automatic gain (quick to lower, slow to raise the level).
std::vector<int16_t> phoneInRoom(const std::vector<int16_t>& audio, uint32_t seed);

// A room's impulse response at 8000 Hz from `seed`, direct sound first, of
// `decaySeconds` reverberation time (60 dB of decay).
std::vector<double> roomImpulse(uint32_t seed, double decaySeconds);

// In-place radix-2 transform of `a` (its size a power of two); `inverse`
// also divides by the size.
void fft(std::vector<std::complex<double>>& a, bool inverse);

} // namespace SvcAudioDegrade
