// Signs a corpus of clips and prints one line per clip: its name, the
// signature's size and a 64-bit digest of every signature byte (the salt is
// fixed, so the bytes depend on the audio alone). Run it from two builds and
// compare the outputs: any difference in the engine's output shows as a
// differing line. With --keep DIR every signature is also written there.
//
// The corpus: ten-second clips at three offsets of each audio file named (real
// music, decoded to 8000 Hz as ingest does) and each file whole; generated
// pieces at all three rates; edge cases (silence, full-scale and clipped
// signals, impulses, noise, sweeps, and lengths around the frame boundaries).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/EngineContext.h"
#include "service/ingest/SvcAudioDecoder.h"
#include "tests/support/TestMusic.h"

namespace fs = std::filesystem;
using vxprint::EngineContext;

namespace {

constexpr uint32_t kTick = 0x1234567u;

uint32_t fixedTick(void*) {
    return kTick;
}

uint64_t fnv64(const std::vector<unsigned char>& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char b : bytes)
        h = (h ^ b) * 1099511628211ull;
    return h;
}

// Signs with the feed cut into blocks of `block` samples.
std::vector<unsigned char> sign(int rate, const int16_t* samples, size_t count, size_t block) {
    EngineContext* ctx = EngineContext::create(rate, static_cast<int32_t>(count));
    if (ctx == nullptr)
        return {};
    ctx->setTickSource(fixedTick, nullptr);
    for (size_t at = 0; at < count; at += block)
        (void)ctx->flow(samples + at, static_cast<int32_t>(std::min(block, count - at)));
    const int32_t size = ctx->freeze();
    std::vector<unsigned char> out(size > 0 ? static_cast<size_t>(size) : 0);
    if (size > 0)
        (void)ctx->flushTo(out.data(), size);
    EngineContext::destroy(ctx);
    return out;
}

struct Corpus {
    std::string keep;
    size_t clips = 0;
    double seconds = 0;

    void run(const std::string& name, int rate, const std::vector<int16_t>& audio,
             size_t block = 512) {
        const std::vector<unsigned char> signature = sign(rate, audio.data(), audio.size(), block);
        std::printf("%-56s %6d Hz %9zu samples %6zu bytes %016llx\n", name.c_str(), rate,
                    audio.size(), signature.size(),
                    static_cast<unsigned long long>(fnv64(signature)));
        ++clips;
        seconds += static_cast<double>(audio.size()) / rate;
        if (!keep.empty()) {
            std::string file = name;
            std::replace_if(
                file.begin(), file.end(), [](char c) { return c == '/' || c == ' '; }, '_');
            std::ofstream(fs::path(keep) / (file + "." + std::to_string(rate) + ".sig"),
                          std::ios::binary)
                .write(reinterpret_cast<const char*>(signature.data()),
                       static_cast<std::streamsize>(signature.size()));
        }
    }
};

std::vector<int16_t> clip(const std::vector<int16_t>& audio, size_t from, size_t count) {
    if (from >= audio.size())
        return {};
    return {audio.begin() + static_cast<std::ptrdiff_t>(from),
            audio.begin() + static_cast<std::ptrdiff_t>(std::min(audio.size(), from + count))};
}

void edgeCases(Corpus& corpus) {
    constexpr double kPi = 3.14159265358979323846;
    for (int rate : {8000, 11025, 44100}) {
        const size_t second = static_cast<size_t>(rate);
        corpus.run("edge/silence", rate, std::vector<int16_t>(10 * second, 0));
        std::vector<int16_t> square(10 * second), dc(10 * second, 32767), impulses(10 * second, 0);
        std::vector<int16_t> noise(10 * second), sweep(10 * second), clipped;
        std::mt19937 rng(7);
        for (size_t i = 0; i < square.size(); ++i) {
            square[i] = ((i / 17) & 1) != 0 ? 32767 : -32768;
            noise[i] = static_cast<int16_t>(rng() & 0xFFFF);
            const double t = static_cast<double>(i) / rate;
            sweep[i] = static_cast<int16_t>(32767 * std::sin(2 * kPi * (50 * t + 190 * t * t)));
        }
        for (size_t i = 0; i < impulses.size(); i += 997)
            impulses[i] = (i & 1) != 0 ? 32767 : -32768;
        for (int16_t v : TestMusic::piece(3, 10, rate))
            clipped.push_back(static_cast<int16_t>(std::clamp(8 * int32_t{v}, -32768, 32767)));
        corpus.run("edge/square", rate, square);
        corpus.run("edge/full-scale-dc", rate, dc);
        corpus.run("edge/impulses", rate, impulses);
        corpus.run("edge/white-noise", rate, noise);
        corpus.run("edge/sweep", rate, sweep);
        corpus.run("edge/clipped-music", rate, clipped);
        // Lengths around the first frame, the hop and a selection window.
        const std::vector<int16_t> music = TestMusic::piece(4, 3, rate);
        for (size_t n : {size_t{0}, size_t{1}, size_t{63}, size_t{1023}, size_t{1024}, size_t{1087},
                         size_t{1088}, size_t{4000}, second / 2, 2 * second + 1})
            corpus.run("edge/short-" + std::to_string(n), rate, clip(music, 0, n));
        corpus.run("edge/odd-blocks", rate, music, 37);
    }
}

} // namespace

int main(int argc, char** argv) {
    Corpus corpus;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--keep" && i + 1 < argc) {
            corpus.keep = argv[++i];
            fs::create_directories(corpus.keep);
        } else if (fs::is_directory(a)) {
            for (const auto& entry : fs::recursive_directory_iterator(a))
                if (entry.is_regular_file())
                    files.push_back(entry.path().string());
        } else {
            files.push_back(a);
        }
    }
    std::sort(files.begin(), files.end());

    edgeCases(corpus);
    for (uint32_t seed = 1; seed <= 12; ++seed)
        for (int rate : {8000, 11025, 44100})
            corpus.run("generated/" + std::to_string(seed), rate, TestMusic::piece(seed, 20, rate));

    for (const std::string& file : files) {
        SvcDecodedAudio audio;
        std::string error;
        if (SvcAudioDecoder::decodeFile(file, audio, error).failed()) {
            std::fprintf(stderr, "engine_corpus: skipped %s\n", error.c_str());
            continue;
        }
        const std::string name = "music/" + fs::path(file).filename().string();
        const size_t n = audio.samples.size();
        for (size_t offset : {size_t{0}, n / 3, (2 * n) / 3})
            corpus.run(name + "@" + std::to_string(offset), 8000,
                       clip(audio.samples, offset, 80000));
        corpus.run(name + "/whole", 8000, audio.samples, 4096);
    }
    std::fprintf(stderr, "engine_corpus: %zu clips, %.0f s of audio\n", corpus.clips,
                 corpus.seconds);
    return 0;
}
