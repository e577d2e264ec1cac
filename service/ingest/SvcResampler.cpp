#include "service/ingest/SvcResampler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr double kPi = 3.14159265358979323846;
// Stop-band attenuation the taps are counted for, and the Kaiser window's
// shape for it.
constexpr double kStopDb = 65;
constexpr double kBeta = 0.1102 * (kStopDb - 8.7);
// Band edges as fractions of the lower rate.
constexpr double kPassEdge = 0.425;
constexpr double kStopEdge = 0.55;
// Positions between two inputs are rounded to this many when the exact ratio
// would need more rows.
constexpr uint64_t kMostPhases = 1024;
// Consumed input is dropped from the buffer's front in steps this large.
constexpr size_t kCompactAfter = 1 << 16;

double besselI0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 64 && term > 1e-12 * sum; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

float dotPlain(const float* a, const float* b, int n) {
    // Eight sums side by side, which the compiler can keep in vector lanes.
    float sums[8] = {};
    for (int i = 0; i < n; i += 8)
        for (int k = 0; k < 8; ++k)
            sums[k] += a[i + k] * b[i + k];
    return ((sums[0] + sums[4]) + (sums[1] + sums[5])) +
           ((sums[2] + sums[6]) + (sums[3] + sums[7]));
}

#if defined(__x86_64__)
__attribute__((target("avx2,fma"))) float dotAvx2(const float* a, const float* b, int n) {
    // Four sums, so that the multiply-adds do not wait for each other.
    __m256 sum0 = _mm256_setzero_ps(), sum1 = _mm256_setzero_ps();
    __m256 sum2 = _mm256_setzero_ps(), sum3 = _mm256_setzero_ps();
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        sum0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), sum0);
        sum1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), sum1);
        sum2 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 16), _mm256_loadu_ps(b + i + 16), sum2);
        sum3 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 24), _mm256_loadu_ps(b + i + 24), sum3);
    }
    for (; i < n; i += 8)
        sum0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), sum0);
    const __m256 sum = _mm256_add_ps(_mm256_add_ps(sum0, sum1), _mm256_add_ps(sum2, sum3));
    __m128 half = _mm_add_ps(_mm256_castps256_ps128(sum), _mm256_extractf128_ps(sum, 1));
    half = _mm_add_ps(half, _mm_movehl_ps(half, half));
    half = _mm_add_ss(half, _mm_shuffle_ps(half, half, 1));
    return _mm_cvtss_f32(half);
}
#endif

int16_t toSample(float v) {
    const float scaled = std::clamp(v * 32768.f, -32768.f, 32767.f);
#if defined(__x86_64__)
    // The conversion rounds in the current rounding mode, as nearbyint does,
    // without a call into the maths library.
    return static_cast<int16_t>(_mm_cvtss_si32(_mm_set_ss(scaled)));
#else
    return static_cast<int16_t>(std::nearbyint(scaled));
#endif
}

} // namespace

SvcResampler::SvcResampler(int inputRate) : m_inputRate(std::max(inputRate, 1)) {
    const uint64_t common = std::gcd(uint64_t(m_inputRate), uint64_t(kOutputRate));
    m_up = kOutputRate / common;
    m_down = uint64_t(m_inputRate) / common;
    m_dot = dotPlain;
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        m_dot = dotAvx2;
#endif
    if (m_inputRate == kOutputRate)
        return;

    // Taps for the transition band at the input rate (Kaiser's estimate),
    // rounded up to whole vectors.
    const double lower = std::min(m_inputRate, kOutputRate);
    const double transition = (kStopEdge - kPassEdge) * lower / m_inputRate; // of the input rate
    const double estimate = (kStopDb - 8) / (2.285 * 2 * kPi * transition);
    m_taps = (static_cast<int>(std::ceil(estimate)) + 7) / 8 * 8;
    m_phases = static_cast<int>(std::min(m_up, kMostPhases));

    // Row p serves outputs that fall p / m_phases of the way from input
    // sample `base` to the next; tap j multiplies input base - taps/2 + 1 + j.
    const double cutoff = (kPassEdge + kStopEdge) / 2 * lower / m_inputRate; // cycles per input
    const double half = m_taps / 2.0;
    const double windowNorm = besselI0(kBeta);
    // Where every phase is exact, successive outputs step through the phases
    // in a fixed cycle (their position moves on by m_down / m_up inputs each
    // time), and the rows are stored in that order, so that the outputs read
    // the table from start to end instead of hopping about in it.
    const bool ordered = m_up <= kMostPhases;
    const uint64_t partStep = m_down % m_up;
    m_table.resize(size_t(m_phases) * size_t(m_taps));
    for (int q = 0; q < m_phases; ++q) {
        float* row = &m_table[size_t(q) * size_t(m_taps)];
        const int p = ordered ? static_cast<int>((uint64_t(q) * partStep) % m_up) : q;
        double sum = 0;
        std::vector<double> taps(static_cast<size_t>(m_taps));
        for (int j = 0; j < m_taps; ++j) {
            const double delay = double(p) / m_phases + half - 1 - j; // in input samples
            const double x = 2 * cutoff * delay;
            const double sinc = x == 0 ? 1 : std::sin(kPi * x) / (kPi * x);
            const double u = delay / half;
            const double window =
                besselI0(kBeta * std::sqrt(std::max(0.0, 1 - u * u))) / windowNorm;
            taps[size_t(j)] = 2 * cutoff * sinc * window;
            sum += taps[size_t(j)];
        }
        // Each row sums to one, so that no position changes a steady level.
        for (int j = 0; j < m_taps; ++j)
            row[j] = static_cast<float>(taps[size_t(j)] / sum);
    }
    m_bufferStart = -m_taps / 2;
    std::fill_n(inputSpace(size_t(m_taps / 2)), m_taps / 2, 0.f);
    m_bufferSize = size_t(m_taps / 2);
}

size_t SvcResampler::outputLength(size_t inputCount, int inputRate) {
    const uint64_t rate = uint64_t(std::max(inputRate, 1));
    return static_cast<size_t>((uint64_t(inputCount) * kOutputRate + rate - 1) / rate);
}

void SvcResampler::push(const float* input, size_t count, std::vector<int16_t>& out) {
    std::copy(input, input + count, inputSpace(count));
    commit(count, out);
}

float* SvcResampler::inputSpace(size_t count) {
    if (m_bufferSize + count > m_bufferCapacity) {
        const size_t capacity = std::max(m_bufferSize + count, 2 * m_bufferCapacity);
        std::unique_ptr<float[]> grown(new float[capacity]);
        std::copy(m_buffer.get(), m_buffer.get() + m_bufferSize, grown.get());
        m_buffer = std::move(grown);
        m_bufferCapacity = capacity;
    }
    return m_buffer.get() + m_bufferSize;
}

void SvcResampler::commit(size_t count, std::vector<int16_t>& out) {
    m_inputCount += count;
    if (m_taps == 0) {
        const float* input = m_buffer.get() + m_bufferSize;
        const size_t at = out.size();
        out.resize(at + count);
        for (size_t n = 0; n < count; ++n)
            out[at + n] = toSample(input[n]);
        return;
    }
    m_bufferSize += count;
    produce(out, false);
}

void SvcResampler::finish(std::vector<int16_t>& out) {
    if (m_taps == 0)
        return;
    std::fill_n(inputSpace(size_t(m_taps)), m_taps, 0.f);
    m_bufferSize += size_t(m_taps);
    produce(out, true);
    m_bufferSize = 0;
    m_bufferStart = int64_t(m_inputCount) + m_taps;
}

void SvcResampler::produce(std::vector<int16_t>& out, bool finishing) {
    const uint64_t total = outputLength(m_inputCount, m_inputRate);
    if (m_nextOutput >= total)
        return;
    const int64_t half = m_taps / 2;
    const int64_t wholeStep = int64_t(m_down / m_up);
    const uint64_t partStep = m_down % m_up;
    // An output whose last input has not come yet waits for the next call.
    const int64_t lastBase =
        finishing ? std::numeric_limits<int64_t>::max() : int64_t(m_inputCount) - half - 1;
    // The position in locals, so that the loop keeps it in registers.
    int64_t base = m_base;
    uint64_t step = m_step;
    uint64_t next = m_nextOutput;
    // Rows in the order outputs take them (see the table): the next output's is
    // its count mod up.
    const uint64_t up = m_up;
    const bool ordered = up <= kMostPhases;
    uint64_t position = next % up;
    const float* const table = m_table.data();
    const float* const buffer = m_buffer.get();
    const int64_t windowStart = m_bufferStart + half - 1; // the first input of base 0's window
    const int taps = m_taps;
    size_t at = out.size();
    out.resize(at + size_t(total - next));
    int16_t* const target = out.data();
    for (; next < total; ++next) {
        // The output falls step / up of the way from input base to the next.
        int64_t first = base;
        uint64_t row = position;
        if (!ordered) {
            row = (step * kMostPhases + up / 2) / up;
            if (row == kMostPhases) {
                row = 0;
                ++first;
            }
        }
        if (first > lastBase)
            break;
        target[at++] =
            toSample(m_dot(buffer + (first - windowStart), table + row * uint64_t(taps), taps));
        base += wholeStep;
        step += partStep;
        if (++position == up)
            position = 0;
        if (step >= up) {
            step -= up;
            ++base;
        }
    }
    out.resize(at);
    m_base = base;
    m_step = step;
    m_nextOutput = next;
    // The next output's first input lies at or after keepFrom.
    const int64_t keepFrom = m_base - half + 1;
    if (keepFrom - m_bufferStart > int64_t(kCompactAfter)) {
        const size_t drop = size_t(keepFrom - m_bufferStart);
        std::copy(m_buffer.get() + drop, m_buffer.get() + m_bufferSize, m_buffer.get());
        m_bufferSize -= drop;
        m_bufferStart = keepFrom;
    }
}

double SvcResampler::gainAt(double hertz) const {
    if (m_taps == 0)
        return 0;
    // Row 0 is the filter sampled at whole inputs.
    double re = 0, im = 0;
    for (int j = 0; j < m_taps; ++j) {
        const double phase = 2 * kPi * hertz / m_inputRate * (m_taps / 2.0 - 1 - j);
        re += m_table[size_t(j)] * std::cos(phase);
        im += m_table[size_t(j)] * std::sin(phase);
    }
    return std::hypot(re, im);
}
