// Generates the constant tables of the signature engine: the analysis window,
// the decimator and resampler coefficients, the transform's twiddle factors
// and the step table of the integer logarithm. The engine computes in integers only, so everything
// that needs trigonometry or a filter design is computed here, once, in double precision, and the
// output is committed as engine/EngineTables.cpp.
//
//   engine-tables > engine/EngineTables.cpp      writes the table source
//   engine-tables --report                       prints the resampler's response
//   engine-tables --check engine/EngineTables.cpp  fails when the file is stale
//
// The 8/11 resampler is a 288-tap linear-phase low-pass prototype at the
// upsampled rate of 8 x 11025 Hz, split into eight phases of 36 taps. Only
// the first half of the prototype is stored (the filter is symmetric): entry
// C[18p + j] is prototype tap 8j + p. The design is a weighted least-squares
// fit with two taps pinned to the values the format fixes (C[143], the centre
// tap, and C[17]), which also fixes the gain.
#include "engine/IntegerLog.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kHalfTaps = 144;    // stored half of the 288-tap prototype
constexpr double kUpRate = 88200; // 8 x 11025 Hz
constexpr int64_t kCentreTap = 1519769045;
constexpr int64_t kPinnedTap = 629982292; // C[17] = prototype tap 136
constexpr double kPassEdge = 3500;
constexpr double kStopEdge = 4350;
constexpr double kStopWeight = 200;

const int32_t kDecimator[16] = {1251323,   10409130,  25551483,   45065467,   58425471,   51819483,
                                14845848,  -49836568, -120360205, -158219972, -121428267, 15788385,
                                245706850, 521915456, 771174518,  919116061};

// g[k] is prototype tap 143 - k (and, by symmetry, tap 144 + k).
double response(const std::vector<double>& g, double f) {
    double sum = 0;
    for (int k = 0; k < kHalfTaps; ++k)
        sum += 2 * g[k] * std::cos(2 * kPi * f / kUpRate * (k + 0.5));
    return sum;
}

// Solves A x = b in place by Gaussian elimination with partial pivoting.
std::vector<double> solve(std::vector<std::vector<double>> a, std::vector<double> b) {
    const size_t n = b.size();
    for (size_t c = 0; c < n; ++c) {
        size_t pivot = c;
        for (size_t r = c + 1; r < n; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c]))
                pivot = r;
        std::swap(a[c], a[pivot]);
        std::swap(b[c], b[pivot]);
        for (size_t r = c + 1; r < n; ++r) {
            const double m = a[r][c] / a[c][c];
            for (size_t k = c; k < n; ++k)
                a[r][k] -= m * a[c][k];
            b[r] -= m * b[c];
        }
    }
    std::vector<double> x(n);
    for (size_t i = n; i-- > 0;) {
        double s = b[i];
        for (size_t k = i + 1; k < n; ++k)
            s -= a[i][k] * x[k];
        x[i] = s / a[i][i];
    }
    return x;
}

// Designs the prototype in integer units (the sum of all 288 taps is eight
// times the per-phase gain times 2^32).
std::vector<int64_t> designResampler() {
    // Pinned taps in g: tap 143 is g[0], tap 136 is g[7].
    const int pinnedA = 0, pinnedB = 7;
    // Passband target: the per-phase gain the pinned centre tap implies for
    // an ideal low-pass with a cut-off midway through the transition band.
    const double cutoff = (kPassEdge + kStopEdge) / 2 / kUpRate;
    const double gain = kCentreTap / (2 * cutoff); // prototype DC gain, integer units
    std::vector<int> freeIdx;
    for (int k = 0; k < kHalfTaps; ++k)
        if (k != pinnedA && k != pinnedB)
            freeIdx.push_back(k);
    const size_t n = freeIdx.size();
    std::vector<std::vector<double>> a(n, std::vector<double>(n, 0));
    std::vector<double> b(n, 0);
    const int gridPoints = 8000;
    for (int i = 0; i <= gridPoints; ++i) {
        const double f = kUpRate / 2 * i / gridPoints;
        double weight, target;
        if (f <= kPassEdge) {
            weight = 1;
            target = gain;
        } else if (f >= kStopEdge) {
            weight = kStopWeight;
            target = 0;
        } else {
            continue;
        }
        auto basis = [&](int k) { return 2 * std::cos(2 * kPi * f / kUpRate * (k + 0.5)); };
        const double fixedPart = kCentreTap * basis(pinnedA) + kPinnedTap * basis(pinnedB);
        std::vector<double> row(n);
        for (size_t r = 0; r < n; ++r)
            row[r] = basis(freeIdx[r]);
        for (size_t r = 0; r < n; ++r) {
            for (size_t c = 0; c < n; ++c)
                a[r][c] += weight * row[r] * row[c];
            b[r] += weight * row[r] * (target - fixedPart);
        }
    }
    const std::vector<double> x = solve(a, b);
    std::vector<double> g(kHalfTaps, 0);
    g[pinnedA] = kCentreTap;
    g[pinnedB] = kPinnedTap;
    for (size_t r = 0; r < n; ++r)
        g[freeIdx[r]] = x[r];
    // Prototype taps 0..143 (tap m = g[143 - m]), rounded.
    std::vector<int64_t> taps(kHalfTaps);
    for (int m = 0; m < kHalfTaps; ++m)
        taps[m] = std::llround(g[kHalfTaps - 1 - m]);
    return taps;
}

std::vector<double> halfFromTaps(const std::vector<int64_t>& taps) {
    std::vector<double> g(kHalfTaps);
    for (int m = 0; m < kHalfTaps; ++m)
        g[kHalfTaps - 1 - m] = double(taps[m]);
    return g;
}

void report(const std::vector<int64_t>& taps) {
    const std::vector<double> g = halfFromTaps(taps);
    const double dc = response(g, 0);
    std::printf("per-phase DC gain %.4f\n", dc / 8 / 4294967296.0);
    double worstPass = 0, worstStop = -1000;
    for (double f = 0; f <= kPassEdge; f += 5)
        worstPass =
            std::fmax(worstPass, std::fabs(20 * std::log10(std::fabs(response(g, f)) / dc)));
    for (double f = 4500; f <= kUpRate / 2; f += 5)
        worstStop = std::fmax(worstStop, 20 * std::log10(std::fabs(response(g, f)) / dc));
    std::printf("passband deviation up to 3500 Hz: %.3f dB\n", worstPass);
    std::printf("worst stopband above 4500 Hz: %.1f dB\n", worstStop);
    for (double f : {3500.0, 3700.0, 3800.0, 3900.0, 4000.0, 4200.0, 4500.0})
        std::printf("%6.0f Hz: %7.2f dB\n", f, 20 * std::log10(std::fabs(response(g, f)) / dc));
}

// One entry of the step table of IntegerLog::mantissa: the range of
// mantissas whose top 10 bits are i, all evaluated. Fails if the range holds
// other values than two neighbours.
bool logStep(int i, int64_t& entry) {
    constexpr uint32_t kRange = uint32_t{1} << vxprint::kLogStepShift;
    const uint32_t first = static_cast<uint32_t>(i) << vxprint::kLogStepShift;
    const int32_t lower = vxprint::IntegerLog::cubic(first);
    if (lower < 0 || lower >= static_cast<int32_t>(vxprint::kLogStepFlicker) - 1) {
        std::fprintf(stderr, "the cubic leaves 0 .. 1021 at %u\n", first);
        return false;
    }
    uint32_t step = kRange, settled = 0;
    for (uint32_t offset = 0; offset < kRange; ++offset) {
        const int32_t v = vxprint::IntegerLog::cubic(first + offset);
        if (v == lower) {
            settled = offset + 1;
        } else if (v == lower + 1) {
            if (step == kRange)
                step = offset;
        } else {
            std::fprintf(stderr, "the cubic takes %d after %d at %u\n", v, lower, first + offset);
            return false;
        }
    }
    // See kLogSteps: a clean step stores the value after it and where it
    // lies; a range without one stores its value with a step at 0; a range
    // whose step flickers is marked for the cubic.
    uint32_t code;
    if (step == kRange) {
        code = static_cast<uint32_t>(lower);
        step = 0;
    } else if (settled > step) {
        code = vxprint::kLogStepFlicker;
        step = 0;
    } else {
        code = static_cast<uint32_t>(lower) + 1;
    }
    entry = static_cast<int64_t>((code << vxprint::kLogStepShift) | step);
    return true;
}

// The whole step table. Every one of the 2^32 mantissas is evaluated, so a
// table the generator writes is exact for all of them; that takes a few
// seconds, spread over a few threads.
bool logSteps(std::vector<int64_t>& table) {
    constexpr int kThreads = 4;
    table.assign(vxprint::kLogStepCount, 0);
    std::vector<char> ok(kThreads, 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&table, &ok, t] {
            for (int i = t; i < vxprint::kLogStepCount; i += kThreads)
                if (!logStep(i, table[i]))
                    ok[t] = 0;
        });
    for (std::thread& thread : threads)
        thread.join();
    for (char good : ok)
        if (!good)
            return false;
    return true;
}

void appendTable(std::string& out, const char* decl, const std::vector<int64_t>& values,
                 int perLine) {
    out += decl;
    out += " = {";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i % perLine == 0)
            out += "\n   ";
        out += " " + std::to_string(values[i]) + ",";
    }
    out += "\n};\n\n";
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<int64_t> taps = designResampler();
    if (argc > 1 && std::strcmp(argv[1], "--report") == 0) {
        report(taps);
        return 0;
    }

    std::vector<int64_t> window(512);
    for (int n = 0; n < 512; ++n)
        window[n] = std::llround(2147483648.0 * (0.5 - 0.5 * std::cos(2 * kPi * (n + 1) / 1025)));

    std::vector<int64_t> resampler(144);
    for (int p = 0; p < 8; ++p)
        for (int j = 0; j < 18; ++j)
            resampler[18 * p + j] = taps[8 * j + p];

    std::vector<int64_t> decimator(kDecimator, kDecimator + 16);

    // Twiddles: the size served, then cos and sin of 2 pi i / 1024 in Q30,
    // interleaved, for i = 0 .. 1023.
    std::vector<int64_t> twiddles;
    twiddles.push_back(1024);
    for (int i = 0; i < 1024; ++i) {
        twiddles.push_back(std::llround(1073741824.0 * std::cos(2 * kPi * i / 1024)));
        twiddles.push_back(std::llround(1073741824.0 * std::sin(2 * kPi * i / 1024)));
    }

    // The last radix-4 pass of the transform runs its 128 butterflies side by
    // side, so it reads the twiddles of j k / 512 of a turn (j = 1, 2, 3) as
    // rows over k. Each is stored reduced to its first quadrant (index mod
    // 256), where cosine and sine are both non-negative; the transform turns
    // the remaining quarter turns into exact swaps and negations.
    std::vector<int64_t> lastPass;
    for (int part = 0; part < 2; ++part)
        for (int j = 1; j <= 3; ++j)
            for (int k = 0; k < 128; ++k)
                lastPass.push_back(twiddles[1 + 2 * ((2 * j * k) % 256) + part]);

    // The same rows of the whole angle, signed (index 2 j k, not reduced):
    // for the wide kernels, whose signed multiplies need no quadrant cases.
    std::vector<int64_t> lastPassSigned;
    for (int part = 0; part < 2; ++part)
        for (int j = 1; j <= 3; ++j)
            for (int k = 0; k < 128; ++k)
                lastPassSigned.push_back(twiddles[1 + 2 * (2 * j * k) + part]);

    std::vector<int64_t> steps;
    if (!logSteps(steps))
        return 1;

    std::string out = "// Generated by tools/engine-tables; do not edit. Regenerate with\n"
                      "//   engine-tables > engine/EngineTables.cpp\n"
                      "// clang-format off\n"
                      "#include \"engine/EngineTables.h\"\n\nnamespace vxprint {\n\n";
    appendTable(out, "const int32_t kWindow[kWindowSize]", window, 6);
    appendTable(out, "const int32_t kDecimatorCoefficients[kDecimatorTaps]", decimator, 6);
    appendTable(out, "const int32_t kResamplerCoefficients[kResamplerCoefficientCount]", resampler,
                6);
    appendTable(out, "const int32_t kTwiddles[kTwiddleWords]", twiddles, 8);
    appendTable(out, "const int32_t kLastPassTwiddles[kLastPassTwiddleWords]", lastPass, 8);
    appendTable(out, "const int32_t kLastPassSignedTwiddles[kLastPassTwiddleWords]", lastPassSigned,
                8);
    appendTable(out, "const uint32_t kLogSteps[kLogStepCount]", steps, 6);
    out += "} // namespace vxprint\n";

    if (argc > 2 && std::strcmp(argv[1], "--check") == 0) {
        std::ifstream file(argv[2], std::ios::binary);
        std::stringstream committed;
        committed << file.rdbuf();
        if (!file || committed.str() != out) {
            std::fprintf(stderr, "%s differs from the generated tables; regenerate it\n", argv[2]);
            return 1;
        }
        return 0;
    }
    std::fputs(out.c_str(), stdout);
    return 0;
}
