// How long the window program makes its user wait, measured frame by frame
// on the headless screen (the same frame loop, panels and painting as the SDL
// window, without the copy to a window), against the recognition service on
// 127.0.0.1:
//
//   window_start [--starts N] [--tags K]
//
// start: from creating the application manager (phase 1: configuration,
//   resources, screen, fonts) to the end of the first frame that painted
//   something (the splash), and on to the first painted frame of the home
//   screen after phase 2, the 500 ms pause and the one-second fade.
// result: from the first painted frame after listening (the recording has
//   ended and the listening circle is full: the status leaves "Listening...";
//   the microphone is a WAV file delivered in real time) to the end of the
//   first painted frame of the track details.
// Prints the median, minimum and maximum of each, in milliseconds.
#include "logic/VlxAudioSourceSetting.h"
#include "logic/testing/ServiceProcess.h"
#include "screens/VlxScreenFactory.h"
#include "screens/VlxUiSpnlTagNow.h"
#include "settings/VlxAppSettings.h"
#include "settings/VlxConfigMgrImpl.h"
#include "settings/VlxDeviceProfile.h"
#include "shell/VlxAppMgr.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestMusic.h"
#include "tests/support/TestWav.h"
#include "toolkit/UiLabel.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int Rate = 8000;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void report(const char* what, std::vector<double> values) {
    if (values.empty()) {
        std::printf("%-34s no samples\n", what);
        return;
    }
    std::sort(values.begin(), values.end());
    std::printf("%-34s median %8.1f ms   min %8.1f   max %8.1f   (n=%zu)\n", what,
                values[values.size() / 2], values.front(), values.back(), values.size());
}

// Runs the program's frames until `done` holds after a painted frame; false
// when the loop ended or time ran out. `each` runs before every frame.
bool framesUntil(VlxAppMgr& mgr, const std::function<bool()>& done, double limitMs,
                 const std::function<void()>& each = {}) {
    const auto start = Clock::now();
    while (ms(Clock::now() - start) < limitMs) {
        if (each) {
            each();
        }
        if (!mgr.screen().runFrame()) {
            return false;
        }
        if (mgr.screen().lastFramePainted() && done()) {
            return true;
        }
    }
    return false;
}

bool onScreen(VlxAppMgr& mgr, uint32_t id, uint32_t mode) {
    return mgr.currentScreenId() == id && mgr.currentPanel() != nullptr &&
           mgr.currentPanel()->mode() == mode && mgr.overlay() == nullptr;
}

void press(VlxAppMgr& mgr, uint32_t key) {
    mgr.screen().postKey(key, true);
    mgr.screen().postKey(key, false);
}

std::unique_ptr<VlxAppMgr> makeManager() {
    VlxAppMgr::Options options;
    options.headless = true;
    options.panelFactory = &VlxScreenFactory::create;
    return std::make_unique<VlxAppMgr>(std::move(options));
}

} // namespace

int main(int argc, char** argv) {
    uint32_t starts = 10;
    uint32_t tags = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const auto value = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
        if (option == "--starts") {
            starts = std::max(1u, value);
        } else if (option == "--tags") {
            tags = value;
        }
    }
    if (!ServiceProcess::Available()) {
        std::fprintf(stderr, "window_start: no service program (%s)\n",
                     ServiceProcess::Program().c_str());
        return 1;
    }
    TempFolder folder("window-start");
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
        setenv(name, folder.path().c_str(), 1);
    }
    std::filesystem::create_directories(folder.path() / "run");
    setenv("XDG_RUNTIME_DIR", (folder.path() / "run").c_str(), 1);

    // A catalogue of generated music; the microphone plays one of its tracks.
    ServiceProcess service(folder.path() / "service");
    std::vector<std::string> tracks;
    std::vector<int16_t> clip;
    for (uint32_t seed = 401; seed < 411; ++seed) {
        const std::vector<int16_t> piece = TestMusic::piece(seed, 30.0, Rate);
        const std::string file = folder.file("track-" + std::to_string(seed) + ".wav");
        if (!testwav::write(file, Rate, piece)) {
            std::fprintf(stderr, "window_start: failed at line %d\n", __LINE__);
            return 1;
        }
        tracks.push_back(file);
        if (seed == 405) {
            clip.assign(piece.begin() + 6 * Rate, piece.begin() + 16 * Rate);
        }
    }
    const std::string clipFile = folder.file("clip.wav");
    if (!service.AddTracks(tracks) || !service.Serve({"record_seconds = 8"}) ||
        !testwav::write(clipFile, Rate, clip)) {
        std::fprintf(stderr, "window_start: the service did not start\n");
        return 1;
    }
    {
        VlxConfigMgrImpl config;
        if (config.OpenGroup(VlxConfigMgr::GroupApplication).failed() ||
            config.SetText(u"pivrahost", text::fromUtf8(service.Address())).failed() ||
            config.CommitGroup().failed()) {
            std::fprintf(stderr, "window_start: failed at line %d\n", __LINE__);
            return 1;
        }
        config.CloseGroup().ignore();
        WaveInSource source = WaveInSource::file(clipFile);
        source.pacing = WaveInSource::Pacing::RealTime;
        if (VlxAudioSourceSetting::Save(config, source).failed() ||
            VlxDeviceProfile::Demo().Save(config).failed()) {
            std::fprintf(stderr, "window_start: failed at line %d\n", __LINE__);
            return 1;
        }
    }

    int32_t width = 0;
    int32_t height = 0;
    std::vector<double> firstFrame;
    std::vector<double> home;
    std::vector<double> result;
    for (uint32_t run = 0; run < starts; ++run) {
        const auto begin = Clock::now();
        std::unique_ptr<VlxAppMgr> mgr = makeManager();
        if (mgr->initialisePhase1().failed()) {
            std::fprintf(stderr, "window_start: phase 1 failed\n");
            return 1;
        }
        mgr->showScreen(VlxAppMgr::ScreenSplash, 0, false);
        if (!framesUntil(*mgr, [] { return true; }, 10000)) {
            std::fprintf(stderr, "window_start: failed at line %d\n", __LINE__);
            return 1;
        }
        firstFrame.push_back(ms(Clock::now() - begin));
        width = mgr->screen().clientRect().width();
        height = mgr->screen().clientRect().height();
        // The first start sets up (the service's terms, configuration).
        if (run == 0) {
            if (!framesUntil(*mgr, [&] { return onScreen(*mgr, VlxAppMgr::ScreenWelcome, 1); },
                             30000)) {
                std::fprintf(stderr, "window_start: no set-up screen\n");
                return 1;
            }
            press(*mgr, vk::SoftRight);
        } else {
            home.push_back(0);
        }
        if (!framesUntil(*mgr, [&] { return onScreen(*mgr, VlxAppMgr::ScreenWelcome, 4); },
                         60000)) {
            std::fprintf(stderr, "window_start: no home screen\n");
            return 1;
        }
        if (run != 0) {
            home.back() = ms(Clock::now() - begin);
        }

        // Tags on the last start.
        for (uint32_t tag = 0; run + 1 == starts && tag < tags; ++tag) {
            press(*mgr, vk::SoftLeft);
            Clock::time_point sending;
            bool seenSending = false;
            const bool shown = framesUntil(
                *mgr,
                [&] {
                    auto* panel = static_cast<VlxUiSpnlTagNow*>(mgr->getScreen(VlxAppMgr::ScreenTagNow));
                    // Sending, matching or finishing: listening is over.
                    if (!seenSending && panel != nullptr && mgr->currentPanel() == panel &&
                        panel->animation().getState() >= 2) {
                        sending = Clock::now();
                        seenSending = true;
                    }
                    return seenSending &&
                           onScreen(*mgr, VlxAppMgr::ScreenTrackDetails, 1);
                },
                60000);
            if (!shown) {
                auto* panel = static_cast<VlxUiSpnlTagNow*>(mgr->getScreen(VlxAppMgr::ScreenTagNow));
                std::fprintf(stderr, "window_start: tag %u showed no details (screen %u, status \"%s\")\n",
                             tag + 1, mgr->currentScreenId(),
                             panel ? text::toUtf8(panel->statusLabel().text()).c_str() : "");
                return 1;
            }
            result.push_back(ms(Clock::now() - sending));
            // Home again for the next tag (Back from the details opens My Tags).
            mgr->showScreen(VlxAppMgr::ScreenWelcome, 4, false);
            if (!framesUntil(*mgr, [&] { return onScreen(*mgr, VlxAppMgr::ScreenWelcome, 4); },
                             10000)) {
                std::fprintf(stderr, "window_start: no home screen after tag %u\n", tag + 1);
                return 1;
            }
        }
        mgr->exit();
        while (mgr->screen().runFrame()) {
        }
        mgr.reset();
    }
    std::printf("window_start: headless screen %d x %d, service on %s, %u starts, %zu tags\n",
                width, height, service.Address().c_str(), starts, result.size());
    report("start -> first painted frame", firstFrame);
    report("start -> home screen painted", home);
    report("end of listening -> details painted", result);
    return 0;
}
