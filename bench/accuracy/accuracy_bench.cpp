// The matcher's accuracy harness; see CMakeLists.txt for how to run it.
//
// Catalogue: every audio file under the --music folders except a few held
// out (they are music the service does not know), padded with generated
// pieces up to --tracks. Queries: --clips ten-second clips of each known and
// each held-out file, under every condition; plus clips of generated pieces
// that are not in the catalogue. A known clip counts as identified when the
// match is its own track (placed where the clip starts, or where the track
// repeats that passage: those are counted apart); a match on any other
// track, or any match for unknown music, is a false positive.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/Process.h"
#include "service/index/SvcFingerprinter.h"
#include "service/index/SvcLandmarkKeys.h"
#include "service/index/SvcPgLandmarkIndex.h"
#include "service/index/SvcPinkNoise.h"
#include "service/index/SvcTrackIndex.h"
#include "service/index/testing/SvcAudioDegrade.h"
#include "service/index/testing/SvcLandmarkCache.h"
#include "service/index/testing/SvcReadScaling.h"
#include "service/index/testing/SvcSharedRecording.h"
#include "service/ingest/SvcAudioDecoder.h"
#include "service/pg/SvcPgPool.h"
#include "tests/support/OptionValues.h"
#include "tests/support/Percentile.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestMusic.h"

namespace fs = std::filesystem;

namespace {

// Samples per second of all audio here; sample counts are turned into seconds by dividing by it,
// and the sox command lines repeat it as text.
constexpr int kRate = 8000;
// At 8000 samples a second a clip is 80,000 samples.
constexpr double kClipSeconds = 10;

struct Options {
    std::vector<std::string> music;
    std::string indexFolder; // empty: in memory
    // A folder of each track's reference landmarks, kept between runs: the
    // engine's analysis is most of the time of a large catalogue, and the
    // landmarks do not depend on how the index pairs or stores them.
    std::string landmarkFolder;
    size_t tracks = 1000;
    double padSeconds = 180;
    size_t holdout = 4;
    size_t clips = 6;
    size_t unknownPieces = 20;
    unsigned threads = 4;
    uint32_t seed = 1;
    // The noise levels of the reference analysis's noisy copies.
    std::vector<double> noisySnrsDb = SvcReferenceOptions{}.noisySnrsDb;
    double noisyMarginDb = SvcReferenceOptions{}.noisyMarginDb;
    double threshold = SvcTrackIndex::kDefaultThreshold;
    bool verbose = false;
    // Hours of audio of larger catalogues to work out the reads at.
    std::vector<double> scaleToHours;
    std::string features; // file for one line of evidence per query; empty: none
    // A PostgreSQL database that also gets every track; each query then runs
    // on both indexes and their answers are compared.
    std::string pg;
};

// One decoded file. Its place in the music list gives its catalogue id: entry 0 is track 1.
struct Track {
    std::string name;
    std::vector<int16_t> audio;
};

// CPU time of the calling thread, so time spent waiting for a lock, a disk or a core is left out.
// Both readings of a difference must come from the same thread.
double threadCpuSeconds() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec * 1e-9;
}

bool isAudioFile(const fs::path& path) {
    static const char* kExtensions[] = {".ogg", ".mp3", ".flac", ".wav", ".opus", ".m4a", ".oga"};
    std::string ext = path.extension().string();
    // The list holds lower-case extensions, so ".MP3" must be folded before the comparison.
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    return std::find_if(std::begin(kExtensions), std::end(kExtensions),
                        [&](const char* e) { return ext == e; }) != std::end(kExtensions);
}

// Runs sox on raw 8000 Hz mono 16-bit audio; `effects` go after the output.
bool sox(const fs::path& folder, const std::vector<int16_t>& in, std::vector<int16_t>& out,
         const std::vector<std::string>& outputFormat, const std::vector<std::string>& effects,
         const std::string& outputName) {
    const fs::path input = folder / "in.raw";
    const fs::path output = folder / outputName;
    {
        std::ofstream file(input, std::ios::binary);
        file.write(reinterpret_cast<const char*>(in.data()),
                   static_cast<std::streamsize>(in.size() * 2));
    }
    // -R: the same dither (GSM's output has fewer bits) on every run.
    std::vector<std::string> argv = {"sox", "-V1", "-R",   "-G", "-t",
                                     "raw", "-r",  "8000", "-e", "signed",
                                     "-b",  "16",  "-c",   "1",  input.string()};
    argv.insert(argv.end(), outputFormat.begin(), outputFormat.end());
    argv.push_back(output.string());
    argv.insert(argv.end(), effects.begin(), effects.end());
    int status = 0;
    if (process::run(argv, status).failed() || status != 0)
        return false;
    fs::path raw = output;
    if (output.extension() != ".raw") { // decode back to raw
        raw = folder / "back.raw";
        int back = 0;
        if (process::run({"sox", "-V1", "-R", output.string(), "-t", "raw", "-e", "signed", "-b",
                          "16", "-c", "1", "-r", "8000", raw.string()},
                         back)
                .failed() ||
            back != 0)
            return false;
    }
    std::ifstream file(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), {});
    out.resize(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return !out.empty();
}

const std::vector<std::string> kRawOut = {"-t", "raw", "-e", "signed", "-b", "16", "-c", "1"};

// The values index kConditionNames and the tallies and are written as numbers to the features
// file. A new condition goes before ConditionCount, with its name at the same place in the list of
// names.
enum Condition {
    Clean,
    Pink10,
    Pink5,
    Pink0,
    Telephone,
    Mixed,
    Reverb,
    Speed,
    PhoneInRoom,
    ConditionCount
};
const char* kConditionNames[] = {"clean",           "pink noise 10 dB", "pink noise 5 dB",
                                 "pink noise 0 dB", "telephone (GSM)",  "two songs (-6 dB)",
                                 "reverb",          "speed +2 %",       "phone in a room"};

// The clip of `source` from `start` under the condition; empty when sox fails.
std::vector<int16_t> makeClip(Condition condition, const std::vector<int16_t>& source, size_t start,
                              const std::vector<int16_t>& other, const fs::path& temp,
                              uint32_t seed) {
    const size_t length = static_cast<size_t>(kClipSeconds * kRate);
    std::vector<int16_t> clip = SvcAudioDegrade::excerpt(source, start, length);
    std::vector<int16_t> out;
    switch (condition) {
    case Clean:
        return clip;
    case Pink10:
        return SvcPinkNoise::addTo(clip.data(), clip.size(), 10, seed);
    case Pink5:
        return SvcPinkNoise::addTo(clip.data(), clip.size(), 5, seed);
    case Pink0:
        return SvcPinkNoise::addTo(clip.data(), clip.size(), 0, seed);
    case Telephone:
        sox(temp, clip, out, {"-t", "gsm", "-r", "8000", "-c", "1"}, {"sinc", "300-3400"},
            "out.gsm");
        return out;
    case Mixed: {
        // A passage of the other song as loud as it usually plays: the
        // loudest, in the engine's band, of a few taken at random (a random
        // one may fall on a silence, or on a fade).
        std::mt19937 rng(seed);
        std::vector<int16_t> passage;
        double loudest = -1;
        for (int tries = 0; tries < 4 && other.size() > length; ++tries) {
            std::vector<int16_t> candidate =
                SvcAudioDegrade::excerpt(other, rng() % (other.size() - length), length);
            const double power = SvcAudioDegrade::bandPower(candidate);
            if (power > loudest) {
                loudest = power;
                passage = std::move(candidate);
            }
        }
        return SvcAudioDegrade::mixedWith(clip, passage.empty() ? other : passage, -6);
    }
    case Reverb:
        sox(temp, clip, out, kRawOut, {"reverb", "50", "50", "100"}, "out.raw");
        out.resize(std::min(out.size(), length));
        return out;
    case PhoneInRoom:
        return SvcAudioDegrade::phoneInRoom(clip, seed);
    case Speed: {
        // 10.2 s played 2 % fast last 10 s.
        const std::vector<int16_t> longer =
            SvcAudioDegrade::excerpt(source, start, static_cast<size_t>(length * 1.02));
        sox(temp, longer, out, kRawOut, {"speed", "1.02", "rate", "8000"}, "out.raw");
        return out;
    }
    default:
        return {};
    }
}

struct Tally {
    size_t queries = 0;
    size_t identified = 0;
    size_t wrong = 0;     // matched another track (known music)
    size_t quieter = 0;   // of those, the quieter catalogue track mixed in
    size_t elsewhere = 0; // identified, placed at another repeat of the passage
    size_t unknown = 0;   // queries of music not in the catalogue
    size_t falsePositive = 0;
    size_t failed = 0;           // clip could not be made
    size_t generatedUnknown = 0; // of the unknown queries, generated pieces
    size_t generatedFalsePositive = 0;
    // Of the false positives (real music, generated pieces), those whose
    // answer holds the clip's recording at the place matched
    // (SvcSharedRecording).
    size_t sharedRecording = 0;
    size_t generatedSharedRecording = 0;
    std::vector<double> generatedMustNotMatch;
    std::vector<double> queryMs;
    // Per query: the best candidate's score, and whether it was right
    // (known music) or must not match (unknown music, or another track).
    std::vector<std::pair<double, bool>> right;
    std::vector<double> mustNotMatch;
};

// "10,0" from {10, 0}; "none" when empty.
std::string snrList(const std::vector<double>& snrsDb) {
    std::string list;
    for (const double snr : snrsDb) {
        char text[32];
        std::snprintf(text, sizeof text, "%s%g", list.empty() ? "" : ",", snr);
        list += text;
    }
    return list.empty() ? "none" : list;
}

// Reads snrList()'s form back; false when it is not one.
bool parseSnrList(const std::string& text, std::vector<double>& snrsDb) {
    if (text != "none")
        return readReals(text, snrsDb);
    snrsDb.clear();
    return true;
}

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        size_t count = 0;
        if (arg == "--music" && (v = value()))
            options.music.push_back(v);
        else if (arg == "--index" && (v = value()))
            options.indexFolder = v;
        else if (arg == "--landmarks" && (v = value()))
            options.landmarkFolder = v;
        else if (arg == "--tracks" && (v = value()) && readCount(v, options.tracks))
            ;
        else if (arg == "--pad-seconds" && (v = value()) && readReal(v, options.padSeconds))
            ;
        else if (arg == "--holdout" && (v = value()) && readCount(v, options.holdout))
            ;
        else if (arg == "--clips" && (v = value()) && readCount(v, options.clips))
            ;
        else if (arg == "--unknown-pieces" && (v = value()) && readCount(v, options.unknownPieces))
            ;
        else if (arg == "--threads" && (v = value()) && readCount(v, count) && count <= UINT32_MAX)
            options.threads = std::max(1u, static_cast<unsigned>(count));
        else if (arg == "--seed" && (v = value()) && readCount(v, count) && count <= UINT32_MAX)
            options.seed = static_cast<uint32_t>(count);
        else if (arg == "--noisy-snr" && (v = value()) && parseSnrList(v, options.noisySnrsDb))
            ;
        else if (arg == "--noisy-margin" && (v = value()) && readReal(v, options.noisyMarginDb))
            ;
        else if (arg == "--features" && (v = value()))
            options.features = v;
        else if (arg == "--pg" && (v = value()))
            options.pg = v;
        else if (arg == "--verbose")
            options.verbose = true;
        else if (arg == "--threshold" && (v = value()) && readReal(v, options.threshold))
            ;
        else if (arg == "--scale-to-hours" && (v = value()) && readReals(v, options.scaleToHours))
            ;
        else {
            if (v != nullptr)
                std::fprintf(stderr, "accuracy_bench: %s: not a valid value: %s\n", arg.c_str(), v);
            std::fprintf(
                stderr,
                "usage: accuracy_bench --music DIR [--music DIR ...] [--index DIR] "
                "[--landmarks DIR]\n"
                "  [--tracks N] [--pad-seconds S] [--holdout N] [--clips N]\n"
                "  [--unknown-pieces N] [--threads N] [--seed N] [--noisy-snr DB,...|none]\n"
                "  [--noisy-margin DB]\n"
                "  [--threshold SCORE] [--features FILE] [--pg postgresql://...]\n"
                "  [--scale-to-hours H,H...] [--verbose]\n");
            return false;
        }
    }
    if (options.music.empty())
        std::fprintf(stderr, "accuracy_bench: no --music DIR given (--help says how)\n");
    return !options.music.empty();
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options))
        return 2;

    // The music, decoded.
    std::vector<fs::path> files;
    for (const std::string& folder : options.music) {
        if (!fs::is_directory(folder)) {
            std::fprintf(stderr, "accuracy_bench: --music %s: not a folder\n", folder.c_str());
            return 2;
        }
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file() && isAudioFile(entry.path()))
                files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::mt19937 rng(options.seed);
    std::shuffle(files.begin(), files.end(), rng);
    // Decoded on the worker threads, kept in the files' (shuffled) order.
    std::vector<Track> music;
    double decodeCpu = 0;
    {
        std::vector<Track> decodedFiles(files.size());
        std::vector<std::string> problems(files.size());
        std::atomic<size_t> nextFile{0};
        std::mutex cpuLock;
        auto decodeWorker = [&] {
            for (size_t f; (f = nextFile++) < files.size();) {
                SvcDecodedAudio decoded;
                std::string error;
                const double cpu = threadCpuSeconds();
                if (SvcAudioDecoder::decodeFile(files[f].string(), decoded, error).failed()) {
                    problems[f] = "skipped: " + error;
                    continue;
                }
                {
                    std::lock_guard guard(cpuLock);
                    decodeCpu += threadCpuSeconds() - cpu;
                }
                if (decoded.seconds() < kClipSeconds * 1.1) {
                    problems[f] = "skipped (shorter than a clip): " + files[f].string();
                    continue;
                }
                decodedFiles[f].name = files[f].filename().string();
                decodedFiles[f].audio = std::move(decoded.samples);
            }
        };
        std::vector<std::thread> decoders;
        for (unsigned t = 0; t < options.threads; ++t)
            decoders.emplace_back(decodeWorker);
        for (std::thread& t : decoders)
            t.join();
        for (size_t f = 0; f < files.size(); ++f) {
            if (!problems[f].empty())
                std::fprintf(stderr, "%s\n", problems[f].c_str());
            else
                music.push_back(std::move(decodedFiles[f]));
        }
    }
    // Music held out must be music the catalogue lacks: versions of one
    // piece (a remaster, an older or longer cut, "2") stay together in the
    // catalogue, so that only pieces without a version in it are held out.
    auto family = [](const std::string& name) {
        std::string stem = fs::path(name).stem().string();
        std::transform(stem.begin(), stem.end(), stem.begin(), ::tolower);
        for (const char* suffix : {"_enhanced", "-enhanced", "-old", "-epic", "_epic"})
            if (stem.ends_with(suffix))
                stem.resize(stem.size() - std::strlen(suffix));
        while (!stem.empty() && (std::isdigit(static_cast<unsigned char>(stem.back())) ||
                                 stem.back() == '-' || stem.back() == '_'))
            stem.pop_back();
        return stem;
    };
    std::map<std::string, size_t> familySize;
    for (const Track& track : music)
        ++familySize[family(track.name)];
    std::stable_partition(music.begin(), music.end(),
                          [&](const Track& t) { return familySize[family(t.name)] > 1; });
    if (music.size() <= options.holdout) {
        std::fprintf(stderr, "need more than %zu music files\n", options.holdout);
        return 1;
    }
    const size_t known = music.size() - options.holdout;
    double musicSeconds = 0;
    for (const Track& track : music)
        musicSeconds += track.audio.size() / double{kRate};

    const SvcReferenceOptions referenceOptions{options.noisySnrsDb, options.noisyMarginDb};
    // What made the landmarks: the analysis with these settings, and the music.
    const std::string analysis = SvcLandmarkCache::analysisLine(referenceOptions);
    const std::string noisySettings = "noisy-snr " + snrList(options.noisySnrsDb) + " margin " +
                                      std::to_string(options.noisyMarginDb);
    std::string musicNames;
    for (size_t i = 0; i < known; ++i)
        musicNames += music[i].name + "\n";
    // The index, reused when a folder is given and was made with the same
    // settings and music.
    const std::string manifest = noisySettings + "\npairs " +
                                 std::to_string(SvcLandmarkKeys::kMaxGapFrames) + " " +
                                 std::to_string(SvcLandmarkKeys::kMaxBinDistance) + "\npad " +
                                 std::to_string(options.padSeconds) + "\n" + musicNames + analysis;
    // The landmark folder holds the analysis of these settings and music only.
    const std::string landmarkSettings =
        noisySettings + "\npad " + std::to_string(options.padSeconds) + "\n" + musicNames;
    const SvcLandmarkCache cache(options.landmarkFolder);
    {
        std::string error;
        if (!cache.open(landmarkSettings, analysis, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }

    std::unique_ptr<SvcTrackIndex> index;
    double openSeconds = 0;
    auto configured = [&] { index->setThreshold(options.threshold); };
    if (options.indexFolder.empty()) {
        index = SvcTrackIndex::createInMemory();
    } else {
        fs::create_directories(options.indexFolder);
        const fs::path manifestFile = fs::path(options.indexFolder) / "bench-manifest.txt";
        std::ifstream in(manifestFile);
        const std::string previous((std::istreambuf_iterator<char>(in)), {});
        if (!previous.empty() && previous != manifest) {
            std::fprintf(stderr, "%s was made with other settings or music; remove it first\n",
                         options.indexFolder.c_str());
            return 1;
        }
        std::ofstream(manifestFile) << manifest;
        std::string error;
        const auto opening = std::chrono::steady_clock::now();
        // The benchmark's own catalogue identity: an index folder made by it.
        const SvcIndexBinding binding{"accuracy-bench", 1};
        HResult opened = SvcTrackIndex::open(options.indexFolder, binding, index, error);
        if (opened == hr::NothingFound)
            opened = SvcTrackIndex::create(options.indexFolder, binding, index, error);
        if (opened.failed()) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        openSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - opening).count();
    }

    configured();

    std::unique_ptr<SvcPgLandmarkIndex> pgIndex;
    std::shared_ptr<SvcPgPool> pgPool;
    if (!options.pg.empty()) {
        std::string error;
        std::unique_ptr<SvcPgPool> pool;
        if (SvcPgPool::create(options.pg, options.threads + 1, pool, error).failed() ||
            SvcPgLandmarkIndex::open(pgPool = std::move(pool), pgIndex, error).failed()) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        pgIndex->setThreshold(options.threshold);
    }
    std::atomic<uint64_t> pgAddMicroseconds{0};
    const auto ingestStart = std::chrono::steady_clock::now();

    // Indexing: real tracks get ids 1..known, generated ones the rest.
    std::vector<uint32_t> todo;
    for (uint32_t id = 1; id <= std::max(options.tracks, known); ++id)
        if (!index->contains(id) || (pgIndex && !pgIndex->contains(id)))
            todo.push_back(id);
    auto padLength = [&](uint32_t id) {
        return options.padSeconds * (0.75 + 0.5 * ((id * 2654435761u) % 1000) / 1000.0);
    };
    std::atomic<size_t> next{0};
    std::mutex lock;
    double fingerprintCpu = 0, addSeconds = 0, indexedSeconds = 0;
    std::vector<std::pair<uint32_t, SvcLandmarks>> batch;
    auto flush = [&] {
        const auto start = std::chrono::steady_clock::now();
        if (!batch.empty() && index->addMany(batch).failed())
            std::fprintf(stderr, "cannot index %zu tracks\n", batch.size());
        batch.clear();
        addSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    auto worker = [&] {
        for (size_t i; (i = next++) < todo.size();) {
            const uint32_t id = todo[i];
            SvcLandmarks landmarks;
            const bool analysed = !cache.load(id, landmarks);
            std::vector<int16_t> generated;
            const std::vector<int16_t>* audio = &generated;
            if (id <= known)
                audio = &music[id - 1].audio;
            else if (analysed)
                generated = TestMusic::piece(1000000 + id, padLength(id));
            const double cpu = threadCpuSeconds();
            if (analysed) {
                if (SvcFingerprinter::forReference(audio->data(), audio->size(), landmarks,
                                                   referenceOptions)
                        .failed())
                    continue;
                cache.keep(id, landmarks);
            }
            const double used = threadCpuSeconds() - cpu;
            // A track the database holds already (made by an earlier run, or
            // anew by its migration) is left as it is.
            if (pgIndex && !pgIndex->contains(id)) {
                // Outside the lock: the database takes adds from every worker.
                const auto begin = std::chrono::steady_clock::now();
                if (pgIndex->add(id, landmarks).failed())
                    std::fprintf(stderr, "cannot add track %u to the database\n", id);
                pgAddMicroseconds +=
                    static_cast<uint64_t>(std::chrono::duration<double, std::micro>(
                                              std::chrono::steady_clock::now() - begin)
                                              .count());
            }
            std::lock_guard<std::mutex> guard(lock);
            // Written as `add` writes: in batches of 64 tracks.
            batch.emplace_back(id, std::move(landmarks));
            if (batch.size() >= 64)
                flush();
            if (analysed) {
                fingerprintCpu += used;
                indexedSeconds += audio->size() / double{kRate};
            }
            if (i % 50 == 0)
                std::fprintf(stderr, "\rindexed %zu of %zu", i + 1, todo.size());
        }
    };
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < options.threads; ++t)
        workers.emplace_back(worker);
    for (std::thread& t : workers)
        t.join();
    flush();
    std::fprintf(stderr, "\n");
    const double ingestWall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - ingestStart).count();
    const SvcIndexStats stats = index->stats();
    // The two indexes' answers, query by query.
    size_t pgSame = 0, pgDifferent = 0, pgFailed = 0;
    std::vector<double> pgQueryMs, pgRows, pgKeys, pgStatements;
    std::vector<double> localKeys, localEntries;
    std::vector<SvcFoldedReads> reads;

    // Queries.
    auto tempFolder = std::make_unique<TempFolder>("accuracy-bench");
    if (tempFolder->path().empty()) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path temp = tempFolder->path();
    std::vector<Tally> tallies(ConditionCount);
    std::unique_ptr<FILE, int (*)(FILE*)> features(
        options.features.empty() ? nullptr : std::fopen(options.features.c_str(), "w"),
        std::fclose);
    std::vector<double> allQueryMs;
    std::uniform_real_distribution<double> unit(0, 1);
    auto runQuery = [&](Condition condition, const std::vector<int16_t>& source, uint32_t expected,
                        const std::vector<int16_t>& other, uint32_t otherId, bool generated,
                        const std::string& sourceName) {
        const size_t room = source.size() - static_cast<size_t>(kClipSeconds * 1.03 * kRate);
        const size_t start = static_cast<size_t>(unit(rng) * room);
        const std::vector<int16_t> clip = makeClip(condition, source, start, other, temp, rng());
        Tally& tally = tallies[condition];
        if (clip.empty()) {
            ++tally.failed;
            return;
        }
        SvcLandmarks landmarks;
        if (SvcFingerprinter::forQuery(clip.data(), clip.size(), landmarks).failed()) {
            ++tally.failed;
            return;
        }
        const auto begin = std::chrono::steady_clock::now();
        std::vector<SvcKeyRead> read;
        const SvcMatchResult result =
            index->query(landmarks, options.scaleToHours.empty() ? nullptr : &read);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
                .count();
        if (!options.scaleToHours.empty())
            reads.push_back(foldReads(read));
        tally.queryMs.push_back(ms);
        allQueryMs.push_back(ms);
        localKeys.push_back(static_cast<double>(result.keysRead));
        localEntries.push_back(static_cast<double>(result.entriesRead));
        if (pgIndex) {
            SvcMatchResult pg;
            SvcPgQueryCost cost;
            const auto pgBegin = std::chrono::steady_clock::now();
            if (pgIndex->query(landmarks, pg, &cost).failed()) {
                ++pgFailed;
            } else {
                pgQueryMs.push_back(std::chrono::duration<double, std::milli>(
                                        std::chrono::steady_clock::now() - pgBegin)
                                        .count());
                pgRows.push_back(static_cast<double>(cost.postingRows));
                pgKeys.push_back(static_cast<double>(cost.keys));
                pgStatements.push_back(static_cast<double>(cost.statements));
                const bool same = pg.matched == result.matched && pg.trackId == result.trackId &&
                                  pg.bestTrackId == result.bestTrackId &&
                                  std::fabs(pg.score - result.score) < 1e-9 &&
                                  std::fabs(pg.bestScore - result.bestScore) < 1e-9 &&
                                  std::fabs(pg.runnerUpScore - result.runnerUpScore) < 1e-9 &&
                                  std::fabs(pg.offsetSeconds - result.offsetSeconds) < 1e-9;
                ++(same ? pgSame : pgDifferent);
                if (!same && options.verbose)
                    std::fprintf(stderr, "differs: local %d %u %.2f, database %d %u %.2f\n",
                                 result.matched, result.bestTrackId, result.bestScore, pg.matched,
                                 pg.bestTrackId, pg.bestScore);
            }
        }
        if (features) {
            // What a decision could weigh, one line per query, for tuning it
            // offline: condition, class (a match is wanted only for "right":
            // its own track, in place), best score, best other track's score,
            // the four slice scores, query landmarks, the decision, whether
            // the best is the clip's own track (in place or at a repeat of
            // the passage), and how far the best stands above the query's
            // chance scores.
            const bool right = expected != 0 && result.bestTrackId == expected &&
                               std::fabs(result.offsetSeconds - start / double{kRate}) < 0.5;
            const char* kind = expected == 0 ? (generated ? "unknown-generated" : "unknown-real")
                               : right       ? "right"
                                             : "other";
            std::fprintf(features.get(), "%d %s %.2f %.2f %.2f %.2f %.2f %.2f %zu %d %d %.2f\n",
                         condition, kind, result.bestScore, result.runnerUpScore,
                         result.sliceScores[0], result.sliceScores[1], result.sliceScores[2],
                         result.sliceScores[3], landmarks.size(), result.matched ? 1 : 0,
                         expected != 0 && result.bestTrackId == expected ? 1 : 0, result.standing);
        }
        if (expected == 0) {
            // Pieces of one soundtrack may share a recording (a loop, an
            // intro): whether the answer holds the clip's sound where it
            // was matched, judged from the waveforms of the clip as it
            // was recorded and of the track, at the speed matched and at
            // the track's own. (Shown also for the real clips' near misses
            // on real tracks, which give what unrelated music scores; a
            // generated answer is made again for a false positive only.)
            const bool real = result.bestTrackId >= 1 && result.bestTrackId <= known;
            const bool nearMiss = !generated && result.bestScore >= 10;
            SvcSharedRecording::Link link;
            if (result.matched || (options.verbose && nearMiss && real)) {
                const std::vector<int16_t> recorded = SvcAudioDegrade::excerpt(
                    source, start, static_cast<size_t>(kClipSeconds * kRate));
                const std::vector<int16_t> answer =
                    real ? std::vector<int16_t>()
                         : TestMusic::piece(1000000 + result.bestTrackId,
                                            padLength(result.bestTrackId));
                const double played = condition == Speed ? 1.02 : 1.0;
                // At the track's own speed, and at the one matched when it differs.
                const double speeds[] = {1.0, result.speed / played};
                for (size_t k = 0; k < (speeds[1] != 1.0 ? 2u : 1u); ++k) {
                    const SvcSharedRecording::Link at = SvcSharedRecording::compare(
                        recorded, real ? music[result.bestTrackId - 1].audio : answer,
                        result.offsetSeconds, speeds[k]);
                    if (at.peak > link.peak)
                        link = at;
                }
                const bool shared = result.matched && SvcSharedRecording::shared(link);
                (generated ? tally.generatedSharedRecording : tally.sharedRecording) += shared;
            }
            // The false positives, and the real clips' best candidates that
            // came near one: where each was found, to compare with the clip.
            if (options.verbose && (result.matched || nearMiss))
                std::fprintf(stderr,
                             "%s: %-18s %-28s at %6.1f s %s %u %s (score %.1f at %.1f s, "
                             "speed %.3f; runner-up %.1f, standing %.1f; waveform link %.1f "
                             "at %+.1f ms)\n",
                             result.matched ? "false positive" : "unknown, no match",
                             kConditionNames[condition], sourceName.c_str(), start / double{kRate},
                             result.matched ? "answered" : "best", result.bestTrackId,
                             real ? music[result.bestTrackId - 1].name.c_str() : "(generated)",
                             result.bestScore, result.offsetSeconds, result.speed,
                             result.runnerUpScore, result.standing, link.peak,
                             link.lagSeconds * 1000);
            ++tally.unknown;
            tally.falsePositive += result.matched;
            tally.mustNotMatch.push_back(result.bestScore);
            if (generated) {
                ++tally.generatedUnknown;
                tally.generatedFalsePositive += result.matched;
                tally.generatedMustNotMatch.push_back(result.bestScore);
            }
            return;
        }
        ++tally.queries;
        const bool placed = result.bestTrackId == expected &&
                            std::fabs(result.offsetSeconds - start / double{kRate}) < 0.5;
        // Game and film music repeats its passages: the right track placed
        // at another repeat of the clip's passage is identified too, and
        // counted apart.
        if (result.matched && result.trackId == expected) {
            ++tally.identified;
            tally.elsewhere += !placed;
        } else if (result.matched && result.trackId != expected) {
            ++tally.wrong;
            tally.quieter += condition == Mixed && result.trackId == otherId;
        }
        if (options.verbose && !(result.matched && result.trackId == expected))
            std::fprintf(stderr,
                         "miss: %-18s %-28s at %6.1f s: best %u %s (score %.0f at %.1f s)\n",
                         kConditionNames[condition], music[expected - 1].name.c_str(),
                         start / double{kRate}, result.bestTrackId,
                         result.bestTrackId >= 1 && result.bestTrackId <= known
                             ? music[result.bestTrackId - 1].name.c_str()
                             : "(generated)",
                         result.bestScore, result.offsetSeconds);
        if (result.bestTrackId == expected)
            tally.right.push_back({result.bestScore, true});
        else
            tally.mustNotMatch.push_back(result.bestScore);
    };
    for (size_t i = 0; i < music.size(); ++i) {
        const uint32_t expected = i < known ? static_cast<uint32_t>(i + 1) : 0;
        // A known track is mixed with another catalogue track 6 dB below
        // it in the band the engine hears: the louder one is the answer. Music the catalogue lacks
        // is mixed with other music it lacks, so that any match is an error.
        size_t interferer = i < known ? (i + 1) % known : known + (i + 1 - known) % options.holdout;
        if (interferer == i)
            interferer = i < known ? i : known + (i + 2 - known) % options.holdout;
        const std::vector<int16_t>& other = music[interferer].audio;
        const uint32_t otherId = i < known ? static_cast<uint32_t>(interferer + 1) : 0;
        for (size_t c = 0; c < options.clips; ++c)
            for (int condition = 0; condition < ConditionCount; ++condition)
                runQuery(static_cast<Condition>(condition), music[i].audio, expected, other,
                         otherId, false, music[i].name);
        std::fprintf(stderr, "\rqueried %zu of %zu files", i + 1, music.size());
    }
    std::fprintf(stderr, "\n");
    for (size_t p = 0; p < options.unknownPieces; ++p) {
        const std::vector<int16_t> piece = TestMusic::piece(5000000 + p, 60);
        for (size_t c = 0; c < options.clips; ++c)
            runQuery(Clean, piece, 0, piece, 0, true, "(generated)");
    }
    tempFolder.reset();

    // Report.
    std::printf("catalogue: %zu tracks (%zu real, %zu generated), %.1f hours of audio; "
                "%zu real files held out\n",
                stats.tracks, known, stats.tracks - std::min(stats.tracks, known),
                stats.audioSeconds / 3600, options.holdout);
    std::printf("\n%-20s %9s %8s %7s %7s %9s %9s %9s\n", "condition", "queries", "found", "wrong",
                "unknown", "false pos", "median ms", "p99 ms");
    size_t positives = 0, wrong = 0, negatives = 0, falsePositives = 0, generatedNegatives = 0,
           generatedFalsePositives = 0, sharedRecordings = 0, generatedSharedRecordings = 0;
    for (int c = 0; c < ConditionCount; ++c) {
        const Tally& t = tallies[c];
        positives += t.queries;
        wrong += t.wrong;
        negatives += t.unknown;
        falsePositives += t.falsePositive;
        generatedNegatives += t.generatedUnknown;
        generatedFalsePositives += t.generatedFalsePositive;
        sharedRecordings += t.sharedRecording;
        generatedSharedRecordings += t.generatedSharedRecording;
        std::printf("%-20s %9zu %7.1f%% %7zu %7zu %8.1f%% %9.2f %9.2f%s\n", kConditionNames[c],
                    t.queries, t.queries ? 100.0 * t.identified / t.queries : 0, t.wrong, t.unknown,
                    t.unknown ? 100.0 * t.falsePositive / t.unknown : 0, percentile(t.queryMs, 0.5),
                    percentile(t.queryMs, 0.99),
                    t.failed ? "  (some clips could not be made)" : "");
        if (t.elsewhere)
            std::printf("%-20s %9s of those placed at a repeat of the passage: %zu\n", "", "",
                        t.elsewhere);
        if (c == Mixed && t.queries)
            std::printf(
                "%-20s %9s answered with the quieter track: %zu (%.1f%%), no match: %.1f%%\n", "",
                "", t.quieter, 100.0 * t.quieter / t.queries,
                100.0 * (t.queries - t.identified - t.wrong) / t.queries);
    }
    const size_t realNegatives = negatives - generatedNegatives;
    const size_t realFalsePositives = falsePositives - generatedFalsePositives;
    std::printf("\nfalse positives: %zu of %zu queries of real music not in the catalogue "
                "(%.2f%%); %zu of %zu clean queries of generated pieces not in the catalogue "
                "(%.2f%%); %zu wrong tracks among %zu queries of known music (%.2f%%)\n",
                realFalsePositives, realNegatives,
                realNegatives ? 100.0 * realFalsePositives / realNegatives : 0,
                generatedFalsePositives, generatedNegatives,
                generatedNegatives ? 100.0 * generatedFalsePositives / generatedNegatives : 0,
                wrong, positives, positives ? 100.0 * wrong / positives : 0);
    std::printf("of the real music's false positives, %zu answered with a track that holds the "
                "clip's recording where it was matched (a waveform test, apart from the "
                "fingerprints); without them %zu (%.2f%%); of the generated pieces', %zu\n",
                sharedRecordings, realFalsePositives - sharedRecordings,
                realNegatives ? 100.0 * (realFalsePositives - sharedRecordings) / realNegatives : 0,
                generatedSharedRecordings);
    std::printf("\nby threshold (the index decided at %.0f and by the margin over other\n"
                "tracks; these estimates weigh the best candidates' scores alone):\n%-20s",
                options.threshold, "condition");
    const double thresholds[] = {8, 10, 12, 15, 20, 25, 30};
    for (double t : thresholds)
        std::printf("  >=%-5.0f", t);
    std::printf("\n");
    for (int c = 0; c <= ConditionCount + 1; ++c) {
        std::printf("%-20s", c < ConditionCount    ? kConditionNames[c]
                             : c == ConditionCount ? "false pos (real)"
                                                   : "false pos (generated)");
        for (double t : thresholds) {
            size_t hits = 0, count = 0;
            for (int k = 0; k < ConditionCount; ++k) {
                const Tally& tally = tallies[k];
                if (c < ConditionCount && k != c)
                    continue;
                if (c < ConditionCount) {
                    count += tally.queries;
                    for (const auto& [score, placed] : tally.right)
                        hits += placed && score >= t;
                } else if (c == ConditionCount) {
                    // Real music: unknown files, and known files' clips
                    // whose best candidate was another track.
                    count += tally.queries + tally.unknown - tally.generatedUnknown;
                    for (double score : tally.mustNotMatch)
                        hits += score >= t;
                    for (double score : tally.generatedMustNotMatch)
                        hits -= score >= t;
                } else {
                    count += tally.generatedUnknown;
                    for (double score : tally.generatedMustNotMatch)
                        hits += score >= t;
                }
            }
            std::printf("  %6.1f%%", count ? 100.0 * hits / count : 0);
        }
        std::printf("\n");
    }
    std::printf("\nquery time over all %zu queries: median %.2f ms, p95 %.2f ms, p99 %.2f ms\n",
                allQueryMs.size(), percentile(allQueryMs, 0.5), percentile(allQueryMs, 0.95),
                percentile(allQueryMs, 0.99));
    if (indexedSeconds > 0)
        std::printf("indexing: %.0f audio seconds per CPU second (engine analysis of %.1f h), "
                    "%.1f s adding to the index; decoding the real music: %.0f audio s per CPU s\n",
                    indexedSeconds / fingerprintCpu, indexedSeconds / 3600, addSeconds,
                    musicSeconds / std::max(decodeCpu, 1e-9));
    else
        std::printf("indexing: every track came from the index folder; nothing was timed\n");
    std::printf("read per query: keys median %.0f; entries median %.0f, p99 %.0f, max %.0f\n",
                percentile(localKeys, 0.5), percentile(localEntries, 0.5),
                percentile(localEntries, 0.99), percentile(localEntries, 1.0));
    printScaledReads(reads, stats.hashes, stats.audioSeconds / 3600, options.scaleToHours);
    const double hours = stats.audioSeconds / 3600;
    std::printf("index: %.0f landmarks and %.0f key entries per second of audio; "
                "%.1f MB in memory per hour of audio (%.0f MB in all)",
                stats.landmarks / stats.audioSeconds, stats.hashes / stats.audioSeconds,
                stats.memoryBytes / 1e6 / hours, stats.memoryBytes / 1e6);
    if (!options.indexFolder.empty())
        std::printf(", %.1f MB on disk per hour; opening the index folder took %.1f s",
                    stats.fileBytes / 1e6 / hours, openSeconds);
    std::printf("\n");
    if (pgIndex) {
        std::printf("\npostgresql index: answers identical to the local index in %zu of %zu "
                    "queries (%zu differ, %zu failed)\n",
                    pgSame, pgSame + pgDifferent + pgFailed, pgDifferent, pgFailed);
        std::printf("  query time: median %.1f ms, p95 %.1f ms, p99 %.1f ms\n",
                    percentile(pgQueryMs, 0.5), percentile(pgQueryMs, 0.95),
                    percentile(pgQueryMs, 0.99));
        std::printf("  read per query: keys median %.0f; posting rows median %.0f, p99 %.0f, "
                    "max %.0f; statements median %.0f\n",
                    percentile(pgKeys, 0.5), percentile(pgRows, 0.5), percentile(pgRows, 0.99),
                    percentile(pgRows, 1.0), percentile(pgStatements, 0.5));
        std::printf("  ingest: %.1f s wall for %zu tracks with %u workers (%.1f tracks/s, %.0f "
                    "audio s/s); %.1f s in database adds over all workers\n",
                    ingestWall, todo.size(), options.threads,
                    ingestWall > 0 ? todo.size() / ingestWall : 0,
                    ingestWall > 0 ? indexedSeconds / ingestWall : 0, pgAddMicroseconds / 1e6);
        SvcPgPool::Lease conn = pgPool->acquire();
        if (conn) {
            SvcPgResult sizes = conn->run(
                "bench_sizes",
                "SELECT g, SUM(pg_table_size(c.oid)), SUM(pg_indexes_size(c.oid)) FROM "
                "(SELECT oid, CASE WHEN relname LIKE 'postings%' THEN 'postings' WHEN relname "
                "LIKE 'key_counts%' THEN 'key_counts' ELSE relname END AS g FROM pg_class "
                "WHERE relkind = 'r' AND (relname LIKE 'postings%' OR relname LIKE "
                "'key_counts%' OR relname = 'index_tracks')) c GROUP BY g ORDER BY g");
            SvcIndexStats pgStats;
            if (pgIndex->stats(pgStats).succeeded() && pgStats.audioSeconds > 0) {
                const double pgHours = pgStats.audioSeconds / 3600;
                std::printf("  database: %zu tracks, %.1f h of audio, %zu postings\n",
                            pgStats.tracks, pgHours, pgStats.hashes);
                for (int row = 0; row < sizes.rows(); ++row)
                    std::printf("  %-12s table %8.1f MB (%6.2f MB per audio hour), indexes "
                                "%8.1f MB (%6.2f MB per audio hour)\n",
                                sizes.text(row, 0).c_str(), sizes.real(row, 1) / 1e6,
                                sizes.real(row, 1) / 1e6 / pgHours, sizes.real(row, 2) / 1e6,
                                sizes.real(row, 2) / 1e6 / pgHours);
            }
        }
    }
    return 0;
}
