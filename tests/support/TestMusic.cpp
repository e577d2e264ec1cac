/*
 * Synthesises a piece of music from random numbers drawn in a fixed order from one seeded
 * generator. piece picks the scale, tempo, timbres and four phrases, then strings randomly chosen
 * phrases together until the time is filled. addNote and addDrum add their samples into one shared
 * float buffer, so voices and release tails overlap freely. Only at the end is the buffer scaled
 * to its loudest sample and rounded to 16 bits. Adding, removing or reordering a random draw
 * changes every later choice for the same seed.
 */
#include "tests/support/TestMusic.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

namespace TestMusic {

namespace {

constexpr double kPi = 3.14159265358979323846;
// 4096 entries for one period; addNote indexes them with the top 12 bits of a 32-bit phase.
constexpr int kTableBits = 12;
constexpr uint32_t kTableSize = 1u << kTableBits;

const std::array<float, kTableSize>& sineTable() {
    static const std::array<float, kTableSize> table = [] {
        std::array<float, kTableSize> t{};
        for (uint32_t i = 0; i < kTableSize; ++i)
            t[i] = static_cast<float>(std::sin(2 * kPi * i / kTableSize));
        return t;
    }();
    return table;
}

// Equal temperament around note 69 at 440 Hz, twelve notes to a doubling: note 57 gives 220 Hz.
double midiToHz(double note) {
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

struct Timbre {
    // addNote plays at most 12 of them.
    int harmonics;
    double rolloff; // amplitude of harmonic k is k^-rolloff
    double attack;  // seconds
    double decay;   // time constant of the exponential decay, seconds
    double sustain; // level the decay settles at
    double release; // seconds after the note's end
    double detune;  // cents of a second, slightly detuned partial set (chorus)
};

// Adds one note into `out`, starting at `start` seconds, lasting `length`.
void addNote(std::vector<float>& out, int rate, double start, double length, double midi,
             double level, const Timbre& timbre) {
    const auto& table = sineTable();
    const double frequency = midiToHz(midi);
    const size_t first = static_cast<size_t>(start * rate);
    // The note sounds on for the release time after its length, so it may overlap the next one.
    const size_t total = static_cast<size_t>((length + timbre.release) * rate);
    const size_t noteEnd = static_cast<size_t>(length * rate);
    std::array<float, 12> amplitude{};
    std::array<uint32_t, 12> step{};
    int partials = 0;
    for (int k = 1; k <= timbre.harmonics && partials < 12; ++k) {
        // Odd harmonics are raised by 0.05 percent per unit of detune and even ones stay exact:
        // detune 4 puts the first at 1.002 times the note.
        const double f = frequency * k * (1.0 + timbre.detune * 0.0005 * (k % 2));
        // Partials close to half the sample rate would alias, so they stop at 3600 Hz for a rate
        // of 8000.
        if (f >= rate * 0.45)
            break;
        amplitude[partials] = static_cast<float>(level * std::pow(k, -timbre.rolloff));
        // A full period is 2^32, so the phase wraps by plain unsigned overflow. 1000 Hz at 8000
        // gives 536870912, an eighth of a period per sample.
        step[partials] = static_cast<uint32_t>(f / rate * 4294967296.0);
        ++partials;
    }
    std::array<uint32_t, 12> phase{};
    const double decayPerSample = std::exp(-1.0 / (timbre.decay * rate));
    // The time constant is a quarter of the release, so the level has fallen to e^-4, about 2
    // percent, when the note is cut off.
    const double releasePerSample = std::exp(-1.0 / (timbre.release * 0.25 * rate));
    // At least one sample, so the note starts from zero level.
    const size_t attackSamples = std::max<size_t>(1, static_cast<size_t>(timbre.attack * rate));
    double decayLevel = 1.0;
    double envelope = 0;
    // Whatever runs past the end of the buffer is dropped; piece relies on this for its last
    // phrase.
    for (size_t n = 0; n < total && first + n < out.size(); ++n) {
        if (n < attackSamples) {
            envelope = static_cast<double>(n) / attackSamples;
        } else if (n < noteEnd) {
            decayLevel *= decayPerSample;
            // Falls from 1 towards the sustain level: with sustain 0.3 and decayLevel 0.5 the
            // envelope is 0.65.
            envelope = timbre.sustain + (1.0 - timbre.sustain) * decayLevel;
        } else {
            // Continues from the last level reached, so the release begins without a jump.
            envelope *= releasePerSample;
        }
        float sum = 0;
        for (int p = 0; p < partials; ++p) {
            sum += amplitude[p] * table[phase[p] >> (32 - kTableBits)];
            phase[p] += step[p];
        }
        out[first + n] += static_cast<float>(envelope) * sum;
    }
}

void addDrum(std::vector<float>& out, int rate, double start, bool kick, double level,
             std::mt19937& rng) {
    const size_t first = static_cast<size_t>(start * rate);
    std::uniform_real_distribution<float> noise(-1.f, 1.f);
    // The kick is a sine gliding from 140 Hz towards 50 Hz; the other drum is a short burst of
    // noise.
    if (kick) {
        const size_t length = static_cast<size_t>(0.15 * rate);
        double phase = 0;
        for (size_t n = 0; n < length && first + n < out.size(); ++n) {
            const double t = static_cast<double>(n) / rate;
            const double frequency = 50 + 90 * std::exp(-t * 30);
            // The phase is summed step by step because the frequency changes; computing it from t
            // alone would bend the glide.
            phase += 2 * kPi * frequency / rate;
            out[first + n] += static_cast<float>(level * std::exp(-t * 18) * std::sin(phase));
        }
    } else {
        const size_t length = static_cast<size_t>(0.04 * rate);
        float previous = 0;
        for (size_t n = 0; n < length && first + n < out.size(); ++n) {
            const float white = noise(rng);
            const float high = white - previous; // a crude high-pass
            previous = white;
            const double t = static_cast<double>(n) / rate;
            out[first + n] += static_cast<float>(level * 0.5 * std::exp(-t * 90) * high);
        }
    }
}

} // namespace

std::vector<int16_t> piece(uint32_t seed, double seconds, int rate) {
    // The multiplier is odd, so modulo 2^32 different seeds still give different generator states.
    std::mt19937 rng(seed * 2654435761u + 12345u);
    auto uniform = [&](double a, double b) { return std::uniform_real_distribution<>(a, b)(rng); };
    auto pick = [&](int n) { return std::uniform_int_distribution<>(0, n - 1)(rng); };

    static const int kModes[3][7] = {{0, 2, 4, 5, 7, 9, 11},  // major
                                     {0, 2, 3, 5, 7, 8, 10},  // minor
                                     {0, 2, 3, 5, 7, 9, 10}}; // dorian
    const int* mode = kModes[pick(3)];
    // Notes 45 to 56, that is from 110 Hz up to just under an octave higher.
    const int root = 45 + pick(12);
    const double beat = 60.0 / uniform(84, 150);
    const double bar = 4 * beat;
    auto scaleNote = [&](int degree) {
        // Rounds down for negative degrees too, so the index into mode stays within 0 to 6. Degree
        // 9 is octave 1, step 2; degree -1 is octave -1, step 6.
        const int octave = degree >= 0 ? degree / 7 : (degree - 6) / 7;
        return root + 12 * octave + mode[degree - 7 * octave];
    };

    // Braces evaluate their values left to right, which fixes the order of the draws; a call with
    // parentheses would not.
    const Timbre lead{static_cast<int>(4 + pick(6)),
                      uniform(0.6, 1.5),
                      uniform(0.004, 0.03),
                      uniform(0.15, 0.8),
                      uniform(0.1, 0.5),
                      uniform(0.05, 0.2),
                      uniform(0, 4)};
    const Timbre bass{
        static_cast<int>(3 + pick(4)), uniform(0.8, 1.6), 0.01, uniform(0.2, 0.6), 0.3, 0.08, 0};
    const Timbre pad{static_cast<int>(3 + pick(4)),
                     uniform(1.0, 2.0),
                     uniform(0.05, 0.2),
                     1.5,
                     0.6,
                     0.3,
                     uniform(1, 6)};

    // Phrases of two bars: a melody of (degree, beats) notes, and chords.
    struct Note {
        int degree;
        double beats;
    };
    struct Phrase {
        std::vector<Note> melody;
        std::array<int, 2> chords;
    };
    std::vector<Phrase> phrases(4);
    static const double kLengths[] = {0.5, 0.5, 1, 1, 1, 1.5, 2};
    for (Phrase& phrase : phrases) {
        double used = 0;
        int degree = 7 + pick(7);
        while (used < 8) {
            double beats = kLengths[pick(7)];
            // Cuts the last note to fit: with 7.5 beats used, a drawn 2 becomes 0.5. All lengths
            // are multiples of a half, so the sum reaches 8 exactly.
            beats = std::min(beats, 8 - used);
            // The melody wanders by at most three scale steps a note. A rest does not reset it,
            // and its marker -100 lies outside the clamped range.
            degree = std::clamp(degree + pick(7) - 3, 4, 18);
            phrase.melody.push_back({pick(9) == 0 ? -100 : degree, beats}); // some rests
            used += beats;
        }
        phrase.chords = {pick(7), pick(7)};
    }
    const bool drums = pick(4) != 0;

    // One spare sample keeps the buffer from being empty; it is left out of the result.
    std::vector<float> mix(static_cast<size_t>(seconds * rate) + 1, 0.f);
    double t = uniform(0, 0.5);
    while (t < seconds) {
        const Phrase& phrase = phrases[pick(static_cast<int>(phrases.size()))];
        double at = t;
        for (const Note& note : phrase.melody) {
            if (note.degree > -100)
                addNote(mix, rate, at, note.beats * beat * 0.9, scaleNote(note.degree),
                        uniform(0.25, 0.4), lead);
            at += note.beats * beat;
        }
        for (int b = 0; b < 2; ++b) {
            const double barStart = t + b * bar;
            const int chord = phrase.chords[b];
            // Every other scale step from the chord's degree makes a triad: chord 5 plays degrees
            // 5, 7 and 9.
            for (int voice : {0, 2, 4})
                addNote(mix, rate, barStart, bar, scaleNote(chord + voice) + 12, 0.06, pad);
            // The bass plays the chord's root on each beat except the third, where it goes four
            // scale steps up.
            for (int q = 0; q < 4; ++q)
                addNote(mix, rate, barStart + q * beat, beat * 0.8,
                        scaleNote(chord + (q == 2 ? 4 : 0)) - 12, 0.3, bass);
            // Eight half-beats a bar: kicks on 0 and 4, noise on the other six.
            if (drums)
                for (int e = 0; e < 8; ++e)
                    addDrum(mix, rate, barStart + e * beat / 2, e % 4 == 0, 0.35, rng);
        }
        t += 2 * bar;
    }

    // The small floor avoids a division by zero when the mix is silent.
    float peak = 1e-6f;
    for (float v : mix)
        peak = std::max(peak, std::fabs(v));
    // The loudest sample lands near 22937, so no sample can overflow 16 bits.
    const float gain = 0.7f * 32767.f / peak;
    std::vector<int16_t> out(mix.size() - 1);
    for (size_t n = 0; n < out.size(); ++n)
        out[n] = static_cast<int16_t>(std::lround(mix[n] * gain));
    return out;
}

} // namespace TestMusic
