// Writes the audio of the end-to-end scenario: a small catalogue of generated
// tracks (with title and artist tags) and clips to tag: an excerpt of one
// track, the same excerpt under noise, a sound that is in no track (a rising
// sweep) and silence.
//
//   vellix-test-clips FOLDER
//     FOLDER/catalogue/track-N.wav, FOLDER/clips/{match,noisy,unknown,silence}.wav
#include "engine/reader/testing/VxTestAudio.h"
#include "logic/testing/TestWav.h"

#include <sndfile.h>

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
    SF_INFO info{};
    info.samplerate = Rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        return false;
    }
    sf_set_string(file, SF_STR_TITLE, title.c_str());
    sf_set_string(file, SF_STR_ARTIST, artist.c_str());
    const sf_count_t n = sf_write_short(file, pcm.data(), static_cast<sf_count_t>(pcm.size()));
    sf_close(file);
    return n == static_cast<sf_count_t>(pcm.size());
}

std::vector<int16_t> excerpt(uint32_t seed, double from, double seconds) {
    const std::vector<int16_t> all = VxTestAudio::melody(Rate, TrackSeconds, seed);
    const auto begin = all.begin() + static_cast<long>(from * Rate);
    return std::vector<int16_t>(begin, begin + static_cast<long>(seconds * Rate));
}

// A tone rising from 200 Hz, by 300 Hz every second.
std::vector<int16_t> sweep(double seconds) {
    std::vector<int16_t> pcm(static_cast<size_t>(seconds * Rate));
    for (size_t i = 0; i < pcm.size(); ++i) {
        const double t = static_cast<double>(i) / Rate;
        pcm[i] = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * (200.0 * t + 150.0 * t * t)));
    }
    return pcm;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vellix-test-clips FOLDER\n");
        return 64;
    }
    const std::filesystem::path root = argv[1];
    std::filesystem::create_directories(root / "catalogue");
    std::filesystem::create_directories(root / "clips");
    static const char* names[] = {"One", "Two", "Three", "Four"};
    bool ok = true;
    for (int i = 0; i < Tracks; ++i) {
        const std::string file = (root / "catalogue" / ("track-" + std::to_string(i + 1) + ".wav"));
        ok = ok && writeTagged(file, VxTestAudio::melody(Rate, TrackSeconds, FirstSeed + i),
                               std::string("Melody ") + names[i], "The Generators");
    }
    // Ten seconds from the middle of the third track, clean and under noise.
    const std::vector<int16_t> match = excerpt(FirstSeed + 2, 9.0, 10.0);
    ok = ok && testwav::write((root / "clips" / "match.wav").string(), Rate, match);
    ok = ok && testwav::write((root / "clips" / "noisy.wav").string(), Rate,
                              testwav::withNoise(match, 2500, 7));
    ok = ok && testwav::write((root / "clips" / "unknown.wav").string(), Rate, sweep(10.0));
    ok = ok && testwav::write((root / "clips" / "silence.wav").string(), Rate,
                              std::vector<int16_t>(10 * Rate, 0));
    if (!ok) {
        std::fprintf(stderr, "vellix-test-clips: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
