// The time from the end of a recording to the result the user sees, on
// loopback against the recognition service with a large catalogue.
//
//   tag_latency [--tracks N] [--tags K]
//
// Builds a catalogue of N generated tracks (default 1000, added in batches),
// serves it on 127.0.0.1, sets the logic up and runs K tags (default 30) of
// ten-second clips from random catalogue tracks through the whole tag: the
// file source delivers the recording at once, so the clock starts when the
// recorder has the sample and stops when Tag returns with the stored result.
// Prints the median and the 95th percentile, and how many tags matched.
#include "logic/VlxAppLogicMarketplace.h"
#include "tests/support/TestMusic.h"
#include "logic/testing/LogicHarness.h"
#include "logic/testing/ServiceProcess.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Rate = 8000;
constexpr double TrackSeconds = 20.0;
constexpr uint32_t Batch = 100;

struct Timing {
    Clock::time_point recorded;
    bool seen = false;
    static void phase(void* context, uint32_t p) {
        auto* self = static_cast<Timing*>(context);
        if (p == VlxAppLogic::PhaseRecording && !self->seen) {
            self->recorded = Clock::now();
            self->seen = true;
        }
    }
};

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

} // namespace

int main(int argc, char** argv) {
    uint32_t trackCount = 1000;
    uint32_t tagCount = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--tracks") {
            trackCount = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
        } else if (option == "--tags") {
            tagCount = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
        }
    }
    if (!ServiceProcess::Available() || trackCount == 0 || tagCount == 0) {
        std::fprintf(stderr, "tag_latency: needs the vellix-service program of this build\n");
        return 1;
    }

    LogicHarness harness;
    ServiceProcess service(harness.Folder().path());
    const auto ingestStart = Clock::now();
    for (uint32_t first = 0; first < trackCount; first += Batch) {
        std::vector<std::string> files;
        for (uint32_t i = first; i < std::min(trackCount, first + Batch); ++i) {
            const std::string file = harness.Folder().file("t" + std::to_string(i) + ".wav");
            testwav::write(file, Rate, TestMusic::piece(1000 + i, TrackSeconds, Rate));
            files.push_back(file);
        }
        if (!service.AddTracks(files)) {
            std::fprintf(stderr, "tag_latency: adding tracks failed\n");
            return 1;
        }
        for (const std::string& file : files) {
            std::filesystem::remove(file);
        }
    }
    const double ingestSeconds = std::chrono::duration<double>(Clock::now() - ingestStart).count();
    if (!service.Serve() || !harness.Start(service.Address()) ||
        harness.Logic().Setup().code() != hr::Ok) {
        std::fprintf(stderr, "tag_latency: the service could not be set up\n");
        return 1;
    }

    std::mt19937 random(42);
    std::uniform_int_distribution<uint32_t> pick(0, trackCount - 1);
    std::vector<double> milliseconds;
    uint32_t matched = 0;
    const std::string clip = harness.Folder().file("clip.wav");
    harness.audioSource = WaveInSource::file(clip);
    for (uint32_t k = 0; k < tagCount; ++k) {
        const std::vector<int16_t> track =
            TestMusic::piece(1000 + pick(random), TrackSeconds, Rate);
        const std::vector<int16_t> excerpt(track.begin() + 4 * Rate, track.begin() + 14 * Rate);
        testwav::write(clip, Rate, excerpt);
        Timing timing;
        const HResult result = harness.Logic().Tag(&Timing::phase, &timing);
        const auto done = Clock::now();
        if (!timing.seen) {
            continue;
        }
        matched += result.code() == hr::Ok ? 1 : 0;
        milliseconds.push_back(
            std::chrono::duration<double, std::milli>(done - timing.recorded).count());
    }
    if (milliseconds.empty()) {
        std::fprintf(stderr, "tag_latency: no tag ran\n");
        return 1;
    }
    std::printf("catalogue: %u tracks of %.0f s, ingested in %.1f s\n", trackCount, TrackSeconds,
                ingestSeconds);
    std::printf("tags: %zu, matched: %u\n", milliseconds.size(), matched);
    std::printf("end of recording to result: median %.1f ms, p95 %.1f ms, max %.1f ms\n",
                percentile(milliseconds, 0.5), percentile(milliseconds, 0.95),
                *std::max_element(milliseconds.begin(), milliseconds.end()));
    return 0;
}
