// Signs ten seconds of generated audio once at the rate given on the command
// line (8000 by default). Made for instruction counts: under callgrind with
// --toggle-collect='VELLIX_*' only the engine's exports and what they call
// are counted, not the generation of the audio.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/support/TestMusic.h"
#include "vxprint.h"

int main(int argc, char** argv) {
    const int rate = argc > 1 ? std::atoi(argv[1]) : 8000;
    constexpr double kSeconds = 10.0;
    const std::vector<int16_t> audio = TestMusic::piece(1, kSeconds, rate);
    VellixContext* ctx = VELLIX_init(rate, static_cast<int32_t>(audio.size()));
    if (!ctx) {
        std::fprintf(stderr, "engine_sign_once: the engine refused %d Hz\n", rate);
        return 1;
    }
    for (size_t at = 0; at < audio.size(); at += 512) {
        const size_t n = audio.size() - at < 512 ? audio.size() - at : 512;
        VELLIX_flow(ctx, audio.data() + at, static_cast<int32_t>(n));
    }
    const int32_t size = VELLIX_freeze(ctx);
    std::vector<unsigned char> signature(static_cast<size_t>(size));
    const int32_t result = VELLIX_flushTo(ctx, signature.data(), size);
    VELLIX_destroy(ctx);
    std::printf("%d Hz, %.0f s of audio: signature of %d bytes (flush result %d)\n", rate, kSeconds,
                size, result);
    return result == 0 ? 0 : 1;
}
