// Writes the audio of the end-to-end scenario: a small catalogue of generated
// tracks (with title and artist tags) and clips to tag: an excerpt of one
// track, the same excerpt under noise, a sound that is in no track (a rising
// sweep) and silence.
//
//   vellix-test-clips FOLDER
//     FOLDER/catalogue/track-N.wav, FOLDER/clips/{match,noisy,unknown,silence}.wav
#include "tests/support/TestMusic.h"
#include "tests/support/TestSignals.h"
#include "tests/support/TestWav.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int Rate = 8000;
constexpr int Tracks = 4;
constexpr double TrackSeconds = 30.0;
constexpr uint32_t FirstSeed = 101;

bool writeTagged(const std::string& path, const std::vector<int16_t>& pcm, const std::string& title,
                 const std::string& artist) {
    return testwav::write(path, Rate, pcm, {{"INAM", title}, {"IART", artist}});
}

std::vector<int16_t> excerpt(uint32_t seed, double from, double seconds) {
    const std::vector<int16_t> all = TestMusic::piece(seed, TrackSeconds, Rate);
    const auto begin = all.begin() + static_cast<long>(from * Rate);
    return std::vector<int16_t>(begin, begin + static_cast<long>(seconds * Rate));
}

} // namespace

int main(int argc, char** argv) {
    const std::string arg = argc == 2 ? argv[1] : "";
    if (arg == "--help" || arg == "-h") {
        std::printf("usage: vellix-test-clips FOLDER\n");
        return 0;
    }
    // An option is never taken for the folder to write into.
    if (argc != 2 || arg.empty() || arg[0] == '-') {
        std::fprintf(stderr, "usage: vellix-test-clips FOLDER\n");
        return 64;
    }
    const std::filesystem::path root = arg;
    std::error_code error;
    std::filesystem::create_directories(root / "catalogue", error);
    if (!error)
        std::filesystem::create_directories(root / "clips", error);
    if (error) {
        std::fprintf(stderr, "vellix-test-clips: cannot make folders in %s: %s\n", argv[1],
                     error.message().c_str());
        return 1;
    }
    static const char* names[] = {"One", "Two", "Three", "Four"};
    bool ok = true;
    for (int i = 0; i < Tracks; ++i) {
        const std::string file = (root / "catalogue" / ("track-" + std::to_string(i + 1) + ".wav"));
        ok = ok && writeTagged(file, TestMusic::piece(FirstSeed + i, TrackSeconds, Rate),
                               std::string("Melody ") + names[i], "The Generators");
    }
    // Ten seconds from the middle of the third track, clean and under noise.
    const std::vector<int16_t> match = excerpt(FirstSeed + 2, 9.0, 10.0);
    ok = ok && testwav::write((root / "clips" / "match.wav").string(), Rate, match);
    ok = ok && testwav::write((root / "clips" / "noisy.wav").string(), Rate,
                              testwav::withNoise(match, 2500, 7));
    ok = ok &&
         testwav::write((root / "clips" / "unknown.wav").string(), Rate, testsignal::sweep(10.0));
    ok = ok && testwav::write((root / "clips" / "silence.wav").string(), Rate,
                              std::vector<int16_t>(10 * Rate, 0));
    if (!ok) {
        std::fprintf(stderr, "vellix-test-clips: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
