// Signing speed of the engine through its public exports, as the client
// calls them: init, flow in blocks of 512 samples, freeze, flushTo, destroy.
// The counter "audio_s_per_cpu_s" is seconds of audio signed per CPU second
// (the real-time factor on one core).
#include <benchmark/benchmark.h>

#include <algorithm>

#include <cstdint>
#include <vector>

#include "engine/reader/VxSignatureReader.h"
#include "tests/support/TestMusic.h"
#include "vxprint.h"

namespace {

constexpr double kSeconds = 10.0;
constexpr size_t kBlock = 512;

void sign(int rate, const std::vector<int16_t>& audio, std::vector<uint8_t>& signature) {
    VellixContext* ctx = VELLIX_init(rate, static_cast<int32_t>(audio.size()));
    for (size_t at = 0; at < audio.size(); at += kBlock) {
        const size_t n = std::min(kBlock, audio.size() - at);
        VELLIX_flow(ctx, audio.data() + at, static_cast<int32_t>(n));
    }
    const int32_t size = VELLIX_freeze(ctx);
    signature.resize(static_cast<size_t>(size));
    VELLIX_flushTo(ctx, signature.data(), size);
    VELLIX_destroy(ctx);
}

void BM_Sign(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    const std::vector<int16_t> audio = TestMusic::piece(1, kSeconds, rate);
    std::vector<uint8_t> signature;
    for (auto _ : state) {
        sign(rate, audio, signature);
        benchmark::DoNotOptimize(signature.data());
    }
    // Rates are per CPU second of the benchmark thread.
    state.counters["audio_s_per_cpu_s"] =
        benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["signature_bytes"] = static_cast<double>(signature.size());
}

// The warm-up lets a shared or power-saving processor reach its clock before
// the first rate is timed.
BENCHMARK(BM_Sign)->Arg(8000)->Arg(11025)->Arg(44100)->MinWarmUpTime(1.0)->Unit(
    benchmark::kMillisecond);

// Reading a ten-second signature back, as the recognition service does for
// every request: checks, descrambling and parsing.
void BM_ReadSignature(benchmark::State& state) {
    std::vector<uint8_t> signature;
    sign(8000, TestMusic::piece(1, kSeconds, 8000), signature);
    for (auto _ : state) {
        VxSignature read;
        const VxReadError error = VxSignatureReader::read(signature.data(), signature.size(), read);
        if (error != VxReadError::Ok) {
            state.SkipWithError(VxSignatureReader::errorText(error));
            break;
        }
        benchmark::DoNotOptimize(read.bands.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * signature.size()));
}

BENCHMARK(BM_ReadSignature)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
