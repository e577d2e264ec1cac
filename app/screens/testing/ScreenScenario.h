#pragma once
// The window program as a user meets it, on the headless screen, for the
// scenario tests: the real application manager and panels, the real frame
// loop on the test's thread, the recognition service on 127.0.0.1 over a
// catalogue of generated music, and a "user" on a second thread who presses
// keys and taps as the window would deliver them, and looks at what the UI
// thread shows.

#include "logic/VlxAudioSourceSetting.h"
#include "logic/testing/ServiceProcess.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestMusic.h"
#include "tests/support/TestWav.h"
#include "screens/VlxScreenFactory.h"
#include "settings/VlxAppSettings.h"
#include "settings/VlxConfigMgrImpl.h"
#include "settings/VlxDeviceProfile.h"
#include "shell/VlxAppMgr.h"
#include "toolkit/UiMessageBox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace screenscenario {

constexpr int Rate = 8000;

inline std::vector<int16_t> excerpt(uint32_t seed, double from, double seconds) {
    const std::vector<int16_t> all = TestMusic::piece(seed, 30.0, Rate);
    const auto begin = all.begin() + static_cast<long>(from * Rate);
    return std::vector<int16_t>(begin, begin + static_cast<long>(seconds * Rate));
}

inline std::string utf8(const Text& text) {
    return text::toUtf8(text);
}

// The user's side: keys and taps go in as the window delivers them; every
// look at the panels happens on the UI thread.
class User {
public:
    explicit User(VlxAppMgr& manager) : m_manager(manager) {}

    template <typename F>
    auto look(F f) {
        decltype(f()) value{};
        m_manager.invokeOnUiThread([&] { value = f(); });
        return value;
    }
    // Waits until `condition` holds on the UI thread; false after the time-out.
    bool until(const std::function<bool()>& condition, uint32_t timeoutMs = 40000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (look([&] { return condition(); })) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    bool onScreen(uint32_t id, uint32_t mode = 0, uint32_t timeoutMs = 40000) {
        return until(
            [&] {
                // A screen counts once the splash's fade above it is over.
                return m_manager.currentScreenId() == id && m_manager.currentPanel() != nullptr &&
                       (mode == 0 || m_manager.currentPanel()->mode() == mode) &&
                       m_manager.overlay() == nullptr;
            },
            timeoutMs);
    }
    void press(uint32_t key) {
        m_manager.screen().postKey(key, true);
        m_manager.screen().postKey(key, false);
        settle();
    }
    void type(const std::string& digits) {
        for (char c : digits) {
            press(static_cast<uint8_t>(c));
        }
    }
    void tap(int32_t x, int32_t y) {
        m_manager.screen().postPointer(x, y, PenPhase::Down);
        m_manager.screen().postPointer(x, y, PenPhase::Up);
        settle();
    }
    // Lets the UI thread take what was posted: a marker queued behind the
    // keys and taps, on the screen's own queue, has run. (Work posted to the
    // manager may run ahead of input queued before it.)
    void settle() {
        auto marker = std::make_shared<std::promise<void>>();
        std::future<void> done = marker->get_future();
        m_manager.screen().post([marker] { marker->set_value(); });
        done.wait_for(std::chrono::seconds(30));
        look([] { return true; });
    }
    bool boxShowing() {
        return look([] { return UiMessageBox::messageBoxShowing(); });
    }
    template <typename Panel>
    Panel* panel(uint32_t id) {
        return static_cast<Panel*>(m_manager.getScreen(id));
    }

private:
    VlxAppMgr& m_manager;
};

class ScreenScenario : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ServiceProcess::Available()) << ServiceProcess::Program();
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
            setenv(name, m_folder.path().c_str(), 1);
        }
        std::filesystem::create_directories(m_folder.path() / "run");
        setenv("XDG_RUNTIME_DIR", (m_folder.path() / "run").c_str(), 1);
        std::vector<std::string> tracks;
        for (uint32_t seed : seeds()) {
            const std::string file = m_folder.file("track-" + std::to_string(seed) + ".wav");
            ASSERT_TRUE(testwav::write(file, Rate, TestMusic::piece(seed, 30.0, Rate)));
            tracks.push_back(file);
        }
        ASSERT_TRUE(m_service.AddTracks(tracks));
        beforeServe();
        std::vector<std::string> settings = {"record_seconds = 8"};
        for (const std::string& line : serviceSettings()) settings.push_back(line);
        ASSERT_TRUE(m_service.Serve(settings));
        Configure(excerpt(302, 6.0, 10.0), false);
    }

    // The generated tracks of the catalogue, by seed (titled "track-<seed>").
    virtual std::vector<uint32_t> seeds() const { return {301, 302, 303}; }
    // More "key = value" lines for the service.
    virtual std::vector<std::string> serviceSettings() const { return {}; }
    // Runs with the catalogue filled, before the service starts.
    virtual void beforeServe() {}

    // The configuration the program starts with: the service's address, a
    // WAV file for the microphone, a simulated phone line.
    void Configure(const std::vector<int16_t>& clip, bool realTime) {
        const std::string file = m_folder.file("clip.wav");
        ASSERT_TRUE(testwav::write(file, Rate, clip));
        VlxConfigMgrImpl config;
        ASSERT_EQ(config.OpenGroup(VlxConfigMgr::GroupApplication), hr::Ok);
        ASSERT_EQ(config.SetText(u"pivrahost", text::fromUtf8(m_service.Address())), hr::Ok);
        ASSERT_EQ(config.CommitGroup(), hr::Ok);
        config.CloseGroup().ignore();
        WaveInSource source = WaveInSource::file(file);
        if (realTime) {
            source.pacing = WaveInSource::Pacing::RealTime;
        }
        ASSERT_EQ(VlxAudioSourceSetting::Save(config, source), hr::Ok);
        ASSERT_EQ(VlxDeviceProfile::Demo().Save(config), hr::Ok);
    }

    // The program talks to the service at `address` (a relay in front of
    // it) from its next start.
    static void ServeThrough(const std::string& address) {
        VlxConfigMgrImpl config;
        ASSERT_EQ(config.OpenGroup(VlxConfigMgr::GroupApplication), hr::Ok);
        ASSERT_EQ(config.SetText(u"pivrahost", text::fromUtf8(address)), hr::Ok);
        ASSERT_EQ(config.CommitGroup(), hr::Ok);
        config.CloseGroup().ignore();
    }

    // Runs the program's frame loop here while `script` plays the user; the
    // program ends when the script does. The loop's exit code.
    int Run(const std::function<void(VlxAppMgr&, User&)>& script) {
        VlxAppMgr::Options options;
        options.headless = true;
        options.panelFactory = &VlxScreenFactory::create;
        VlxAppMgr manager(std::move(options));
        EXPECT_EQ(manager.initialisePhase1(), hr::Ok);
        std::thread user([&] {
            User u(manager);
            script(manager, u);
            manager.exit();
        });
        const int code = manager.run();
        user.join();
        return code;
    }

    // From the first start to the home screen through set-up.
    static void SetUpFromFirstStart(VlxAppMgr& mgr, User& user) {
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenWelcome, 1));
        user.press(vk::SoftRight); // Setup
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenWelcome, 4, 60000));
        EXPECT_NE(user.look([&] { return mgr.settings().GetSetupState(); }), 0u);
    }

    TempFolder m_folder{"shell"};
    ServiceProcess m_service{m_folder.path() / "service"};
};

} // namespace screenscenario
