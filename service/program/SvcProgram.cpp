/*
 * Carries out the vellix-service command line: parse() turns it into Options, openStore() or the
 * command itself opens the catalogue, and one command function does the work and returns the exit
 * status. add and reindex analyse files on worker threads, while the calling thread takes the
 * results in order and writes the index in batches. query matches its clips one after another.
 * serve connects the store, a recognition queue, the service and an HTTP server, then sleeps until
 * a signal arrives. Results go to standard output and messages to standard error, so output can be
 * piped.
 */
#include "service/program/SvcProgram.h"
#include "platform/TerminalText.h"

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
#include <new>
#include <sstream>
#include <system_error>
#include <thread>

#include "platform/BuildVersion.h"
#include "platform/Paths.h"
#include "service/catalogue/SvcTrackTexts.h"
#include "service/images/SvcArtwork.h"
#include "service/index/SvcFingerprinter.h"
#include "service/ingest/SvcAudioDecoder.h"
#include "service/ingest/SvcContentHash.h"
#include "service/program/SvcStore.h"
#include "service/server/SvcHttpServer.h"
#include "service/server/SvcPivraService.h"
#include "service/server/SvcRecognitionQueue.h"
#include "service/server/SvcSettings.h"

namespace fs = std::filesystem;

namespace {

// One table of exit statuses for the three programs (vellix-cli, vellix-service, vxsig).
enum Exit : int {
    ExitSuccess = 0,
    ExitNothing = 1, // no match, no such track
    ExitFailure = 2, // a file that cannot be used, a catalogue that cannot be opened
    ExitUsage = 64,  // the command line cannot run as written
};

const char* kCatalogueOption =
    "  --catalogue DIR|URL  catalogue folder (default $XDG_DATA_HOME/vellix-service), or\n"
    "                  postgresql://... for a database that several nodes share\n";

const char* kExitStatus = "Exit status: 0 success, 1 no match or no such track, 2 failure, "
                          "64 wrong usage.\n";

// The texts are joined by usage(), which sets the line ends: help has none at its end because
// usage() adds them, while each line of options brings its own.
struct CommandHelp {
    const char* name;
    const char* synopsis;
    const char* help;
    const char* options; // what the command takes besides --catalogue
};

// Decides which command names parse() accepts. run() picks the function by a separate chain of
// comparisons that ends in serve, so a new command needs a row here and a branch there; with the
// row alone it would start the server.
const CommandHelp kCommands[] = {
    {"add", "add [--catalogue DIR] FILES|FOLDERS...",
     "Index audio files; folders are searched for audio files. Only add makes a\n"
     "catalogue where there is none.",
     ""},
    {"remove", "remove [--catalogue DIR] IDS|FILES...",
     "Remove tracks by track id or by the file they were added from.", ""},
    {"list", "list [--catalogue DIR]",
     "List the catalogue: id, artists, title, album, length, source.", ""},
    {"query", "query [--catalogue DIR] [--json] FILES...",
     "Match audio clips or .sig files against the catalogue.",
     "  --json          one JSON object per file\n"},
    {"reindex", "reindex [--catalogue DIR]", "Rebuild the landmark index from the tracks' files.",
     ""},
    {"serve", "serve [--catalogue DIR] [--config FILE] [--address ADDR] [--port PORT] [--quiet]",
     "Run the recognition service. One line per request goes to standard error\n"
     "(time, client, method, path, status, duration). Tracks that add and remove\n"
     "change meanwhile are taken in while it runs.",
     "  --config FILE   settings (default $XDG_CONFIG_HOME/vellix-service/service.conf)\n"
     "  --address ADDR  address to listen on (default 127.0.0.1)\n"
     "  --port PORT     port to listen on (default 8080; 0 picks a free one)\n"
     "  --quiet         no request log\n"},
};

// Null for an unknown or empty name. usage() takes null as a request for the general help, so
// callers that must tell the two apart check the name first.
const CommandHelp* findCommand(const std::string& name) {
    for (const CommandHelp& c : kCommands)
        if (name == c.name)
            return &c;
    return nullptr;
}

std::string usage(const CommandHelp* command) {
    std::string out;
    if (command != nullptr) {
        out = std::string("usage: vellix-service ") + command->synopsis + "\n\n" + command->help +
              "\n\n" + kCatalogueOption + command->options;
    } else {
        out = "usage: vellix-service COMMAND [options] [FILES...]\n\ncommands:\n";
        for (const CommandHelp& c : kCommands)
            out += std::string("  ") + c.synopsis + "\n";
        out += "\n" + std::string(kCatalogueOption) +
               "  --help, -h      this help; COMMAND --help for one command\n"
               "  --version       the program's version\n";
    }
    return out + "\n" + kExitStatus;
}

// Values stay text as typed, and an empty string stands for an option that was not given. Address
// and port are checked later, when serveCommand hands them to the settings.
struct Options {
    std::string command;
    std::string catalogue;
    std::string config;
    // Needed besides config because parse() fills config with the default path when it is empty;
    // serve passes this to load() so that a file the user named can be told from the default.
    bool configGiven = false;
    std::string address;
    std::string port;
    bool json = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
    std::vector<std::string> files;
};

// Works in two stages: the loop reads the arguments one by one, then the checks below look at the
// combination. On false, `error` is set and o.command may already hold the command, which run()
// uses to point at the right help.
bool parse(int argc, char** argv, Options& o, std::string& error) {
    // Compared as written, before the option is acted on, so a second --catalogue is refused
    // instead of quietly replacing the first.
    std::vector<std::string> given; // options seen, to refuse repeats
    bool filesOnly = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string& target) {
            if (i + 1 >= argc) {
                error = a + " needs a value";
                return false;
            }
            // Moving i on makes the loop skip the value, whatever it looks like: in "--port -1"
            // the "-1" is the port's text and is not looked up as an option.
            target = argv[++i];
            return true;
        };
        // A lone "-" counts as a plain argument. After "--" everything does, a second "--"
        // included, which lets files whose names begin with a dash be given.
        const bool option = !filesOnly && a.size() > 1 && a[0] == '-';
        if (option && std::find(given.begin(), given.end(), a) != given.end()) {
            error = a + " is given twice";
            return false;
        }
        if (option)
            given.push_back(a);
        if (!option) {
            // The first plain argument is the command, but never one after "--": "-- list" makes
            // "list" a file and ends in "no command given".
            if (o.command.empty() && !filesOnly)
                o.command = a;
            else
                o.files.push_back(a);
        } else if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "--catalogue") {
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
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--") {
            filesOnly = true;
        } else {
            error = "unknown option " + a;
            return false;
        }
    }
    // "help query" becomes the same as "query --help". "help" alone leaves the command empty,
    // which gives the general help.
    if (o.command == "help") {
        o.help = true;
        o.command = o.files.empty() ? "" : o.files.front();
        o.files.clear();
    }
    // Returns before the checks below, so that "add --help" works without files. An unknown
    // command together with --help is caught in run().
    if (o.help || o.version)
        return true;
    if (o.command.empty()) {
        error = "no command given";
        return false;
    }
    if (findCommand(o.command) == nullptr) {
        error = "unknown command " + o.command;
        return false;
    }
    // Options that the command would silently ignore are refused.
    const bool serve = o.command == "serve";
    if (!serve && (o.configGiven || !o.address.empty() || !o.port.empty() || o.quiet)) {
        error = "--config, --address, --port and --quiet are options of serve only";
        return false;
    }
    if (o.json && o.command != "query") {
        error = "--json is an option of query only";
        return false;
    }
    if ((serve || o.command == "list" || o.command == "reindex") && !o.files.empty()) {
        error = "unexpected argument " + o.files.front() + " for " + o.command;
        return false;
    }
    if (o.files.empty() && (o.command == "add" || o.command == "remove" || o.command == "query")) {
        error = o.command + (o.command == "add"      ? " needs audio files or folders"
                             : o.command == "remove" ? " needs track ids or files"
                                                     : " needs audio clips or .sig files");
        return false;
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
    // The error of a failed load is dropped and the default folder used. serve, the one command
    // that accepts --config, loads the settings itself beforehand and stops on an error.
    SvcSettings settings;
    std::string error;
    if (settings.load(o.config, false, error).succeeded() && !settings.catalogue.empty())
        return settings.catalogue;
    return paths::dataHome() + "/vellix-service";
}

// Only `add` makes a catalogue; the other commands refuse a folder that
// holds none, so that a mistyped folder is not taken for an empty catalogue.
enum class Create { No, Yes };

// The same two prefixes as in SvcPgPool::isAddress; a change to one belongs in the other too.
bool isDatabaseAddress(const std::string& where) {
    return where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0;
}

// A database address passes without a look, so whether the database can be used shows only when
// the store is opened. With the error code, a folder that cannot be examined counts as holding no
// catalogue instead of throwing.
bool catalogueThere(const std::string& where, Create create) {
    std::error_code ec;
    if (create == Create::Yes || isDatabaseAddress(where) ||
        fs::exists(fs::path(where) / "catalogue.db", ec))
        return true;
    std::cerr << "vellix-service: there is no catalogue in " << where
              << " (\"vellix-service add --catalogue " << where << " MUSIC\" makes one)\n";
    return false;
}

// Prints the reason itself before returning null, so callers only have to return a failure. The
// defaults ask for the index and write access; commands that only read pass less.
std::unique_ptr<SvcStore> openStore(const Options& o, Create create = Create::No,
                                    size_t connections = 4,
                                    SvcStore::Index index = SvcStore::Index::Needed,
                                    SvcAccess access = SvcAccess::ReadWrite) {
    std::unique_ptr<SvcStore> store;
    std::string error;
    const std::string where = location(o);
    if (!catalogueThere(where, create))
        return nullptr;
    if (SvcStore::open(where, connections, store, error, index, access).failed()) {
        std::cerr << "vellix-service: " << error << "\n";
        return nullptr;
    }
    return store;
}

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    // Unsigned on purpose: where char is signed, bytes from 0x80 up would be negative and fall
    // under the control character test below.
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

// Goes by the extension alone, in any case, so "A.FLAC" counts. Only files found inside folders
// are asked about; a file named on the command line is tried whatever its extension.
bool isAudioName(const fs::path& p) {
    static const char* kExtensions[] = {".wav", ".flac", ".ogg", ".oga", ".opus", ".mp3",
                                        ".mp2", ".m4a",  ".aac", ".wma", ".aif",  ".aiff",
                                        ".mka", ".webm", ".mod", ".xm",  ".it",   ".s3m"};
    std::string ext = p.extension().string();
    // The lambda takes unsigned char because tolower is undefined for negative values other than
    // EOF.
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
            // Subfolders without read permission are passed over silently. Other errors land in ec
            // and end the walk without an exception, since the loop also tests ec.
            for (auto it = fs::recursive_directory_iterator(
                     a, fs::directory_options::skip_permission_denied, ec);
                 !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
                if (it->is_regular_file(ec) && isAudioName(it->path()))
                    found.push_back(it->path().string());
            // A walk cut short keeps what it found so far. Those files are still added, but ok
            // makes addCommand end with a failure status.
            if (ec) {
                std::cerr << "vellix-service: cannot read the folder " << a << ": " << ec.message()
                          << "\n";
                ok = false;
            }
            // Directory order is unspecified; sorting makes runs over the same folder go in the
            // same order.
            std::sort(found.begin(), found.end());
            files.insert(files.end(), found.begin(), found.end());
        } else {
            // A path that does not exist also lands here and fails later in prepare(), with a
            // message of its own.
            files.push_back(a);
        }
    }
    return files;
}

// The form in which a track's source is stored and looked up; add and remove must both use it or
// they would not find each other's tracks. Links and dots are resolved, yet the end of the path
// may be missing, so a track can be removed by path after its file was deleted. If resolving
// fails, the path stays as given.
std::string absolutePath(const std::string& p) {
    std::error_code ec;
    fs::path abs = fs::weakly_canonical(fs::absolute(p, ec), ec);
    return ec ? p : abs.string();
}

// A progress bar redrawn in place on standard error, and silent when that is not a terminal. Code
// that prints a message while the bar shows calls clear() first, or the text would land behind it;
// the destructor clears it on early returns.
class Progress {
public:
    explicit Progress(size_t total) : m_total(total), m_tty(isatty(STDERR_FILENO) == 1) {}
    ~Progress() { clear(); }
    void show(size_t done, const std::string& name) {
        if (!m_tty)
            return;
        const int width = 30;
        // Integer arithmetic: 5 of 20 gives 30 * 5 / 20 = 7 marks and 23 dots. A total of 0 counts
        // as full, which avoids dividing by zero. done must not exceed the total, or the number of
        // dots below would turn negative.
        int filled = m_total ? static_cast<int>(width * done / m_total) : width;
        std::string base = fs::path(name).filename().string();
        if (base.size() > 40)
            base = base.substr(0, 37) + "...";
        // The leading codes return to the start of the line and erase it, so a shorter name leaves
        // nothing of a longer one behind.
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

// A track's reference landmarks; "" or why there are none. Running out of
// memory says so: the file itself may be sound.
std::string analyseReference(const SvcDecodedAudio& audio, SvcLandmarks& landmarks) {
    const HResult result =
        SvcFingerprinter::forReference(audio.samples.data(), audio.samples.size(), landmarks);
    if (result == hr::OutOfMemory)
        return "there was not enough memory to analyse its audio";
    if (result.failed() || landmarks.empty())
        return "no landmarks could be found in its audio";
    return {};
}

// What one file gives before anything is written: decoding and the
// analysis run on worker threads, the catalogue and index are written in
// order on the calling thread.
struct PreparedTrack {
    // Starts as Failed, so each early return in prepare() that sets `why` is a failure without
    // further steps. Only when it is Ready are both track and landmarks complete.
    enum class Kind { Failed, Unchanged, Ready } kind = Kind::Failed;
    std::string why;
    SvcNewTrack track;
    SvcLandmarks landmarks;
};

// Runs on several threads at once against one store, which it only reads; the writing is left to
// addCommand. The hash comes first because it can spare an unchanged file the decoding and
// analysis.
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
    // Unchanged needs all three: a known path, the same content and an entry in the index. A track
    // whose index write never happened fails the last test and is analysed again, so that
    // addCommand can index it.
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
    p.why = analyseReference(audio, p.landmarks);
    if (!p.why.empty())
        return p;
    SvcNewTrack& t = p.track;
    // Without a title tag the file's name serves, less its extension: "song.mp3" gives "song".
    t.title = audio.tags.title.empty() ? fs::path(file).stem().string() : audio.tags.title;
    if (!audio.tags.artist.empty())
        t.artists.push_back(audio.tags.artist);
    t.album = audio.tags.album;
    t.genre = audio.tags.genre;
    // Keeps the year of a date such as "2004-05-17". A shorter or empty date passes as it is,
    // since substr only cuts.
    t.year = audio.tags.date.substr(0, 4);
    t.source = source;
    t.contentHash = digest;
    t.durationSeconds = audio.seconds();
    // Embedded art only when it really is an image we can scale.
    std::string mime = SvcArtwork::mimeOf(audio.coverArt);
    // The 64 by 64 picture is thrown away; only whether scaling worked counts, and the art is
    // stored as embedded. Otherwise a cover is made from the title and the artist tag.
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
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::string> files = expand(o.files, ok);
    if (files.empty()) {
        std::cerr << "vellix-service: no audio files found in " << o.files.front()
                  << (o.files.size() > 1 ? " and the rest" : "") << "\n";
        return ExitFailure;
    }
    // Opened only after files were found, so a mistyped folder without audio does not leave a new,
    // empty catalogue behind.
    std::unique_ptr<SvcStore> store = openStore(o, Create::Yes);
    if (!store)
        return ExitFailure;
    // Half the hardware threads, kept between 1 and 4: 2 on a machine with 4, 4 on one with 16,
    // and 1 where the number is unknown and reported as 0.
    const size_t jobs = std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
    size_t added = 0, unchanged = 0, failed = 0;
    // The index is written in batches, each one change (one segment file of
    // a folder's index); the catalogue rows of a batch are taken back when
    // its index write fails. A kill before a batch is written leaves its
    // tracks in the catalogue only: adding their files again indexes them.
    std::vector<std::pair<uint32_t, SvcLandmarks>> batch;
    size_t batchLandmarks = 0;
    // Writes the waiting landmarks as one change. The tracks were counted as added when they
    // joined the batch, so a failed write moves their number from added to failed.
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
    // Results wait here in the order of the files, so the front one belongs to files[i]. At most 2
    // * jobs are held, 8 with 4 jobs, which bounds the memory taken by finished analyses. Declared
    // after store on purpose: on an early exit the futures wait for their threads before the store
    // those threads use is destroyed.
    std::deque<std::future<PreparedTrack>> inFlight;
    size_t launched = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        // Tops the queue up before each take. As one result is taken per file, at least one future
        // is in the queue whenever front() is called.
        while (launched < files.size() && inFlight.size() < 2 * jobs)
            inFlight.push_back(
                std::async(std::launch::async, prepare, files[launched++], std::ref(*store)));
        const std::string& file = files[i];
        progress.show(i, file);
        // Waits for this file even if later ones are done. An exception from the worker, such as
        // running out of memory, is thrown again here and reaches run().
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
        // The outcomes are told apart below: a known path with other content (InvalidData with an
        // id), a track that is already there (AlreadyExists), another failure, or a new track,
        // which joins the batch.
        HResult r = store->catalogue().addTrack(p.track, id);
        if (r == hr::InvalidData && id != 0) {
            // The file at this path changed: the new content replaces the track.
            store->removeLandmarks(id).ignore();
            if (store->catalogue().removeTrack(id).failed()) {
                report("its earlier version cannot be removed");
                continue;
            }
            // Stores the new content as a track of its own; id now names that one, and the
            // landmarks batched below go under it.
            r = store->catalogue().addTrack(p.track, id);
        }
        if (r == hr::AlreadyExists) {
            ++unchanged;
            // A file met twice in one run may have its first copy still waiting in the batch, not
            // yet in the index. Without this test its landmarks would be written here and once
            // more by flush().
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
        // Counted before the next line moves the landmarks away.
        batchLandmarks += p.landmarks.size();
        batch.emplace_back(id, std::move(p.landmarks));
        ++added;
        // 64 tracks, or about an hour of audio, per change of the index.
        if (batch.size() >= 64 || batchLandmarks >= (size_t{1} << 18))
            flush();
    }
    // Writes the rest that reached neither limit: of 130 short tracks, two batches of 64 went out
    // in the loop and 2 are left.
    flush();
    progress.clear();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char took[32];
    std::snprintf(took, sizeof took, "%.1f", seconds);
    std::cout << "added " << added << ", unchanged " << unchanged << ", failed " << failed << " of "
              << files.size() << (files.size() == 1 ? " file" : " files") << " in " << took
              << " s; the catalogue holds " << store->catalogue().trackCount() << " tracks\n";
    // Unchanged files are no failure, so running add again over the same folder still ends with
    // success.
    return failed == 0 && ok ? ExitSuccess : ExitFailure;
}

int removeCommand(const Options& o) {
    std::unique_ptr<SvcStore> store = openStore(o);
    if (!store)
        return ExitFailure;
    int status = ExitSuccess;
    for (const std::string& a : o.files) {
        uint32_t id = 0;
        bool numeric = !a.empty() &&
                       std::all_of(a.begin(), a.end(), [](char c) { return c >= '0' && c <= '9'; });
        // Up to nine digits are a track id, since 999,999,999 fits 32 bits while ten digits may
        // not. Anything else is a path, so a file named "123" has to be given as "./123".
        if (numeric && a.size() < 10)
            id = static_cast<uint32_t>(std::stoul(a));
        else
            id = store->catalogue().trackBySource(absolutePath(a));
        // Id 0 means that no track was found. The other arguments are still worked through, and
        // the status remembers the miss.
        if (id == 0 || store->catalogue().removeTrack(id) != hr::Ok) {
            std::cerr << "vellix-service: no track " << a << "\n";
            status = ExitNothing;
            continue;
        }
        // The catalogue row goes first and a failure here is ignored: query and serve look a
        // matched track up in the catalogue, so landmarks left without a row never become an
        // answer.
        store->removeLandmarks(id).ignore();
        std::cout << "removed " << id << "\n";
    }
    return status;
}

// Opens the store read-only and without the index, as the listing comes from the catalogue alone.
int listCommand(const Options& o) {
    std::unique_ptr<SvcStore> store =
        openStore(o, Create::No, 4, SvcStore::Index::NotNeeded, SvcAccess::ReadOnly);
    if (!store)
        return ExitFailure;
    std::vector<SvcTrackInfo> tracks;
    if (store->catalogue().allTracks(tracks).failed()) {
        std::cerr << "vellix-service: the catalogue cannot be read\n";
        return ExitFailure;
    }
    for (const SvcTrackInfo& t : tracks) {
        char duration[32];
        // Rounded to the nearest second: 125.6 becomes 126 and prints as 2:06.
        int seconds = static_cast<int>(t.durationSeconds + 0.5);
        std::snprintf(duration, sizeof duration, "%d:%02d", seconds / 60, seconds % 60);
        // Tags of added files reach the terminal: printable text only.
        std::cout << t.id << "\t" << terminal::printable(artistsText(t)) << "\t"
                  << terminal::printable(t.title) << "\t" << terminal::printable(t.album) << "\t"
                  << duration << "\t" << terminal::printable(t.source) << "\n";
    }
    // On standard error, so that standard output holds nothing but one line per track for other
    // programs to read.
    std::cerr << tracks.size() << " tracks\n";
    return ExitSuccess;
}

// query: 0 when every clip matched, 1 when one matched nothing, 2 when one
// could not be used at all (unreadable, or silent: as the client, which
// reports a recording without landmarks as a failure).
int queryCommand(const Options& o) {
    std::unique_ptr<SvcStore> store =
        openStore(o, Create::No, 4, SvcStore::Index::ForQuery, SvcAccess::ReadOnly);
    if (!store)
        return ExitFailure;
    // Only gets worse from clip to clip: an unusable clip sets 2 at once, while a clip without a
    // match sets 1 only if all was well so far. No match, unusable, no match therefore ends with
    // 2.
    int status = ExitSuccess;
    for (const std::string& file : o.files) {
        auto start = std::chrono::steady_clock::now();
        SvcLandmarks landmarks;
        std::string error;
        bool usable = true;
        // The extension decides how a file is read, and only in lower case: "clip.SIG" is handed
        // to the audio decoder.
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
            } else if (landmarks.empty()) {
                error = "the signature holds no landmarks (a silent recording)";
                usable = false;
            }
        } else {
            SvcDecodedAudio audio;
            if (SvcAudioDecoder::decodeFile(file, audio, error).failed()) {
                error = "not readable audio: " + error;
                usable = false;
            } else if (SvcFingerprinter::forQuery(audio.samples.data(), audio.samples.size(),
                                                  landmarks)
                           .failed()) {
                error = "the audio cannot be analysed";
                usable = false;
            } else if (landmarks.empty()) {
                // The client's recording of the same gets no answer either.
                error = "no landmarks in the audio (silence, or far too quiet)";
                usable = false;
            }
        }
        SvcMatchResult m;
        // An unusable clip skips the match and leaves m as constructed. A failed match makes the
        // clip unusable, so a broken index is reported as an error and not as "no match".
        if (usable && store->match(landmarks, m).failed()) {
            error = "the index cannot be read";
            usable = false;
        }
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        SvcTrackInfo t;
        // A match counts only while the catalogue still has the track. The lookup also fills t,
        // which the output below prints.
        bool matched = usable && m.matched && store->catalogue().track(m.trackId, t) == hr::Ok;
        if (!usable) {
            std::cerr << "vellix-service: " << file << ": " << error << "\n";
            status = ExitFailure;
        } else if (!matched && status == ExitSuccess) {
            status = ExitNothing;
        }
        // One object per line and file, with the same keys whether the clip matched or not, so
        // that a reader need not test for them; only "error" is limited to unusable clips.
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
                // The score here is the best one met although it was not accepted as a match, or 0
                // when the clip could not be used.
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
            // Covers reading, analysis and matching of this one clip, but not the opening of the
            // store.
            line << ",\"seconds\":" << seconds << "}";
            std::cout << line.str() << "\n";
        } else if (matched) {
            const std::string artists = artistsText(t);
            std::cout << terminal::printable(file) << ": " << t.id << " "
                      << terminal::printable(artists.empty() ? SvcTrackTexts::kUnknownArtist
                                                             : artists)
                      << " - " << terminal::printable(t.title) << " (score " << m.score << ", at "
                      << m.offsetSeconds << " s)\n";
        } else {
            std::cout << file << ": no match" << (usable ? "" : " (unusable)") << "\n";
        }
    }
    return status;
}

// One line per request on standard error: time (UTC), client, method, path
// (without the query, which may carry a device's identity), status and
// duration. Written with one call, so that lines of several threads never mix.
void logRequest(const SvcHttpRequest& request, unsigned status, double seconds) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // The variant with a caller's buffer, since gmtime keeps its result in storage that several
    // request threads would share.
    gmtime_r(&now, &utc);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::string path;
    // Control characters in the path become "?", so a path holding a line break cannot start a log
    // line of its own: "/a", line feed, "b" is logged as "/a?b".
    for (const unsigned char c : request.path.substr(0, 200))
        path.push_back(c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c));
    char line[512];
    // Path and method are cut to 200 and 16 bytes to keep the line within the buffer; snprintf
    // cuts off what does not fit, and the line break at the end would go first.
    std::snprintf(line, sizeof line, "%s %s %s %s %u %.1f ms\n", when, request.peer.c_str(),
                  request.method.substr(0, 16).c_str(), path.c_str(), status, seconds * 1000.0);
    std::fputs(line, stderr);
}

// A new index for a folder's catalogue, from its tracks' files: the index of
// the next generation, so that any copy of the one before is refused from
// now on. Tracks whose file is gone or changed are reported and left out.
int reindexCommand(const Options& o) {
    std::unique_ptr<SvcStore> store;
    std::string error;
    if (!catalogueThere(location(o), Create::No))
        return ExitFailure;
    if (SvcStore::openForReindex(location(o), store, error).failed()) {
        std::cerr << "vellix-service: " << error << "\n";
        return ExitFailure;
    }
    std::vector<SvcTrackInfo> tracks;
    if (store->catalogue().allTracks(tracks).failed()) {
        std::cerr << "vellix-service: the catalogue cannot be read\n";
        return ExitFailure;
    }
    // The worker's result: landmarks may be used only when `why` is empty.
    struct Analysed {
        std::string why; // empty: landmarks ready
        SvcLandmarks landmarks;
    };
    // Captures nothing and gets its own copy of the track from std::async, so the workers share no
    // data with this function. The hash is compared before decoding because the index has to
    // describe the content that the catalogue row was made from.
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
        else
            a.why = analyseReference(audio, a.landmarks);
        return a;
    };
    const size_t jobs = std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
    std::deque<std::future<Analysed>> inFlight;
    size_t launched = 0, indexed = 0, failed = 0;
    std::vector<std::pair<uint32_t, SvcLandmarks>> batch;
    Progress progress(tracks.size());
    // A failed write is only counted. Unlike in addCommand, the tracks stay in the catalogue,
    // because they were there before this run.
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
        // Taken in the order they were launched, so this is the result for tracks[i], as in
        // addCommand.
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
    // Comes after the last batch, so the catalogue records the new index only when all batches
    // were tried. Tracks that could not be analysed do not hold it back; they show in the count
    // and the exit status.
    if (store->finishReindex().failed()) {
        std::cerr << "vellix-service: the catalogue cannot record the new index\n";
        return ExitFailure;
    }
    std::cout << "reindexed " << indexed << ", failed " << failed << "\n";
    return failed == 0 ? ExitSuccess : ExitFailure;
}

// The signal handlers only set these flags, as little else is allowed inside a handler. The loop
// in serveCommand reads them and does the work.
volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_reload = 0;

int serveCommand(const Options& o) {
    SvcSettings settings;
    std::string error;
    if (settings.load(o.config, o.configGiven, error).failed()) {
        std::cerr << "vellix-service: " << error << "\n";
        return ExitFailure;
    }
    // Applied after the file was loaded, so the command line wins, and through the same set() that
    // checks the value.
    if (!o.address.empty() && !settings.set("address", o.address)) {
        std::cerr << "vellix-service: --address " << o.address
                  << " is not an IP address (e.g. 127.0.0.1 or ::1)\n";
        return ExitUsage;
    }
    if (!o.port.empty() && !settings.set("port", o.port)) {
        std::cerr << "vellix-service: --port " << o.port << " is not a port (0 to 65535)\n";
        return ExitUsage;
    }
    // The settings file may name the catalogue; every request and match
    // thread may hold a database connection at once.
    const std::string where =
        o.catalogue.empty() && !settings.catalogue.empty() ? settings.catalogue : location(o);
    if (!catalogueThere(where, Create::No))
        return ExitFailure;
    std::unique_ptr<SvcStore> store;
    // With 8 HTTP threads and 4 match threads this asks for 14 connections: one for each thread
    // and two more.
    if (SvcStore::open(where, settings.httpThreads + settings.matchThreads + 2, store, error)
            .failed()) {
        std::cerr << "vellix-service: " << error << "\n";
        return ExitFailure;
    }
    std::cerr << store->disagreement();
    SvcCatalogue& catalogue = store->catalogue();
    // Atomic because several match threads may count at once. Like store and catalogue it is
    // declared before the queue, whose callback refers to all three, and so outlives it.
    std::atomic<unsigned long> failedWrites{0};
    SvcRecognitionQueue queue(
        settings.matchThreads, std::chrono::seconds(settings.resultSeconds),
        settings.maxPendingResults,
        [&](const VxSignature& signature, const std::string& device) {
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
            // The landmarks may name a track that was removed; the lookup serves only to test for
            // that, and `known` is not used further.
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
                // Prints the number its own increment returned; reading the counter again could
                // show a count raised meanwhile by another thread.
                std::cerr << "vellix-service: cannot record the tag of track " << m.trackId
                          << " in the tag history (is the disk full or the catalogue "
                             "read-only?); "
                          << n << (n == 1 ? " write has" : " writes have") << " failed so far\n";
            }
            return out;
        },
        SvcRecognitionBounds{settings.maxPendingPerDevice, settings.maxPendingPerAddress});
    // Joined to the queue before the server starts, so no request is taken without it.
    queue.share(store->sharedResults());
    auto service = SvcPivraService::create(settings, catalogue, queue, error);
    if (!service) {
        std::cerr << "vellix-service: " << error << "\n";
        return ExitFailure;
    }
    SvcHttpServer server;
    SvcHttpServer::Options serverOptions = SvcPivraService::serverOptions(settings);
    if (!o.quiet)
        serverOptions.onAnswered = logRequest;
    if (server.start(serverOptions, *service, error).failed()) {
        std::cerr << "vellix-service: " << error << "\n";
        return ExitFailure;
    }
    // Only known after start(): with --port 0 a free port is picked then, and the service has to
    // learn the real one.
    service->setListeningPort(server.port());
    std::signal(SIGINT, [](int) { g_stop = 1; });
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    // Otherwise, writing to a client that has closed its connection could end the whole process;
    // ignored, the write just fails with an error.
    std::signal(SIGPIPE, SIG_IGN);
    std::cerr << "vellix-service: serving " << catalogue.trackCount() << " tracks on "
              << settings.address << ":" << server.port() << "\n";
    std::signal(SIGHUP, [](int) { g_reload = 1; });
    // The main thread does nothing but wait here, while requests and matches run on the threads of
    // the server and the queue. pause() returns after a handler has run, and the flags tell which
    // signal it was.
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
    // Stopped explicitly while the service, queue and store it depends on still exist; these are
    // destroyed afterwards in reverse order of declaration.
    server.stop();
    // An ordinary stop by signal ends with 0. Lost tag writes turn it into a failure, so that
    // whoever started the service can see it from the status.
    if (failedWrites.load() != 0) {
        std::cerr << "vellix-service: " << failedWrites.load()
                  << " tag history writes failed while serving; the chart lacks those tags\n";
        return ExitFailure;
    }
    return ExitSuccess;
}

} // namespace

int SvcProgram::run(int argc, char** argv) {
    Options o;
    std::string error;
    if (!parse(argc, argv, o, error)) {
        // parse() may have failed before it met a command or on an unknown one; the lookup then
        // gives null and the hint names the general help. After "query --bad" it names
        // "vellix-service query --help".
        const CommandHelp* command = findCommand(o.command);
        std::cerr << "vellix-service: " << error << "\n(\"vellix-service "
                  << (command ? o.command + " " : std::string()) << "--help\" says how.)\n";
        return ExitUsage;
    }
    if (o.help) {
        // Has to be checked here because parse() skips its checks for help, and usage() would
        // answer an unknown name with the general text as if none had been given.
        if (!o.command.empty() && findCommand(o.command) == nullptr) {
            std::cerr << "vellix-service: unknown command " << o.command << "\n";
            return ExitUsage;
        }
        std::cout << usage(findCommand(o.command));
        return ExitSuccess;
    }
    if (o.version) {
        std::cout << "vellix-service " << build::VersionLine << "\n";
        return ExitSuccess;
    }
    // Memory or threads running out deep inside a command (std::bad_alloc,
    // or std::system_error from a thread that cannot start) end it with a
    // message, unwound as any early return is, instead of an abort.
    try {
        // parse() let only names from kCommands through, so what the comparisons below do not take
        // is serve.
        if (o.command == "add")
            return addCommand(o);
        if (o.command == "remove")
            return removeCommand(o);
        if (o.command == "list")
            return listCommand(o);
        if (o.command == "query")
            return queryCommand(o);
        if (o.command == "reindex")
            return reindexCommand(o);
        return serveCommand(o);
    } catch (const std::bad_alloc&) {
        std::cerr << "vellix-service: out of memory\n";
    } catch (const std::system_error& e) {
        std::cerr << "vellix-service: out of memory or threads (" << e.what() << ")\n";
    }
    // Reached only from the two handlers above. Exceptions of other types are not caught here and
    // leave run().
    return ExitFailure;
}
