#include "service/index/testing/SvcSharedRecording.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "service/index/testing/SvcAudioDegrade.h"

namespace SvcSharedRecording {

namespace {

constexpr double kRate = 8000;
constexpr double kLowHz = 100;
constexpr double kHighHz = 3800;

using Spectrum = std::vector<std::complex<double>>;

} // namespace

Link compare(const std::vector<int16_t>& clip, const std::vector<int16_t>& track,
             double offsetSeconds, double speed) {
    const long lags = std::lround(kSearchSeconds * kRate);
    const size_t span = clip.size() + 2 * static_cast<size_t>(lags);
    size_t n = 1;
    while (n < clip.size() + span)
        n <<= 1;
    // The track's stretch from `lags` before the place on, read at `speed`.
    Spectrum a(n), b(n);
    for (size_t i = 0; i < clip.size(); ++i)
        a[i] = clip[i];
    const double first = offsetSeconds * kRate - static_cast<double>(lags) * speed;
    for (size_t i = 0; i < span; ++i) {
        const double at = first + static_cast<double>(i) * speed;
        const double floor = std::floor(at);
        const long k = static_cast<long>(floor);
        if (k < 0 || k + 1 >= static_cast<long>(track.size()))
            continue;
        const double fraction = at - floor;
        b[i] = track[static_cast<size_t>(k)] * (1 - fraction) +
               track[static_cast<size_t>(k) + 1] * fraction;
    }
    SvcAudioDegrade::fft(a, false);
    SvcAudioDegrade::fft(b, false);
    for (size_t k = 0; k < n; ++k) {
        const double hz = static_cast<double>(std::min(k, n - k)) * kRate / static_cast<double>(n);
        const std::complex<double> cross = std::conj(a[k]) * b[k];
        const double magnitude = std::abs(cross);
        a[k] = hz < kLowHz || hz > kHighHz || magnitude < 1e-12 ? 0 : cross / magnitude;
    }
    SvcAudioDegrade::fft(a, true);
    // a[L]: the clip against the stretch L samples in, lag L - lags.
    const size_t count = 2 * static_cast<size_t>(lags) + 1;
    double mean = 0;
    for (size_t l = 0; l < count; ++l)
        mean += a[l].real();
    mean /= static_cast<double>(count);
    double variance = 0;
    size_t best = 0;
    for (size_t l = 0; l < count; ++l) {
        variance += (a[l].real() - mean) * (a[l].real() - mean);
        if (a[l].real() > a[best].real())
            best = l;
    }
    const double sd = std::sqrt(variance / static_cast<double>(count));
    Link link;
    if (sd > 0)
        link.peak = (a[best].real() - mean) / sd;
    link.lagSeconds = (static_cast<double>(best) - static_cast<double>(lags)) / kRate;
    return link;
}

} // namespace SvcSharedRecording
