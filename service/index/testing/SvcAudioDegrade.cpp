#include "service/index/testing/SvcAudioDegrade.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>

#include "engine/reader/VxSignature.h"
#include "service/index/SvcPinkNoise.h"

namespace SvcAudioDegrade {

namespace {

double power(const std::vector<int16_t>& audio) {
    double sum = 0;
    for (int16_t v : audio)
        sum += static_cast<double>(v) * v;
    return audio.empty() ? 0 : sum / audio.size();
}

std::vector<int16_t> clipped(const std::vector<double>& mix) {
    std::vector<int16_t> out(mix.size());
    for (size_t n = 0; n < mix.size(); ++n)
        out[n] = static_cast<int16_t>(std::clamp(std::lround(mix[n]), -32768L, 32767L));
    return out;
}

} // namespace

void fft(std::vector<std::complex<double>>& a, bool inverse) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t length = 2; length <= n; length <<= 1) {
        const double angle = 2 * M_PI / static_cast<double>(length) * (inverse ? 1 : -1);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += length) {
            std::complex<double> w(1);
            for (size_t k = 0; k < length / 2; ++k) {
                const std::complex<double> u = a[i + k];
                const std::complex<double> v = a[i + k + length / 2] * w;
                a[i + k] = u + v;
                a[i + k + length / 2] = u - v;
                w *= step;
            }
        }
    }
    if (inverse)
        for (std::complex<double>& x : a)
            x /= static_cast<double>(n);
}

double bandPower(const std::vector<int16_t>& audio) {
    if (audio.empty())
        return 0;
    size_t size = 1;
    while (size < audio.size())
        size <<= 1;
    std::vector<std::complex<double>> spectrum(size);
    for (size_t n = 0; n < audio.size(); ++n)
        spectrum[n] = audio[n];
    fft(spectrum, false);
    // The engine's bins are of a 1024-point transform; k of `size` points
    // lies at k x 1024 / size of them.
    const double first =
        static_cast<double>(VxSignatureFormat::kBandFirstBin.front()) * size / 1024;
    const double last = static_cast<double>(VxSignatureFormat::kBandFirstBin.back()) * size / 1024;
    double sum = 0;
    for (size_t k = 1; k < size / 2; ++k)
        if (k >= first && k < last)
            sum += 2 * std::norm(spectrum[k]); // k and size - k
    // Parseval: the mean square of the band-passed samples.
    return sum / (static_cast<double>(size) * audio.size());
}

std::vector<double> roomImpulse(uint32_t seed, double decaySeconds) {
    constexpr double kRate = 8000;
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0, 1);
    std::uniform_real_distribution<double> unit(0, 1);
    const size_t length = static_cast<size_t>(decaySeconds * kRate);
    std::vector<double> impulse(length, 0.0);
    impulse[0] = 1;
    // Early reflections: walls, floor and ceiling 2 to 25 ms after the
    // direct sound, each weaker for its longer path.
    for (int r = 0; r < 6; ++r) {
        const size_t delay = static_cast<size_t>((0.002 + 0.023 * unit(rng)) * kRate);
        if (delay < length)
            impulse[delay] += (unit(rng) < 0.5 ? -1 : 1) * (0.3 + 0.4 * unit(rng)) *
                              (0.004 * kRate) / static_cast<double>(delay);
    }
    // The diffuse tail: noise decaying 60 dB over the reverberation time,
    // starting after the early reflections; higher frequencies die sooner
    // (a one-pole low-pass that closes as the tail goes on).
    const double decay = std::log(1000.0) / (decaySeconds * kRate);
    const size_t tailStart = static_cast<size_t>(0.02 * kRate);
    double smoothed = 0;
    for (size_t n = tailStart; n < length; ++n) {
        const double closing = std::min(0.9, 0.2 + 0.7 * static_cast<double>(n) / length);
        smoothed = closing * smoothed + (1 - closing) * gauss(rng);
        impulse[n] += 0.25 * smoothed * std::exp(-decay * static_cast<double>(n));
    }
    return impulse;
}

std::vector<int16_t> phoneInRoom(const std::vector<int16_t>& audio, uint32_t seed) {
    constexpr double kRate = 8000;
    if (audio.empty())
        return {};
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    const std::vector<double> impulse = roomImpulse(rng(), 0.3 + 0.6 * unit(rng));

    // The room and the loudspeaker in one pass through the spectrum.
    size_t size = 1;
    while (size < audio.size() + impulse.size())
        size <<= 1;
    std::vector<std::complex<double>> signal(size), room(size);
    for (size_t n = 0; n < audio.size(); ++n)
        signal[n] = audio[n];
    for (size_t n = 0; n < impulse.size(); ++n)
        room[n] = impulse[n];
    fft(signal, false);
    fft(room, false);
    const double lowCorner = 150 + 100 * unit(rng);   // Hz
    const double highCorner = 2800 + 600 * unit(rng); // Hz
    for (size_t k = 0; k < size; ++k) {
        const double hz = std::min(k, size - k) * kRate / static_cast<double>(size);
        // Second-order slopes either side of the speaker's band.
        const double low = std::pow(hz / lowCorner, 2);
        const double speaker =
            std::sqrt(low * low / (1 + low * low)) / std::sqrt(1 + std::pow(hz / highCorner, 4));
        signal[k] *= room[k] * speaker;
    }
    fft(signal, true);
    std::vector<double> heard(audio.size());
    double power = 0;
    for (size_t n = 0; n < heard.size(); ++n) {
        heard[n] = signal[n].real();
        power += heard[n] * heard[n];
    }
    power /= static_cast<double>(heard.size());

    // Microphone self-noise, then the automatic gain: it aims the level
    // at a quarter of full scale, lowering the gain within 10 ms and
    // raising it over a second.
    std::normal_distribution<double> gauss(0, 1);
    const double selfNoise = std::sqrt(power / std::pow(10.0, 3.5));
    const double attack = 1 - std::exp(-1 / (0.010 * kRate));
    const double release = 1 - std::exp(-1 / (1.0 * kRate));
    const double target = 8192;
    double level = std::sqrt(power);
    std::vector<double> out(heard.size());
    for (size_t n = 0; n < heard.size(); ++n) {
        const double x = heard[n] + selfNoise * gauss(rng);
        const double magnitude = std::fabs(x) * 1.41;
        level += (magnitude > level ? attack : release) * (magnitude - level);
        out[n] = x * std::min(30.0, target / std::max(level, 1.0));
    }
    return clipped(out);
}

std::vector<int16_t> excerpt(const std::vector<int16_t>& audio, size_t start, size_t count) {
    if (start >= audio.size())
        return {};
    const size_t end = std::min(audio.size(), start + count);
    return std::vector<int16_t>(audio.begin() + static_cast<std::ptrdiff_t>(start),
                                audio.begin() + static_cast<std::ptrdiff_t>(end));
}

std::vector<int16_t> withNoise(const std::vector<int16_t>& audio, double snrDb, Noise colour,
                               uint32_t seed) {
    if (colour == Noise::Pink)
        return SvcPinkNoise::addTo(audio.data(), audio.size(), snrDb, seed);
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0, 1);
    const double scale = std::sqrt(power(audio) / std::pow(10.0, snrDb / 10));
    std::vector<double> mix(audio.size());
    for (size_t n = 0; n < audio.size(); ++n)
        mix[n] = audio[n] + scale * gauss(rng);
    return clipped(mix);
}

std::vector<int16_t> mixedWith(const std::vector<int16_t>& audio, const std::vector<int16_t>& other,
                               double relativeDb) {
    if (other.empty() || audio.empty())
        return audio;
    // The level is set on the stretch of `other` that is mixed in, as the
    // engine hears it: a song's quiet opening or its bass says nothing of how
    // loud it is against the other where the landmarks are picked.
    std::vector<int16_t> part(audio.size());
    for (size_t n = 0; n < audio.size(); ++n)
        part[n] = other[n % other.size()];
    const double partPower = bandPower(part);
    if (partPower <= 0)
        return audio;
    const double scale = std::sqrt(bandPower(audio) * std::pow(10.0, relativeDb / 10) / partPower);
    std::vector<double> mix(audio.size());
    for (size_t n = 0; n < audio.size(); ++n)
        mix[n] = audio[n] + scale * part[n];
    return clipped(mix);
}

} // namespace SvcAudioDegrade
