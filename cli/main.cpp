// vellix-cli: the terminal front end over the application logic. It uses the
// same settings, tag store and recognition service as the window program.
#include "platform/TerminalText.h"
#include "storage/RecordStore.h"
#include "storage/VlxAddOn.h"
#include "storage/VlxAppData.h"
#include "logic/VlxAppLogicMarketplace.h"
#include "settings/VlxAppSettings.h"
#include "logic/VlxAudioSourceSetting.h"
#include "cli/VlxCliHost.h"
#include "cli/VlxCliJson.h"
#include "cli/VlxCliOptions.h"
#include "settings/VlxConfigMgr.h"
#include "settings/VlxDeviceProfile.h"
#include "logic/VlxResMessageSource.h"
#include "cli/VlxTerminalUi.h"
#include "storage/VlxTrack.h"

#include "capture/WavFileAudioInput.h"
#include "platform/BuildVersion.h"
#include "platform/Clock.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

enum ExitCode : int {
    ExitSuccess = 0,
    ExitNothing = 1, // no match, nothing found
    ExitFailure = 2,
    ExitUsage = 64,
    ExitCancelled = 130,
};

std::atomic<bool> g_interrupted{false};

void onInterrupt(int) {
    g_interrupted.store(true);
}

// A stored text as the terminal shows it: texts come from the service and
// from files' tags, so only their printable characters are written.
std::string utf8(const OptText& text) {
    return text ? terminal::printable(text::toUtf8(*text)) : std::string();
}

// A tag date as the user reads it: local time, minutes.
std::string dateText(uint64_t fileTime) {
    const time_t t = static_cast<time_t>(filetime::toUnixSeconds(fileTime));
    tm local{};
    localtime_r(&t, &local);
    char out[32];
    std::strftime(out, sizeof out, "%Y-%m-%d %H:%M", &local);
    return out;
}

std::string oneLine(const VlxTrack& track) {
    std::string line = utf8(track.GetDisplayTitle());
    if (track.GetArtistsText()) {
        line += " - " + utf8(track.GetArtistsText());
    }
    return line.empty() ? std::string("(untitled)") : line;
}

// Reads every track of a store in its order.
std::vector<VlxTrack> readTracks(VlxStorageMgr::RecordStore* store) {
    std::vector<VlxTrack> tracks;
    if (store == nullptr || store->SeekFirst().failed()) {
        return tracks;
    }
    for (;;) {
        VlxTrack track;
        uint32_t recordId = 0;
        if (store->ReadRecord(&recordId, &track).failed()) {
            break;
        }
        track.SetRecordId(recordId);
        tracks.push_back(std::move(track));
    }
    return tracks;
}

std::vector<VlxTrack> history(VlxAppData& data) {
    std::vector<VlxTrack> tracks = readTracks(
        data.OpenMyTags(VlxTrack::PropTagTime, VlxStorageMgr::SortDirection::Descending));
    data.CloseMyTags();
    return tracks;
}

// Watches for Ctrl-C while a request runs and stops it through the logic.
class InterruptWatcher {
public:
    explicit InterruptWatcher(VlxCliHost& host)
        : m_thread([this, &host] {
              while (!m_stop.load()) {
                  if (g_interrupted.exchange(false)) {
                      host.Terminal().RequestCancel();
                      host.Logic().Cancel();
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    ~InterruptWatcher() {
        m_stop.store(true);
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

int exitFor(VlxCliHost& host, HResult result) {
    if (result == hr::Abort || host.Terminal().CancelRequested()) {
        std::fprintf(stderr, "Cancelled.\n");
        return ExitCancelled;
    }
    if (result == hr::Ok) {
        return ExitSuccess;
    }
    if (result == hr::NothingFound) {
        return ExitNothing;
    }
    return ExitFailure;
}

// Runs a request of the caller's worker kind on a thread of its own, so that
// the main thread stays free to notice Ctrl-C.
// `tick` runs on the main thread about ten times a second while the request runs.
HResult onWorker(VlxCliHost& host, const std::function<HResult()>& request,
                 const std::function<void()>& tick = {}) {
    InterruptWatcher watcher(host);
    std::atomic<HResult> result{hr::Ok};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        result.store(request());
        done.store(true);
    });
    while (!done.load()) {
        if (tick) {
            tick();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    worker.join();
    return result.load();
}

void printTrackDetails(VlxAppData& data, const VlxTrack& track) {
    std::printf("Title:    %s\n", utf8(track.GetDisplayTitle()).c_str());
    std::printf("Artists:  %s\n",
                track.GetArtistsText() ? utf8(track.GetArtistsText()).c_str() : "Unknown artist");
    if (track.product()) {
        std::printf("Album:    %s\n", utf8(track.product()).c_str());
    }
    if (track.GetDisplayGenre()) {
        std::printf("Genre:    %s\n", utf8(track.GetDisplayGenre()).c_str());
    }
    if (track.label()) {
        std::printf("Label:    %s\n", utf8(track.label()).c_str());
    }
    std::printf("Tagged:   %s\n", dateText(track.tagTime()).c_str());
    std::printf("Track id: %u\n", track.trackId());
    std::vector<std::unique_ptr<VlxAddOn>> addOns;
    data.GetAddOns(track.trackId(), &addOns).ignore();
    for (const auto& addOn : addOns) {
        std::printf("Add-on:   %s%s%s\n", utf8(addOn->caption).c_str(), addOn->url ? "  " : "",
                    utf8(addOn->url).c_str());
    }
}

// `leading` comes first ("\"match\":true,"); `tagged` says whether the tag
// time belongs to the object (My Tags) or not (the chart's and similar lists).
void printTrackJson(VlxAppData& data, const VlxTrack& track, uint32_t index, bool tagged,
                    const std::string& leading = {}) {
    std::printf("{%s%s}\n", leading.c_str(),
                VlxCliJson::TrackFields(data, track, index, tagged).c_str());
}

// The requests that need the service's set-up first.
bool requireSetUp(VlxCliHost& host) {
    if (host.GetSettings().GetAppService()) {
        return true;
    }
    std::fprintf(stderr, "Vellix is not set up yet: run \"vellix-cli setup\" first.\n");
    return false;
}

// The file that stands in for the microphone must be audio; what is wrong
// with it is said before anything is recorded or sent.
bool checkAudioFile(const std::string& path) {
    std::string why;
    if (WavFileAudioInput::Probe(path, why)) {
        return true;
    }
    std::fprintf(stderr, "vellix-cli: %s %s\n", path.c_str(), why.c_str());
    return false;
}

int commandTag(VlxCliHost& host, const VlxCliOptions& options) {
    VlxAppSettings& settings = host.GetSettings();
    if (!requireSetUp(host)) {
        return ExitFailure;
    }
    if (options.file && !checkAudioFile(*options.file)) {
        return ExitFailure;
    }
    if (!options.file && host.GetAudioSource().kind == WaveInSource::Kind::File &&
        !checkAudioFile(host.GetAudioSource().filePath)) {
        std::fprintf(stderr, "(It is the configured audio file: \"vellix-cli config --microphone\" "
                             "records from the microphone again.)\n");
        return ExitFailure;
    }
    if (options.file) {
        host.OverrideAudioSource(
            WaveInSource::file(*options.file, options.realTime ? WaveInSource::Pacing::RealTime
                                                               : WaveInSource::Pacing::Immediate));
    }
    struct Progress {
        VlxCliHost* host;
        uint32_t seconds;
        std::atomic<uint32_t> phase{99};
        std::chrono::steady_clock::time_point started;
    } progress{&host, settings.GetRecordSeconds(), {}, {}};
    const std::string server = host.ServerText();
    const std::string sendingText = "Sending the sample to " + server + "...";
    const std::string waitingText = "Matching at " + server + "...";
    const auto phase = [](void* context, uint32_t p) {
        auto* state = static_cast<Progress*>(context);
        VlxTerminalUi& ui = state->host->Terminal();
        if (p == VlxAppLogic::PhaseRecording) {
            state->started = std::chrono::steady_clock::now();
        }
        const uint32_t previous = state->phase.exchange(p);
        switch (p) {
        case VlxAppLogic::PhaseRecording:
            ui.Status("Listening (" + std::to_string(state->seconds) + " seconds)...");
            break;
        case VlxAppLogic::PhaseSending:
            state->host->MarkWaitStart();
            ui.Status("Sending the sample to " + state->host->ServerText() + "...");
            break;
        case VlxAppLogic::PhaseWaiting:
            // Polling passes through this phase again and again: one line.
            if (previous != p) {
                state->host->MarkWaitStart();
                ui.Status("Matching at " + state->host->ServerText() + "...");
            }
            break;
        case VlxAppLogic::PhaseMatched:
            ui.Status("Found it.");
            break;
        default:
            ui.EndStatus();
            break;
        }
    };
    // While a live source records, the seconds left count down.
    const bool live = host.GetAudioSource().kind == WaveInSource::Kind::Microphone ||
                      host.GetAudioSource().pacing == WaveInSource::Pacing::RealTime;
    uint32_t shownLeft = progress.seconds;
    uint32_t shownWaited = 0;
    const auto countdown = [&] {
        const uint32_t now = progress.phase.load();
        // On a terminal the seconds waited for the service count up.
        if ((now == VlxAppLogic::PhaseSending || now == VlxAppLogic::PhaseWaiting) &&
            host.Terminal().Interactive()) {
            const uint32_t waited = host.SecondsWaited();
            if (waited != shownWaited && waited > 0) {
                shownWaited = waited;
                host.Terminal().Status(
                    (now == VlxAppLogic::PhaseSending ? sendingText : waitingText) + " " +
                    std::to_string(waited) + " s");
            }
            return;
        }
        shownWaited = 0;
        if (!live || now != VlxAppLogic::PhaseRecording) {
            return;
        }
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::steady_clock::now() - progress.started)
                                 .count();
        const uint32_t left =
            progress.seconds - std::min<uint32_t>(progress.seconds, static_cast<uint32_t>(elapsed));
        if (left != shownLeft && left > 0) {
            shownLeft = left;
            host.Terminal().Status("Listening (" + std::to_string(left) + " seconds left)...");
        }
    };
    const HResult result = onWorker(
        host, [&] { return host.Logic().Tag(phase, &progress); }, countdown);
    host.Terminal().EndStatus();
    if (result == hr::Ok) {
        VlxCliHost::LastTag last = host.TakeLastTag();
        if (!last.track) {
            return ExitFailure;
        }
        uint32_t recordId = 0;
        const HResult added = host.GetAppData().AddMyTag(*last.track, &recordId);
        if (added.failed()) {
            // Nothing refers to the tag's images and add-on use any more.
            host.GetAppData().ReleaseTrack(*last.track).ignore();
            std::fprintf(stderr, "The tag could not be kept in My Tags (0x%08x).\n", added.code());
            return ExitFailure;
        }
        if (options.json) {
            printTrackJson(host.GetAppData(), *last.track, 0, true,
                           (options.file ? "\"file\":" + VlxCliJson::String(*options.file) + ","
                                         : std::string()) +
                               "\"match\":true,");
        } else {
            printTrackDetails(host.GetAppData(), *last.track);
        }
        return ExitSuccess;
    }
    if (result == hr::NothingFound) {
        if (options.json) {
            std::printf("{%s\"match\":false,\"track_id\":null,\"title\":null,\"artists\":[]}\n",
                        options.file ? ("\"file\":" + VlxCliJson::String(*options.file) + ",").c_str()
                                     : "");
        } else {
            std::printf("No match. Sorry, the music could not be identified.\n");
        }
    }
    return exitFor(host, result);
}

int commandHistory(VlxCliHost& host, const VlxCliOptions& options) {
    const std::vector<VlxTrack> tracks = history(host.GetAppData());
    if (tracks.empty()) {
        if (!options.json) {
            std::printf("My Tags is empty.\n");
        }
        return ExitNothing;
    }
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (options.json) {
            printTrackJson(host.GetAppData(), tracks[i], static_cast<uint32_t>(i + 1), true);
            continue;
        }
        std::printf("%3zu  %s  %s\n", i + 1, dateText(tracks[i].tagTime()).c_str(),
                    oneLine(tracks[i]).c_str());
    }
    return ExitSuccess;
}

const VlxTrack* pick(const std::vector<VlxTrack>& tracks, uint32_t index) {
    if (index == 0 || index > tracks.size()) {
        std::fprintf(stderr, "There is no tag %u in My Tags (it holds %zu).\n", index,
                     tracks.size());
        return nullptr;
    }
    return &tracks[index - 1];
}

int commandShow(VlxCliHost& host, const VlxCliOptions& options) {
    const std::vector<VlxTrack> tracks = history(host.GetAppData());
    const VlxTrack* track = pick(tracks, options.index);
    if (track == nullptr) {
        return ExitFailure;
    }
    if (options.json) {
        printTrackJson(host.GetAppData(), *track, options.index, true);
    } else {
        printTrackDetails(host.GetAppData(), *track);
    }
    return ExitSuccess;
}

int commandDelete(VlxCliHost& host, uint32_t index) {
    const std::vector<VlxTrack> tracks = history(host.GetAppData());
    const VlxTrack* track = pick(tracks, index);
    if (track == nullptr) {
        return ExitFailure;
    }
    const HResult deleted = host.GetAppData().DeleteMyTag(track->recordId());
    if (deleted.failed()) {
        std::fprintf(stderr, "The tag could not be deleted (0x%08x).\n", deleted.code());
        return ExitFailure;
    }
    std::printf("Deleted: %s\n", oneLine(*track).c_str());
    return ExitSuccess;
}

int printList(VlxAppData& data, const std::vector<VlxTrack>& tracks, bool json) {
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (json) {
            printTrackJson(data, tracks[i], static_cast<uint32_t>(i + 1), false);
        } else {
            std::printf("%3zu  %s\n", i + 1, oneLine(tracks[i]).c_str());
        }
    }
    return tracks.empty() ? ExitNothing : ExitSuccess;
}

int commandChart(VlxCliHost& host, const VlxCliOptions& options) {
    if (!requireSetUp(host)) {
        return ExitFailure;
    }
    HResult result = hr::Ok;
    {
        InterruptWatcher watcher(host);
        host.MarkWaitStart();
        result = host.Logic().GetTagChart();
    }
    VlxAppData& data = host.GetAppData();
    if (result == hr::Ok) {
        const int code = printList(data, readTracks(data.OpenChartTracks()), options.json);
        data.CloseChartTracks();
        return code;
    }
    if (result == hr::NothingFound && !options.json) {
        const VlxMessageSource& texts = VlxResMessageSource::Program();
        std::printf("%s\n", text::toUtf8(texts.GetMessage(msg::NoChartText)).c_str());
    }
    return exitFor(host, result);
}

int commandSimilar(VlxCliHost& host, const VlxCliOptions& options) {
    const std::vector<VlxTrack> tracks = history(host.GetAppData());
    const VlxTrack* track = pick(tracks, options.index);
    if (track == nullptr) {
        return ExitFailure;
    }
    if (!requireSetUp(host)) {
        return ExitFailure;
    }
    HResult result = hr::Ok;
    {
        InterruptWatcher watcher(host);
        host.MarkWaitStart();
        result = host.Logic().GetSimilar(track->trackId());
    }
    VlxAppData& data = host.GetAppData();
    if (result == hr::Ok) {
        if (!options.json) {
            std::printf("Similar to %s:\n", oneLine(*track).c_str());
        }
        const int code = printList(data, readTracks(data.OpenTryTheseTracks()), options.json);
        data.CloseTryTheseTracks();
        return code;
    }
    if (result == hr::NothingFound && !options.json) {
        const VlxMessageSource& texts = VlxResMessageSource::Program();
        std::printf("%s\n", text::toUtf8(texts.GetMessage(msg::NoSimilarText)).c_str());
    }
    return exitFor(host, result);
}

int commandSetup(VlxCliHost& host) {
    host.MarkWaitStart();
    const HResult result = onWorker(host, [&] { return host.Logic().Setup(); });
    if (result == hr::Ok) {
        std::printf("Vellix is set up.\n");
    }
    return exitFor(host, result);
}

// Changes of the configuration store, made before start-up reads it.
int applyConfigChanges(const VlxCliOptions& options) {
    VlxConfigMgr& store = VlxConfigMgr::GetInstance();
    if (options.server) {
        if (store.OpenGroup(VlxConfigMgr::GroupApplication).failed() ||
            store.SetText(u"pivrahost", text::fromUtf8(*options.server)).failed() ||
            store.CommitGroup().failed()) {
            std::fprintf(stderr, "The server address could not be stored.\n");
            return ExitFailure;
        }
        store.CloseGroup().ignore();
    }
    if (options.audioFile || options.microphone || options.pacing) {
        WaveInSource source = VlxAudioSourceSetting::Load(store);
        if (options.audioFile) {
            source = WaveInSource::file(std::filesystem::absolute(*options.audioFile).string(),
                                        source.pacing);
        }
        if (options.microphone) {
            source = WaveInSource::microphone();
        }
        if (options.pacing) {
            source.pacing =
                *options.pacing ? WaveInSource::Pacing::RealTime : WaveInSource::Pacing::Immediate;
        }
        if (VlxAudioSourceSetting::Save(store, source).failed()) {
            std::fprintf(stderr, "The audio source could not be stored.\n");
            return ExitFailure;
        }
    }
    if (options.simulatedLine) {
        VlxDeviceProfile profile = VlxDeviceProfile::Load(store);
        const VlxDeviceProfile demo = VlxDeviceProfile::Demo();
        profile.imei = demo.imei;
        profile.imsi = demo.imsi;
        if (profile.Save(store).failed()) {
            std::fprintf(stderr, "The device profile could not be stored.\n");
            return ExitFailure;
        }
    }
    return ExitSuccess;
}

int commandConfig(VlxCliHost& host, const VlxCliOptions& options) {
    VlxAppSettings& settings = host.GetSettings();
    if (options.refresh) {
        settings.SetConfigExpiry(std::nullopt);
        settings.Save(VlxAppSettings::GroupService).ignore();
        host.MarkWaitStart();
        const HResult result = onWorker(host, [&] { return host.Logic().EnsureConfiguration(); });
        if (result != hr::Ok) {
            return exitFor(host, result);
        }
    }
    const WaveInSource source = host.GetAudioSource();
    std::printf("Server:           %s\n", text::toUtf8(settings.GetServerHostName()).c_str());
    std::printf("Set up:           %s\n", settings.GetAppService() ? "yes" : "no");
    std::printf("Telephony line:   %s\n", host.GetSubscriberNumber() ? "present" : "none");
    std::printf("Record seconds:   %u\n", settings.GetRecordSeconds());
    std::printf("Chart:            %s\n", settings.GetChartList() ? "available" : "none");
    std::printf("Similar tracks:   %s\n", settings.GetSimilarList() ? "available" : "none");
    std::printf("Configuration:    %s\n", settings.ConfigNeeded() ? "due" : "current");
    std::printf("Audio source:     %s\n",
                source.kind == WaveInSource::Kind::File
                    ? (source.filePath +
                       (source.pacing == WaveInSource::Pacing::RealTime ? " (real time)" : ""))
                          .c_str()
                    : "microphone");
    return ExitSuccess;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    const std::optional<VlxCliOptions> options = VlxCliOptions::Parse(args, error);
    if (!options) {
        std::fprintf(stderr, "vellix-cli: %s\n(\"vellix-cli --help\" lists the commands.)\n",
                     error.c_str());
        return ExitUsage;
    }
    if (options->command == VlxCliOptions::Command::Help) {
        std::fputs(VlxCliOptions::Usage(options->helpFor).c_str(), stdout);
        return ExitSuccess;
    }
    if (options->command == VlxCliOptions::Command::Version) {
        std::printf("vellix-cli %s\n", build::VersionLine);
        return ExitSuccess;
    }

    // The first Ctrl-C cancels cleanly; a second one ends the program at once.
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);

    const auto answers =
        options->answers == VlxCliOptions::Answers::Yes  ? VlxTerminalUi::Answers::AlwaysYes
        : options->answers == VlxCliOptions::Answers::No ? VlxTerminalUi::Answers::AlwaysNo
                                                         : VlxTerminalUi::Answers::Ask;
    if (options->command == VlxCliOptions::Command::Config) {
        const int applied = applyConfigChanges(*options);
        if (applied != ExitSuccess) {
            return applied;
        }
    }
    VlxTerminalUi ui(answers, stdin, stderr);
    VlxCliHost host(ui);
    const bool started = host.Start(error);
    if (!host.SetAsideVolume().empty()) {
        std::fprintf(stderr,
                     "vellix-cli: My Tags was damaged and could not be read. The damaged file is "
                     "kept as\n  %s\nand a new, empty My Tags was started.\n",
                     host.SetAsideVolume().c_str());
    }
    if (!started) {
        std::fprintf(stderr, "vellix-cli: %s\n", error.c_str());
        return ExitFailure;
    }
    switch (options->command) {
    case VlxCliOptions::Command::Tag:
        return commandTag(host, *options);
    case VlxCliOptions::Command::History:
        return commandHistory(host, *options);
    case VlxCliOptions::Command::Show:
        return commandShow(host, *options);
    case VlxCliOptions::Command::Delete:
        return commandDelete(host, options->index);
    case VlxCliOptions::Command::Chart:
        return commandChart(host, *options);
    case VlxCliOptions::Command::Similar:
        return commandSimilar(host, *options);
    case VlxCliOptions::Command::Setup:
        return commandSetup(host);
    case VlxCliOptions::Command::Config:
        return commandConfig(host, *options);
    case VlxCliOptions::Command::Help:
    case VlxCliOptions::Command::Version:
        break;
    }
    return ExitSuccess;
}
