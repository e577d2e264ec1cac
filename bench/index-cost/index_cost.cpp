// What the landmark index costs as the catalogue grows; see CMakeLists.txt.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/Process.h"
#include "service/catalogue/SvcSqliteCatalogue.h"
#include "service/images/SvcArtwork.h"
#include "service/index/SvcFingerprinter.h"
#include "service/index/SvcPinkNoise.h"
#include "service/index/SvcTrackIndex.h"
#include "service/index/testing/SvcAudioDegrade.h"
#include "service/index/testing/SvcLandmarkCache.h"
#include "service/index/testing/SvcReadScaling.h"
#include "tests/support/OptionValues.h"
#include "tests/support/Percentile.h"
#include "tests/support/ProcessMemory.h"
#include "tests/support/TestMusic.h"
#include "tests/support/TestWav.h"

namespace fs = std::filesystem;

namespace {

// Builds a landmark index over generated pieces, or takes one left by an earlier run, and prints
// what it costs to write, open, hold in memory and query. Worker threads analyse the pieces into a
// shared batch that is written to the index, which is then closed and opened again so that the
// timed open starts from the files. Piece t comes from seed 7000000 + t both there and in the
// query loop, so clips are cut from the same audio without storing it. The catalogue has to be
// opened first, because the index is created and opened with a binding read from it.
constexpr int kRate = 8000;

// Counts the calling thread's CPU time only, so both readings of a difference must be taken on the
// same thread. Each worker can thus time its own analysis while others run.
double threadCpuSeconds() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec * 1e-9;
}

// Wall time, so waiting for the disk counts here, unlike in threadCpuSeconds. The steady clock is
// not moved by changes of the system time.
double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    size_t tracks = 100;
    double seconds = 60;
    unsigned threads = 4;
    std::string folder, service, landmarkFolder;
    bool reuse = false;
    std::vector<double> scaleToHours;
    bool understood = true;
    // Options are read in pairs, which is why --reuse takes a value too. A last option without a
    // value ends the loop and leads to the usage text.
    for (int i = 1; i < argc && understood; i += 2) {
        const std::string arg = argv[i];
        if (i + 1 == argc) {
            understood = false;
            break;
        }
        const std::string value = argv[i + 1];
        // The range check of --threads is part of its branch condition: a value of 0 or above
        // UINT32_MAX matches no branch, reaches the final else and is refused.
        size_t count = 0;
        if (arg == "--tracks")
            understood = readCount(value, tracks);
        else if (arg == "--seconds")
            understood = readReal(value, seconds) && seconds > 0;
        else if (arg == "--threads" && readCount(value, count) && count >= 1 && count <= UINT32_MAX)
            threads = static_cast<unsigned>(count);
        else if (arg == "--folder")
            folder = value;
        else if (arg == "--service")
            service = value;
        else if (arg == "--landmarks")
            landmarkFolder = value;
        else if (arg == "--reuse")
            reuse = value == "1";
        else if (arg == "--scale-to-hours")
            understood = readReals(value, scaleToHours);
        else
            understood = false;
        if (!understood)
            std::fprintf(stderr, "index_cost: %s %s: not an option and a valid value\n",
                         arg.c_str(), value.c_str());
    }
    if (!understood || folder.empty()) {
        std::fprintf(stderr, "usage: index_cost --tracks N [--seconds S] [--threads T] "
                             "--folder DIR [--service PATH] [--landmarks DIR] [--reuse 1] "
                             "[--scale-to-hours H,H...]\n");
        return 2;
    }
    // The folder is emptied only when it is new, empty or an earlier run's
    // (its catalogue is there): a mistyped --folder must not cost what it holds.
    {
        const fs::path dir(folder);
        std::error_code error;
        // A folder holding only notes.txt, for example, has no catalogue.db and is not empty, so
        // the run stops here before anything is removed.
        if (fs::exists(dir) && (!fs::is_directory(dir) ||
                                (!fs::exists(dir / "catalogue.db") && !fs::is_empty(dir, error)))) {
            std::fprintf(
                stderr,
                "index_cost: --folder %s is neither an empty folder nor an earlier run's; give a "
                "new or empty folder\n",
                folder.c_str());
            return 2;
        }
    }
    // --reuse 1: the folder of an earlier run with the same --tracks and
    // --seconds is measured again without being rebuilt.
    reuse = reuse && fs::exists(fs::path(folder) / SvcTrackIndex::kFolderName);
    // When --reuse 1 was given but the folder holds no index, reuse has just become false and the
    // folder is built afresh.
    if (!reuse) {
        fs::remove_all(folder);
        fs::create_directories(folder);
    }

    // The catalogue's rows (no audio files: only the index is measured).
    std::unique_ptr<SvcSqliteCatalogue> catalogue;
    std::string error;
    if (SvcSqliteCatalogue::open(folder, catalogue, error).failed()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // The same binding is passed to create and to the later open, so it is read once, before
    // either.
    SvcIndexBinding binding;
    if (catalogue->indexBinding(binding.catalogueIdentity, binding.generation).failed())
        return 1;
    // With --reuse 1 this stays null until the open further down; nothing before that may use the
    // index.
    std::unique_ptr<SvcTrackIndex> index;
    if (!reuse && SvcTrackIndex::create(folder, binding, index, error).failed()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // One cover serves all the rows, so drawing it is not repeated for each track.
    const std::string art = SvcArtwork::coverPng("cost", "bench", 64);
    std::vector<uint32_t> ids(tracks);
    for (size_t t = 0; t < tracks; ++t) {
        if (reuse) {
            // Relies on the earlier run's catalogue having numbered its rows from 1 in the order
            // they were added. A query counts as found only if the index returns this id.
            ids[t] = static_cast<uint32_t>(t + 1);
            continue;
        }
        SvcNewTrack track;
        track.title = "piece " + std::to_string(t);
        track.source = "/generated/" + std::to_string(t);
        track.contentHash = std::to_string(t);
        track.durationSeconds = seconds;
        track.artBytes = art;
        track.artMime = "image/png";
        if (catalogue->addTrack(track, ids[t]).failed())
            return 1;
    }

    // --landmarks DIR: the pieces' landmarks are kept there and reused by
    // later runs (of any --tracks with the same --seconds), so that a change
    // of the index is measured without analysing the audio again.
    const SvcLandmarkCache cache(landmarkFolder);
    // The description holds the length of the pieces and the analysis settings but not the number
    // of tracks, which is what lets runs of different --tracks share the folder.
    if (!cache.open("index_cost pieces of " + std::to_string(seconds) + " s\n",
                    SvcLandmarkCache::analysisLine({}), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }

    // Analysis as `add` does it, on worker threads; the index written in
    // batches of 64 tracks as `add` writes it.
    std::atomic<size_t> next{0};
    // Guards the batch, the time totals and the writes to the index, all of which the workers
    // share.
    std::mutex lock;
    std::vector<std::pair<uint32_t, SvcLandmarks>> batch;
    double analysisCpu = 0, analysedSeconds = 0, writeSeconds = 0, longestWrite = 0;
    // Call it with the lock held, or after the workers have been joined. An empty batch never
    // touches the index, which matters with --reuse 1, where the index is still null at the final
    // call.
    auto flush = [&] {
        const auto start = std::chrono::steady_clock::now();
        if (!batch.empty() && index->addMany(batch).failed())
            std::fprintf(stderr, "cannot write the index\n");
        const double took = since(start);
        writeSeconds += took;
        longestWrite = std::max(longestWrite, took);
        batch.clear();
    };
    auto worker = [&] {
        // The atomic counter gives each piece to exactly one thread, and a thread stops at the
        // first number past the end. Pieces therefore reach the batch in no fixed order, which is
        // why the id travels with the landmarks.
        for (size_t t; (t = next++) < tracks;) {
            SvcLandmarks landmarks;
            double used = 0;
            if (!cache.load(static_cast<uint32_t>(t + 1), landmarks)) {
                const std::vector<int16_t> audio = TestMusic::piece(7000000 + t, seconds);
                // Read after the audio has been generated, so that only the analysis is timed.
                const double cpu = threadCpuSeconds();
                if (SvcFingerprinter::forReference(audio.data(), audio.size(), landmarks).failed())
                    continue;
                used = threadCpuSeconds() - cpu;
                cache.keep(static_cast<uint32_t>(t + 1), landmarks);
            }
            // Taken only after the analysis, which can therefore run in parallel. A flush happens
            // under this lock, so workers that finish meanwhile wait for the write.
            std::lock_guard guard(lock);
            // Landmarks loaded from the cache leave used at 0 and add neither CPU time nor audio,
            // so the ingest rate covers only pieces analysed in this run.
            if (used > 0) {
                analysisCpu += used;
                analysedSeconds += seconds;
            }
            batch.emplace_back(ids[t], std::move(landmarks));
            if (batch.size() >= 64)
                flush();
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads && !reuse; ++t)
        pool.emplace_back(worker);
    for (std::thread& t : pool)
        t.join();
    // Writes what is left below a full batch: 100 tracks give one write of 64 in a worker and one
    // of 36 here.
    flush();
    // Closes the index before the memory baseline is read, so that the growth reported later is
    // that of the reopened index.
    index.reset();
    const double audioHours = tracks * seconds / 3600;

    // Open, as a command or `serve` does.
    const size_t before = processMemoryBytes("VmRSS");
    const auto opening = std::chrono::steady_clock::now();
    if (SvcTrackIndex::open(folder, binding, index, error).failed()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const double openSeconds = since(opening);
    const size_t afterOpen = processMemoryBytes("VmRSS");
    const SvcIndexStats stats = index->stats();

    // Ten-second clips at 10 dB pink noise, matched in the process.
    std::mt19937 rng(11);
    std::vector<double> ms, keys, entries;
    size_t found = 0;
    std::vector<int16_t> firstClip;
    std::vector<SvcFoldedReads> reads;
    // The generator's seed is fixed, so runs with the same --tracks and --seconds ask the same 300
    // queries and can be compared.
    for (int q = 0; q < 300; ++q) {
        const size_t t = rng() % tracks;
        const std::vector<int16_t> audio = TestMusic::piece(7000000 + t, seconds);
        // Keeps the whole clip inside the piece: 60 s at 8000 Hz are 480000 samples, so the start
        // lies between 0 and 399999.
        const size_t start = rng() % (audio.size() - 10 * kRate);
        std::vector<int16_t> clip = SvcAudioDegrade::excerpt(audio, start, 10 * kRate);
        clip = SvcPinkNoise::addTo(clip.data(), clip.size(), 10, rng());
        if (firstClip.empty())
            firstClip = clip;
        SvcLandmarks landmarks;
        // A clip without landmarks is left out of the timings, so ms.size() is the number of
        // queries really made and the total that found is printed against.
        if (SvcFingerprinter::forQuery(clip.data(), clip.size(), landmarks).failed())
            continue;
        // Starts after the fingerprinting, so the figure is the index lookup alone.
        const auto begin = std::chrono::steady_clock::now();
        std::vector<SvcKeyRead> read;
        const SvcMatchResult result =
            index->query(landmarks, scaleToHours.empty() ? nullptr : &read);
        ms.push_back(since(begin) * 1000);
        keys.push_back(static_cast<double>(result.keysRead));
        entries.push_back(static_cast<double>(result.entriesRead));
        // A match with another track does not count.
        found += result.matched && result.trackId == ids[t];
        if (!scaleToHours.empty())
            reads.push_back(foldReads(read));
    }
    const size_t afterQueries = processMemoryBytes("VmRSS");

    std::printf("tracks %zu of %.0f s (%.1f h of audio), %zu landmarks, %zu key entries\n", tracks,
                seconds, audioHours, stats.landmarks, stats.hashes);
    // Without analysed audio, as when all landmarks came from the cache, there is no rate to print
    // and the division would be by zero.
    if (!reuse && analysedSeconds > 0)
        std::printf("ingest (engine analysis of generated audio): %.0f audio s per CPU s\n",
                    analysedSeconds / analysisCpu);
    if (!reuse)
        std::printf("index writes %.1f s (the longest, which merged the most, %.1f s)\n",
                    writeSeconds, longestWrite);
    std::printf("index on disk: %.1f MB (%.1f MB per audio hour)\n", stats.fileBytes / 1e6,
                stats.fileBytes / 1e6 / audioHours);
    std::printf("open: %.1f ms; resident memory +%.1f MB after open, +%.1f MB after %zu "
                "queries (%.1f MB per audio hour); own tables %.2f MB\n",
                openSeconds * 1000, (afterOpen - before) / 1e6, (afterQueries - before) / 1e6,
                ms.size(), (afterQueries - before) / 1e6 / audioHours, stats.memoryBytes / 1e6);
    std::printf("in-process match: median %.2f ms, p99 %.2f ms; %zu of %zu found\n",
                percentile(ms, 0.5), percentile(ms, 0.99), found, ms.size());
    std::printf("read per query: keys median %.0f; entries median %.0f, p99 %.0f, max %.0f\n",
                percentile(keys, 0.5), percentile(entries, 0.5), percentile(entries, 0.99),
                percentile(entries, 1.0));

    printScaledReads(reads, stats.hashes, audioHours, scaleToHours);

    if (!service.empty()) {
        const fs::path clip = fs::path(folder) / "clip.wav";
        testwav::write(clip.string(), kRate, firstClip);
        std::vector<double> wall;
        for (int run = 0; run < 7; ++run) {
            const auto start = std::chrono::steady_clock::now();
            int status = 0;
            // Each run starts a new process, so its wall time includes starting up and opening the
            // catalogue, which the in-process figure leaves out.
            if (process::run({service, "query", "--catalogue", folder, clip.string()}, status)
                    .failed())
                return 1;
            wall.push_back(since(start) * 1000);
        }
        std::printf("`vellix-service query` of one clip as a process: median %.1f ms, best %.1f "
                    "ms (7 runs)\n",
                    percentile(wall, 0.5), percentile(wall, 0.0));
    }
    return 0;
}
