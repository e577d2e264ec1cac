// Ingest speed stage by stage; see CMakeLists.txt.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "service/index/SvcFingerprinter.h"
#include "service/ingest/SvcAudioDecoder.h"
#include "service/ingest/SvcContentHash.h"
#include "tests/support/OptionValues.h"

namespace fs = std::filesystem;

namespace {

// Runs each file through hashing, decoding and landmark analysis, one after another on the main
// thread, and prints for each stage how many seconds of audio it handles per CPU second. The CPU
// clock covers the calling thread only, so work done on another thread would not show. Samples and
// landmarks of the first round also go into a digest, so two builds can be compared for equal
// output as well as for speed.
double threadCpuSeconds() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec * 1e-9;
}

// Applied only to files found inside a folder; a file named on the command line is taken whatever
// its extension. The comparison is in lower case, so Song.MP3 is accepted.
bool isAudio(const fs::path& path) {
    static const char* const kExtensions[] = {".ogg", ".oga", ".opus", ".flac", ".mp3", ".wav"};
    std::string ext = path.extension().string();
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char may hold.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return std::find_if(std::begin(kExtensions), std::end(kExtensions),
                        [&](const char* e) { return ext == e; }) != std::end(kExtensions);
}

// 64-bit FNV-1a, folded over every landmark of every track in order.
struct Digest {
    uint64_t value = 1469598103934665603ull;
    // Each step depends on the value so far, so order matters, but the split into calls does not:
    // 4 bytes and then 8 give the same result as 12 at once.
    void add(const void* data, size_t size) {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i)
            value = (value ^ p[i]) * 1099511628211ull;
    }
};

// CPU time adds up over all files and rounds. A stage still at 0 did not run and is not printed.
struct Stage {
    const char* name;
    double cpu = 0;
};

// Returns the status so that main can print and leave in one statement: help goes to stdout with
// 0, a mistake to stderr with 2.
int usage(FILE* to = stderr, int status = 2) {
    std::fprintf(to, "usage: ingest_bench [--repeat N] [--stage decode|analyse|all] "
                     "FILE-OR-FOLDER...\n");
    return status;
}

} // namespace

int main(int argc, char** argv) {
    int repeat = 1;
    std::string only = "all";
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            return usage(stdout, 0);
        } else if (a == "--repeat" || a == "--stage") {
            if (i + 1 == argc) {
                std::fprintf(stderr, "ingest_bench: %s needs a value\n", a.c_str());
                return usage();
            }
            const std::string value = argv[++i];
            size_t count = 0;
            if (a == "--stage") {
                // Not checked here; an unknown stage is refused after the loop.
                only = value;
            } else if (readCount(value, count) && count >= 1 && count <= 1000) {
                repeat = static_cast<int>(count);
            } else {
                std::fprintf(stderr, "ingest_bench: --repeat: not a valid value: %s\n",
                             value.c_str());
                return usage();
            }
        } else if (a.starts_with("-")) {
            std::fprintf(stderr, "ingest_bench: not an option: %s\n", a.c_str());
            return usage();
        } else if (fs::is_directory(a)) {
            for (const auto& entry : fs::recursive_directory_iterator(a))
                if (entry.is_regular_file() && isAudio(entry.path()))
                    files.push_back(entry.path().string());
        } else {
            files.push_back(a);
        }
    }
    if (files.empty() || (only != "all" && only != "decode" && only != "analyse"))
        return usage();
    // Folders are listed in no specified order, and the digest depends on the order of the files.
    std::sort(files.begin(), files.end());

    Stage hash{"hash"}, decode{"decode"}, analyse{"analyse"};
    double audioSeconds = 0;
    // Failures are counted in every round, so one unreadable file with --repeat 3 counts as 3,
    // while landmarks are counted in the first round only.
    size_t landmarks = 0, failed = 0;
    Digest digest;
    for (int round = 0; round < repeat; ++round) {
        for (const std::string& file : files) {
            std::string error, hex;
            SvcDecodedAudio audio;
            const double t0 = threadCpuSeconds();
            const bool hashed = SvcContentHash::ofFile(file, hex, error).succeeded();
            const double t1 = threadCpuSeconds();
            if (!hashed || SvcAudioDecoder::decodeFile(file, audio, error).failed()) {
                std::fprintf(stderr, "ingest_bench: %s\n", error.c_str());
                ++failed;
                continue;
            }
            // Added only once both steps have succeeded, so a file that fails to decode puts no
            // time into the hash or decode rate.
            hash.cpu += t1 - t0;
            decode.cpu += threadCpuSeconds() - t1;
            // Grows in every round, as the CPU times do, so the rates are averages over the
            // repeats.
            audioSeconds += audio.seconds();
            // The digest is the benchmark's own work, outside every stage.
            if (round == 0)
                digest.add(audio.samples.data(), audio.samples.size() * sizeof(int16_t));
            if (only == "decode")
                continue;
            const double t2 = threadCpuSeconds();
            SvcLandmarks marks;
            if (SvcFingerprinter::forReference(audio.samples.data(), audio.samples.size(), marks)
                    .failed()) {
                std::fprintf(stderr, "ingest_bench: no landmarks for %s\n", file.c_str());
                ++failed;
                continue;
            }
            analyse.cpu += threadCpuSeconds() - t2;
            // Later rounds would only repeat the same landmarks; leaving them out keeps the digest
            // independent of --repeat.
            if (round == 0) {
                landmarks += marks.size();
                for (const SvcLandmark& m : marks) {
                    // Copying the fields into a plain array keeps any padding of the struct out of
                    // the digest.
                    const uint32_t fields[3] = {m.time, m.frequency, m.magnitude};
                    digest.add(fields, sizeof fields);
                }
            }
        }
    }
    std::printf("%zu files x %d, %.1f s of audio, %zu landmarks, %zu failed\n", files.size(),
                repeat, audioSeconds, landmarks, failed);
    if (audioSeconds <= 0) {
        std::fprintf(stderr,
                     "ingest_bench: no audio could be read, so there is no speed to give\n");
        return 1;
    }
    double total = 0;
    for (const Stage* s : {&hash, &decode, &analyse}) {
        if (s->cpu <= 0)
            continue;
        // The total rate comes from the summed time: 600 s of audio with stages of 1, 2 and 3 CPU
        // s gives 100.
        total += s->cpu;
        std::printf("  %-8s %8.3f CPU s  %8.1f audio s per CPU s\n", s->name, s->cpu,
                    audioSeconds / s->cpu);
    }
    std::printf("  %-8s %8.3f CPU s  %8.1f audio s per CPU s\n", "total", total,
                audioSeconds / total);
    std::printf("digest (samples and landmarks) %016llx\n",
                static_cast<unsigned long long>(digest.value));
    // One failed file is enough for status 1, even though the speeds of the others were printed.
    return failed == 0 ? 0 : 1;
}
