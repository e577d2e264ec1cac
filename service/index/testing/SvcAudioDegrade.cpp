#include "service/index/testing/SvcAudioDegrade.h"

#include <algorithm>
#include <cmath>
#include <random>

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
    if (other.empty())
        return audio;
    const double otherPower = std::max(1.0, power(other));
    const double scale = std::sqrt(power(audio) * std::pow(10.0, relativeDb / 10) / otherPower);
    std::vector<double> mix(audio.size());
    for (size_t n = 0; n < audio.size(); ++n)
        mix[n] = audio[n] + scale * other[n % other.size()];
    return clipped(mix);
}

} // namespace SvcAudioDegrade
