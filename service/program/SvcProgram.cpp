#include "service/program/SvcProgram.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/Paths.h"
#include "service/images/SvcArtwork.h"
#include "service/ingest/SvcAudioDecoder.h"
#include "service/ingest/SvcContentHash.h"
#include "service/index/SvcFingerprinter.h"
#include "service/server/SvcHttpServer.h"
#include "service/server/SvcPivraService.h"
#include "service/server/SvcRecognitionQueue.h"
#include "service/server/SvcSettings.h"
#include "service/program/SvcStore.h"

namespace fs = std::filesystem;

namespace {

const char* kUsage =
    "usage: vellix-service COMMAND [options] [FILES...]\n"
    "commands:\n"
    "  add FILES|FOLDERS...   index audio files (folders are searched for audio)\n"
    "  remove IDS|FILES...    remove tracks by id or by the file they were added from\n"
    "  list                   list the catalogue\n"
    "  query [--json] FILES...  match audio clips or .sig files against the catalogue\n"
    "  reindex                rebuild the landmark index from the tracks' files\n"
    "  serve                  run the recognition service (it takes in tracks added meanwhile)\n"
    "options:\n"
    "  --catalogue DIR|URL    catalogue folder (default $XDG_DATA_HOME/vellix-service), or\n"
    "                         postgresql://... for a database that several nodes share\n"
    "  --config FILE          settings file for serve (default "
    "$XDG_CONFIG_HOME/vellix-service/service.conf)\n"
    "  --address ADDR         address to listen on (serve; default 127.0.0.1)\n"
    "  --port PORT            port to listen on (serve; default 8080)\n";

struct Options {
    std::string command;
    std::string catalogue;
    std::string config;
    bool configGiven = false;
    std::string address;
    std::string port;
    bool json = false;
    std::vector<std::string> files;
};

bool parse(int argc, char** argv, Options& o, std::string& error) {
    if (argc < 2) {
        error = "no command given";
        return false;
    }
    o.command = argv[1];
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string& target) {
            if (i + 1 >= argc) {
                error = a + " needs a value";
                return false;
            }
            target = argv[++i];
            return true;
        };
        if (a == "--catalogue") {
            if (!value(o.catalogue))
                return false;
        } else if (a == "--config") {
            if (!value(o.config))
                return false;
            o.configGiven = true;
        } else if (a == "--address") {
            if (!value(o.address))
                return false;
        } else if (a == "--port") {
            if (!value(o.port))
                return false;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--") {
            for (++i; i < argc; ++i)
                o.files.emplace_back(argv[i]);
        } else if (a.size() > 1 && a[0] == '-') {
            error = "unknown option " + a;
            return false;
        } else {
            o.files.push_back(a);
        }
    }
    if (o.config.empty())
        o.config = SvcSettings::defaultPath();
    return true;
}

// Where the commands work: --catalogue, else the settings file's
// "catalogue", else the default folder.
std::string location(const Options& o) {
    if (!o.catalogue.empty())
        return o.catalogue;
    SvcSettings settings;
    std::string error;
    if (settings.load(o.config, false, error).succeeded() && !settings.catalogue.empty())
        return settings.catalogue;
    return paths::dataHome() + "/vellix-service";
}

std::unique_ptr<SvcStore> openStore(const Options& o, size_t connections = 4,
                                    SvcStore::Index index = SvcStore::Index::Needed) {
    std::unique_ptr<SvcStore> store;
    std::string error;
    if (SvcStore::open(location(o), connections, store, error, index).failed()) {
        std::cerr << "vellix-service: " << error << "\n";
        return nullptr;
    }
    return store;
}

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    return out + "\"";
}

std::string artistsText(const SvcTrackInfo& t) {
    std::string out;
    for (const SvcArtist& a : t.artists)
        out += (out.empty() ? "" : ", ") + a.name;
    return out;
}

bool isAudioName(const fs::path& p) {
    static const char* kExtensions[] = {".wav", ".flac", ".ogg", ".oga", ".opus", ".mp3",
                                        ".mp2", ".m4a",  ".aac", ".wma", ".aif",  ".aiff",
                                        ".mka", ".webm", ".mod", ".xm",  ".it",   ".s3m"};
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return std::any_of(std::begin(kExtensions), std::end(kExtensions),
                       [&](const char* e) { return ext == e; });
}

// Files named on the command line are taken as they are; folders are
// searched for audio files, in name order.
std::vector<std::string> expand(const std::vector<std::string>& args, bool& ok) {
    std::vector<std::string> files;
    for (const std::string& a : args) {
        std::error_code ec;
        if (fs::is_directory(a, ec)) {
            std::vector<std::string> found;
            for (auto it = fs::recursive_directory_iterator(
                     a, fs::directory_options::skip_permission_denied, ec);
                 !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
                if (it->is_regular_file(ec) && isAudioName(it->path()))
                    found.push_back(it->path().string());
            if (ec) {
                std::cerr << "vellix-service: cannot read the folder " << a << ": " << ec.message()
                          << "\n";
                ok = false;
            }
            std::sort(found.begin(), found.end());
            files.insert(files.end(), found.begin(), found.end());
        } else {
            files.push_back(a);
        }
    }
    return files;
}

std::string absolutePath(const std::string& p) {
    std::error_code ec;
    fs::path abs = fs::weakly_canonical(fs::absolute(p, ec), ec);
    return ec ? p : abs.string();
}

class Progress {
public:
    explicit Progress(size_t total) : m_total(total), m_tty(isatty(STDERR_FILENO) == 1) {}
    ~Progress() { clear(); }
    void show(size_t done, const std::string& name) {
        if (!m_tty)
            return;
        const int width = 30;
        int filled = m_total ? static_cast<int>(width * done / m_total) : width;
        std::string base = fs::path(name).filename().string();
        if (base.size() > 40)
            base = base.substr(0, 37) + "...";
        std::fprintf(stderr, "\r\033[K[%s%s] %zu/%zu %s", std::string(filled, '#').c_str(),
                     std::string(width - filled, '.').c_str(), done, m_total, base.c_str());
        std::fflush(stderr);
    }
    void clear() {
        if (m_tty) {
            std::fprintf(stderr, "\r\033[K");
            std::fflush(stderr);
        }
    }

private:
    size_t m_total;
    bool m_tty;
};

// What one file gives before anything is written: decoding and the
// analysis run on worker threads, the catalogue and index are written in
// order on the calling thread.
struct PreparedTrack {
    enum class Kind { Failed, Unchanged, Ready } kind = Kind::Failed;
    std::string why;
    SvcNewTrack track;
    SvcLandmarks landmarks;
};

PreparedTrack prepare(const std::string& file, SvcStore& store) {
    PreparedTrack p;
    std::string error, digest;
    if (SvcContentHash::ofFile(file, digest, error).failed()) {
        p.why = error;
        return p;
    }
    std::string source = absolutePath(file);
    uint32_t existing = store.catalogue().trackBySource(source);
    SvcTrackInfo old;
    if (existing != 0 && store.catalogue().track(existing, old) == hr::Ok &&
        old.contentHash == digest && store.indexed(existing)) {
        p.kind = PreparedTrack::Kind::Unchanged;
        return p;
    }
    SvcDecodedAudio audio;
    if (SvcAudioDecoder::decodeFile(file, audio, error).failed()) {
        p.why = error;
        return p;
    }
    if (SvcFingerprinter::forReference(audio.samples.data(), audio.samples.size(), p.landmarks)
            .failed() ||
        p.landmarks.empty()) {
        p.why = "no landmarks could be found in its audio";
        return p;
    }
    SvcNewTrack& t = p.track;
    t.title = audio.tags.title.empty() ? fs::path(file).stem().string() : audio.tags.title;
    if (!audio.tags.artist.empty())
        t.artists.push_back(audio.tags.artist);
    t.album = audio.tags.album;
    t.genre = audio.tags.genre;
    t.year = audio.tags.date.substr(0, 4);
    t.source = source;
    t.contentHash = digest;
    t.durationSeconds = audio.seconds();
    // Embedded art only when it really is an image we can scale.
    std::string mime = SvcArtwork::mimeOf(audio.coverArt);
    if (!mime.empty() &&
        !SvcArtwork::scaled(audio.coverArt, 64, 64, SvcArtwork::Encoding::Jpeg).empty()) {
        t.artBytes = audio.coverArt;
        t.artMime = mime;
    } else {
        t.artBytes = SvcArtwork::coverPng(t.title, audio.tags.artist, 300);
        t.artMime = "image/png";
    }
    p.kind = PreparedTrack::Kind::Ready;
    return p;
}

int addCommand(const Options& o) {
    bool ok = true;
    std::vector<std::string> files = expand(o.files, ok);
    if (files.empty()) {
        std::cerr << "vellix-service: add needs audio files or folders\n";
        return 2;
    }
    std::unique_ptr<SvcStore> store = openStore(o);
    if (!store)
        return 1;
    const size_t jobs = std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
    size_t added = 0, unchanged = 0, failed = 0;
    // The index is written in batches, each one change (one segment file of
    // a folder's index); the catalogue rows of a batch are taken back when
    // its index write fails. A kill before a batch is written leaves its
    // tracks in the catalogue only: adding their files again indexes them.
    std::vector<std::pair<uint32_t, SvcLandmarks>> batch;
    size_t batchLandmarks = 0;
    auto flush = [&] {
        if (batch.empty())
            return;
        if (store->addManyLandmarks(batch).failed()) {
            for (const auto& entry : batch)
                store->catalogue().removeTrack(entry.first).ignore();
            std::cerr << "vellix-service: the index cannot be written; " << batch.size()
                      << " tracks were not added\n";
            failed += batch.size();
            added -= std::min(added, batch.size());
        }
        batch.clear();
        batchLandmarks = 0;
    };
    Progress progress(files.size());
    std::deque<std::future<PreparedTrack>> inFlight;
    size_t launched = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        while (launched < files.size() && inFlight.size() < 2 * jobs)
            inFlight.push_back(
                std::async(std::launch::async, prepare, files[launched++], std::ref(*store)));
        const std::string& file = files[i];
        progress.show(i, file);
        PreparedTrack p = inFlight.front().get();
        inFlight.pop_front();
        auto report = [&](const std::string& why) {
            progress.clear();
            std::cerr << "vellix-service: skipped " << file << ": " << why << "\n";
            ++failed;
        };
        if (p.kind == PreparedTrack::Kind::Failed) {
            report(p.why);
            continue;
        }
        if (p.kind == PreparedTrack::Kind::Unchanged) {
            ++unchanged;
            continue;
        }
        uint32_t id = 0;
        HResult r = store->catalogue().addTrack(p.track, id);
        if (r == hr::InvalidData && id != 0) {
            // The file at this path changed: the new content replaces the track.
            store->removeLandmarks(id).ignore();
            if (store->catalogue().removeTrack(id).failed()) {
                report("its earlier version cannot be removed");
                continue;
            }
            r = store->catalogue().addTrack(p.track, id);
        }
        if (r == hr::AlreadyExists) {
            ++unchanged;
            const bool pending = std::any_of(batch.begin(), batch.end(),
                                             [&](const auto& b) { return b.first == id; });
            if (!pending && !store->indexed(id) && store->addLandmarks(id, p.landmarks).failed())
                report("the index cannot be written");
            continue;
        }
        if (r.failed()) {
            report("the catalogue cannot be written");
            continue;
        }
        batchLandmarks += p.landmarks.size();
        batch.emplace_back(id, std::move(p.landmarks));
        ++added;
        // 64 tracks, or about an hour of audio, per change of the index.
        if (batch.size() >= 64 || batchLandmarks >= (size_t{1} << 18))
            flush();
    }
    flush();
    progress.clear();
    std::cout << "added " << added << ", unchanged " << unchanged << ", failed " << failed << "\n";
    return failed == 0 && ok ? 0 : 1;
}

int removeCommand(const Options& o) {
    if (o.files.empty()) {
        std::cerr << "vellix-service: remove needs track ids or files\n";
        return 2;
    }
    std::unique_ptr<SvcStore> store = openStore(o);
    if (!store)
        return 1;
    int status = 0;
    for (const std::string& a : o.files) {
        uint32_t id = 0;
        bool numeric = !a.empty() &&
                       std::all_of(a.begin(), a.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (numeric && a.size() < 10)
            id = static_cast<uint32_t>(std::stoul(a));
        else
            id = store->catalogue().trackBySource(absolutePath(a));
        if (id == 0 || store->catalogue().removeTrack(id) != hr::Ok) {
            std::cerr << "vellix-service: no track " << a << "\n";
            status = 1;
            continue;
        }
        store->removeLandmarks(id).ignore();
        std::cout << "removed " << id << "\n";
    }
    return status;
}

int listCommand(const Options& o) {
    std::unique_ptr<SvcStore> store = openStore(o, 4, SvcStore::Index::NotNeeded);
    if (!store)
        return 1;
    std::vector<SvcTrackInfo> tracks;
    if (store->catalogue().allTracks(tracks).failed()) {
        std::cerr << "vellix-service: the catalogue cannot be read\n";
        return 1;
    }
    for (const SvcTrackInfo& t : tracks) {
        char duration[32];
        int seconds = static_cast<int>(t.durationSeconds + 0.5);
        std::snprintf(duration, sizeof duration, "%d:%02d", seconds / 60, seconds % 60);
        std::cout << t.id << "\t" << artistsText(t) << "\t" << t.title << "\t" << t.album << "\t"
                  << duration << "\t" << t.source << "\n";
    }
    std::cerr << tracks.size() << " tracks\n";
    return 0;
}

int queryCommand(const Options& o) {
    if (o.files.empty()) {
        std::cerr << "vellix-service: query needs audio clips or .sig files\n";
        return 2;
    }
    std::unique_ptr<SvcStore> store = openStore(o);
    if (!store)
        return 1;
    int status = 0;
    for (const std::string& file : o.files) {
        auto start = std::chrono::steady_clock::now();
        SvcLandmarks landmarks;
        std::string error;
        bool usable = true;
        if (fs::path(file).extension() == ".sig") {
            std::ifstream in(file, std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
            VxReadError readError = VxReadError::Ok;
            if (!in.good() && !in.eof()) {
                error = "cannot be read";
                usable = false;
            } else if (SvcFingerprinter::fromSignatureBytes(
                           reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), landmarks,
                           readError)
                           .failed()) {
                error = VxSignatureReader::errorText(readError);
                usable = false;
            }
        } else {
            SvcDecodedAudio audio;
            if (SvcAudioDecoder::decodeFile(file, audio, error).failed() ||
                SvcFingerprinter::forQuery(audio.samples.data(), audio.samples.size(), landmarks)
                    .failed())
                usable = false;
        }
        SvcMatchResult m;
        if (usable && store->match(landmarks, m).failed()) {
            error = "the index cannot be read";
            usable = false;
        }
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        SvcTrackInfo t;
        bool matched = usable && m.matched && store->catalogue().track(m.trackId, t) == hr::Ok;
        if (!usable) {
            std::cerr << "vellix-service: " << file << ": " << error << "\n";
            status = 1;
        }
        if (o.json) {
            std::ostringstream line;
            line << "{\"file\":" << jsonString(file)
                 << ",\"match\":" << (matched ? "true" : "false");
            if (matched) {
                line << ",\"track_id\":" << t.id << ",\"title\":" << jsonString(t.title)
                     << ",\"artists\":[";
                for (size_t i = 0; i < t.artists.size(); ++i)
                    line << (i ? "," : "") << jsonString(t.artists[i].name);
                line << "],\"source\":" << jsonString(t.source) << ",\"score\":" << m.score
                     << ",\"offset_s\":" << m.offsetSeconds;
            } else {
                line
                    << ",\"track_id\":null,\"title\":null,\"artists\":[],\"source\":null,\"score\":"
                    << (usable ? m.bestScore : 0) << ",\"offset_s\":null";
            }
            // The tracks the clip met, best first: the answer's runners-up.
            line << ",\"candidates\":[";
            for (size_t i = 0; usable && i < m.candidates.size(); ++i)
                line << (i ? "," : "") << "{\"track_id\":" << m.candidates[i].trackId
                     << ",\"score\":" << m.candidates[i].score
                     << ",\"offset_s\":" << m.candidates[i].offsetSeconds << "}";
            line << "]";
            if (!usable)
                line << ",\"error\":" << jsonString(error);
            line << ",\"seconds\":" << seconds << "}";
            std::cout << line.str() << "\n";
        } else if (matched) {
            std::cout << file << ": " << t.id << " " << artistsText(t) << " - " << t.title
                      << " (score " << m.score << ", at " << m.offsetSeconds << " s)\n";
        } else {
            std::cout << file << ": no match" << (usable ? "" : " (unusable)") << "\n";
        }
    }
    return status;
}

// A new index for a folder's catalogue, from its tracks' files: the index of
// the next generation, so that any copy of the one before is refused from
// now on. Tracks whose file is gone or changed are reported and left out.
int reindexCommand(const Options& o) {
    std::unique_ptr<SvcStore> store;
    std::string error;
    if (SvcStore::openForReindex(location(o), store, error).failed()) {
        std::cerr << "vellix-service: " << error << "\n";
        return 1;
    }
    std::vector<SvcTrackInfo> tracks;
    if (store->catalogue().allTracks(tracks).failed()) {
        std::cerr << "vellix-service: the catalogue cannot be read\n";
        return 1;
    }
    struct Analysed {
        std::string why; // empty: landmarks ready
        SvcLandmarks landmarks;
    };
    auto analyse = [](const SvcTrackInfo& track) {
        Analysed a;
        std::string error, digest;
        SvcDecodedAudio audio;
        if (SvcContentHash::ofFile(track.source, digest, error).failed())
            a.why = error;
        else if (digest != track.contentHash)
            a.why = "the file changed since it was added; add it again";
        else if (SvcAudioDecoder::decodeFile(track.source, audio, error).failed())
            a.why = error;
        else if (SvcFingerprinter::forReference(audio.samples.data(), audio.samples.size(),
                                                a.landmarks)
                     .failed() ||
                 a.landmarks.empty())
            a.why = "no landmarks could be found in its audio";
        return a;
    };
    const size_t jobs = std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
    std::deque<std::future<Analysed>> inFlight;
    size_t launched = 0, indexed = 0, failed = 0;
    std::vector<std::pair<uint32_t, SvcLandmarks>> batch;
    Progress progress(tracks.size());
    auto flush = [&] {
        if (!batch.empty() && store->addManyLandmarks(batch).failed()) {
            std::cerr << "vellix-service: the index cannot be written\n";
            failed += batch.size();
        } else {
            indexed += batch.size();
        }
        batch.clear();
    };
    for (size_t i = 0; i < tracks.size(); ++i) {
        while (launched < tracks.size() && inFlight.size() < 2 * jobs)
            inFlight.push_back(std::async(std::launch::async, analyse, tracks[launched++]));
        progress.show(i, tracks[i].source);
        Analysed a = inFlight.front().get();
        inFlight.pop_front();
        if (!a.why.empty()) {
            progress.clear();
            std::cerr << "vellix-service: track " << tracks[i].id << " (" << tracks[i].source
                      << ") is not indexed: " << a.why << "\n";
            ++failed;
            continue;
        }
        batch.emplace_back(tracks[i].id, std::move(a.landmarks));
        if (batch.size() >= 64)
            flush();
    }
    flush();
    progress.clear();
    if (store->finishReindex().failed()) {
        std::cerr << "vellix-service: the catalogue cannot record the new index\n";
        return 1;
    }
    std::cout << "reindexed " << indexed << ", failed " << failed << "\n";
    return failed == 0 ? 0 : 1;
}

volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_reload = 0;

int serveCommand(const Options& o) {
    SvcSettings settings;
    std::string error;
    if (settings.load(o.config, o.configGiven, error).failed()) {
        std::cerr << "vellix-service: " << error << "\n";
        return 1;
    }
    if (!o.address.empty() && !settings.set("address", o.address)) {
        std::cerr << "vellix-service: bad address\n";
        return 2;
    }
    if (!o.port.empty() && !settings.set("port", o.port)) {
        std::cerr << "vellix-service: bad port " << o.port << "\n";
        return 2;
    }
    // The settings file may name the catalogue; every request and match
    // thread may hold a database connection at once.
    const std::string where = o.catalogue.empty() && !settings.catalogue.empty()
                                  ? settings.catalogue
                                  : location(o);
    std::unique_ptr<SvcStore> store;
    if (SvcStore::open(where, settings.httpThreads + settings.matchThreads + 2, store, error)
            .failed()) {
        std::cerr << "vellix-service: " << error << "\n";
        return 1;
    }
    std::cerr << store->disagreement();
    SvcCatalogue& catalogue = store->catalogue();
    std::atomic<unsigned long> failedWrites{0};
    SvcRecognitionQueue queue(
        settings.matchThreads, std::chrono::seconds(settings.resultSeconds),
        settings.maxPendingResults, [&](const VxSignature& signature, const std::string& device) {
            SvcLandmarks landmarks;
            SvcFingerprinter::fromSignature(signature, landmarks);
            SvcMatchResult m;
            SvcMatchOutcome out;
            // An index that cannot be read is a failed recognition, never
            // "no match".
            if (store->match(landmarks, m).failed()) {
                out.failed = true;
                return out;
            }
            // A track the index holds but the catalogue no longer does (a
            // remove cut short) is never an answer.
            SvcTrackInfo known;
            if (m.matched && catalogue.track(m.trackId, known).failed())
                m.matched = false;
            out.matched = m.matched;
            out.trackId = m.trackId;
            out.score = m.score;
            out.offsetSeconds = m.offsetSeconds;
            if (m.matched && catalogue.recordTag(m.trackId, device, std::time(nullptr)).failed()) {
                // The answer still goes out; the lost history row is said,
                // every time, and counted for the report at the end.
                const unsigned long n = ++failedWrites;
                std::cerr << "vellix-service: cannot record the tag of track " << m.trackId
                          << " in the tag history (is the disk full or the catalogue "
                             "read-only?); "
                          << n << (n == 1 ? " write has" : " writes have") << " failed so far\n";
            }
            return out;
        },
        SvcRecognitionBounds{settings.maxPendingPerDevice, settings.maxPendingPerAddress});
    queue.share(store->sharedResults());
    auto service = SvcPivraService::create(settings, catalogue, queue, error);
    if (!service) {
        std::cerr << "vellix-service: " << error << "\n";
        return 1;
    }
    SvcHttpServer server;
    if (server.start(SvcPivraService::serverOptions(settings), *service, error).failed()) {
        std::cerr << "vellix-service: " << error << "\n";
        return 1;
    }
    service->setListeningPort(server.port());
    std::signal(SIGINT, [](int) { g_stop = 1; });
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    std::signal(SIGPIPE, SIG_IGN);
    std::cerr << "vellix-service: serving " << catalogue.trackCount() << " tracks on "
              << settings.address << ":" << server.port() << "\n";
    std::signal(SIGHUP, [](int) { g_reload = 1; });
    while (!g_stop) {
        ::pause();
        if (g_reload) {
            // The index takes in changes without it; SIGHUP takes them in now.
            g_reload = 0;
            if (store->reload(error).failed())
                std::cerr << "vellix-service: the index as it was stays in use: " << error << "\n";
            else
                std::cerr << "vellix-service: reloaded, " << catalogue.trackCount() << " tracks\n";
        }
    }
    std::cerr << "vellix-service: stopping\n";
    server.stop();
    if (failedWrites.load() != 0) {
        std::cerr << "vellix-service: " << failedWrites.load()
                  << " tag history writes failed while serving; the chart lacks those tags\n";
        return 1;
    }
    return 0;
}

} // namespace

int SvcProgram::run(int argc, char** argv) {
    Options o;
    std::string error;
    if (argc >= 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "help")) {
        std::cout << kUsage;
        return 0;
    }
    if (!parse(argc, argv, o, error)) {
        std::cerr << "vellix-service: " << error << "\n" << kUsage;
        return 2;
    }
    if (o.command == "add")
        return addCommand(o);
    if (o.command == "remove")
        return removeCommand(o);
    if (o.command == "list")
        return listCommand(o);
    if (o.command == "query")
        return queryCommand(o);
    if (o.command == "serve")
        return serveCommand(o);
    if (o.command == "reindex")
        return reindexCommand(o);
    std::cerr << "vellix-service: unknown command " << o.command << "\n" << kUsage;
    return 2;
}
