// The window program as a user meets it, on the headless screen: the real
// application manager and panels, the real frame loop on this thread, the
// recognition service on 127.0.0.1 over a catalogue of generated music, and a
// "user" on a second thread who presses keys and taps as the window would
// deliver them, and looks at what the UI thread shows.
#include "screens/testing/ScreenScenario.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestMusic.h"
#include "tests/support/TestSignals.h"
#include "tests/support/TestWav.h"
#include "screens/VlxScreenFactory.h"
#include "screens/VlxUiSpnlSplash.h"
#include "screens/VlxUiSpnlTagNow.h"
#include "screens/VlxUiSpnlUnrecognisedTag.h"
#include "screens/VlxUiSpnlWelcome.h"
#include "settings/VlxAppSettings.h"
#include "settings/VlxConfigMgrImpl.h"
#include "settings/VlxDeviceProfile.h"
#include "shell/VlxAppMgr.h"
#include "shell/VlxScreenUserInterface.h"
#include "shell/VlxSingleInstance.h"
#include "storage/VlxAppData.h"
#include "storage/VlxTrack.h"
#include "toolkit/UiLabel.h"
#include "toolkit/UiMessageBox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace screenscenario;

class ShellScenario : public ScreenScenario {};

TEST_F(ShellScenario, FirstStartSetsUpAndTagsATrackIntoTheDetails) {
    Run([](VlxAppMgr& mgr, User& user) {
        // The splash shows first, with its loading line.
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenSplash, 0, 5000));
        // The set-up invitation.
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenWelcome, 1));
        EXPECT_EQ(user.look([&] {
            return utf8(user.panel<VlxUiSpnlWelcome>(2)->titleLabel().text());
        }),
                  "Please select Setup to accept Terms of Use and to begin setup.");
        EXPECT_TRUE(user.until([&] { return mgr.getScreen(VlxAppMgr::ScreenSplash) == nullptr; }));
        user.press(vk::SoftRight); // Setup
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenWelcome, 4, 60000));

        user.press(vk::SoftLeft); // Tag Now
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenTagNow));
        ASSERT_TRUE(user.until([&] {
            auto* tag = user.panel<VlxUiSpnlTagNow>(3);
            return tag && utf8(tag->statusLabel().text()) == "Listening...";
        }));
        // However fast the file was read, listening lasts until the circle is full.
        EXPECT_TRUE(user.until([&] {
            auto* tag = user.panel<VlxUiSpnlTagNow>(3);
            return tag && tag->animation().getState() >= 2;
        }));
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenTrackDetails, 1, 60000));
        EXPECT_EQ(user.look([&] { return utf8(mgr.currentTrack().title().value_or(u"")); }),
                  "track-302");
        EXPECT_NE(user.look([&] { return mgr.currentTrackRecord(); }), 0u);
        EXPECT_EQ(user.look([&] { return mgr.data().myTagCount(); }), 1u);
        // The Tag Now panel was kept for a way back.
        EXPECT_TRUE(user.look([&] { return mgr.getScreen(VlxAppMgr::ScreenTagNow) != nullptr; }));
        // Back from the details goes to My Tags, and from there home.
        user.press(vk::Back);
        EXPECT_TRUE(user.onScreen(VlxAppMgr::ScreenTagList, 1));
        user.press(vk::Back);
        EXPECT_TRUE(user.onScreen(VlxAppMgr::ScreenWelcome, 4));
    });
}

TEST_F(ShellScenario, MusicInNoTrackShowsNoMatchAndBackGoesHome) {
    Configure(testsignal::sweep(10.0, Rate), false);
    Run([](VlxAppMgr& mgr, User& user) {
        SetUpFromFirstStart(mgr, user);
        user.press(vk::SoftLeft);
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenNoMatch, 1, 60000));
        EXPECT_EQ(user.look([&] { return mgr.data().myTagCount(); }), 0u);
        EXPECT_FALSE(user.boxShowing());
        user.press(vk::Back);
        EXPECT_TRUE(user.onScreen(VlxAppMgr::ScreenWelcome, 4));
        EXPECT_TRUE(user.until([&] { return mgr.getScreen(VlxAppMgr::ScreenNoMatch) == nullptr; }));
    });
}

TEST_F(ShellScenario, CancelWhileListeningStoresNothingAndGoesBack) {
    Configure(excerpt(302, 6.0, 10.0), true);
    Run([](VlxAppMgr& mgr, User& user) {
        SetUpFromFirstStart(mgr, user);
        user.press(vk::SoftLeft);
        ASSERT_TRUE(user.until([&] {
            auto* tag = user.panel<VlxUiSpnlTagNow>(3);
            return tag && mgr.currentPanel() == tag &&
                   utf8(tag->statusLabel().text()) == "Listening...";
        }));
        // Back does not leave a running tag.
        user.press(vk::Back);
        EXPECT_EQ(user.look([&] { return mgr.currentScreenId(); }), VlxAppMgr::ScreenTagNow);
        user.press(vk::SoftLeft); // Cancel
        EXPECT_TRUE(user.onScreen(VlxAppMgr::ScreenWelcome, 4, 5000));
        EXPECT_TRUE(user.until([&] {
            auto* tag = user.panel<VlxUiSpnlTagNow>(3);
            return tag == nullptr || !tag->tagRunning();
        }));
        EXPECT_EQ(user.look([&] { return mgr.data().myTagCount(); }), 0u);
        EXPECT_FALSE(user.boxShowing());
    });
}

TEST_F(ShellScenario, ServiceDownShowsTheNetworkMessageAndGoesBack) {
    Run([this](VlxAppMgr& mgr, User& user) {
        SetUpFromFirstStart(mgr, user);
        m_service.Stop();
        user.press(vk::SoftLeft);
        ASSERT_TRUE(user.until([&] { return UiMessageBox::messageBoxShowing(); }, 60000));
        const std::string title = user.look([&] { return utf8(mgr.userInterface().lastTitle()); });
        EXPECT_EQ(title.rfind("Error", 0), 0u) << title;
        EXPECT_NE(user.look([&] { return utf8(mgr.userInterface().lastText()); }), "");
        // Each box is answered as a user would: down to its last button (No,
        // do not try again), then Enter; then back home with nothing stored.
        for (int box = 0; box < 5 && user.boxShowing(); ++box) {
            user.press(vk::Down);
            user.press(vk::Enter);
            user.until([&] { return !UiMessageBox::messageBoxShowing(); }, 2000);
        }
        EXPECT_FALSE(user.boxShowing());
        EXPECT_TRUE(user.onScreen(VlxAppMgr::ScreenWelcome, 4, 20000));
        EXPECT_EQ(user.look([&] { return mgr.data().myTagCount(); }), 0u);
    });
}

TEST_F(ShellScenario, HiddenCodesOpenTheDiagnosticsPage) {
    Run([](VlxAppMgr& mgr, User& user) {
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenWelcome, 1));
        user.type("7");
        user.type("36915048");
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenOptions, 6, 5000));
        // Back from the diagnostics is the settings' main page, and from
        // there the screen the settings were opened from.
        user.press(vk::Back);
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenOptions, 1, 5000));
        user.press(vk::Back);
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenWelcome, 1, 5000));
        user.look([&] {
            mgr.showScreen(VlxAppMgr::ScreenWelcome, 4, false);
            return true;
        });
        // The home screen takes no codes; the set-up screen takes taps too.
        user.type("36915048");
        EXPECT_EQ(user.look([&] { return mgr.currentScreenId(); }), VlxAppMgr::ScreenWelcome);
        user.look([&] {
            mgr.showScreen(VlxAppMgr::ScreenWelcome, 1, false);
            return true;
        });
        // The grid's bands reach past the bars into the panel; taps go there.
        const UiRect client = user.look([&] { return mgr.screen().clientRect(); });
        const int32_t w = client.width();
        const int32_t h = client.height();
        const int32_t top = user.look([&] { return mgr.screen().titleBarHeight(); }) + 4;
        const int32_t bottom = h - user.look([&] { return mgr.screen().softkeyBarHeight(); }) - 4;
        ASSERT_LE(top, h * 12 / 100);
        ASSERT_GE(bottom, h - h * 12 / 100);
        user.tap(w / 2, top);    // 2
        user.tap(w - 2, bottom); // 6
        user.tap(w / 2, bottom); // 5
        user.tap(2, bottom);     // 4
        user.tap(w / 2, h / 2);  // 7
        EXPECT_TRUE(user.onScreen(VlxAppMgr::ScreenOptions, 6, 5000));
    });
}

TEST_F(ShellScenario, BackOnTheSplashAndTheHomeScreenMinimises) {
    Run([](VlxAppMgr& mgr, User& user) {
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenWelcome, 1));
        user.press(vk::Back);
        EXPECT_TRUE(user.until([&] { return mgr.minimised(); }, 2000));
        EXPECT_EQ(user.look([&] { return mgr.currentScreenId(); }), VlxAppMgr::ScreenWelcome);
    });
}

TEST_F(ShellScenario, ASecondStartBringsTheFirstForwardAndEnds) {
    const std::string program = VELLIX_PROGRAM;
    Run([&](VlxAppMgr& mgr, User& user) {
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenWelcome, 1));
        VlxSingleInstance first("Vellix.WND{5A1C7E20-94B3-4f8e-A6D2-1B7C3E9F0A44}");
        HResult checked;
        ASSERT_EQ(first.Check(checked), VlxSingleInstance::Outcome::First);
        std::atomic<int> raised{0};
        ASSERT_EQ(first.Listen([&] {
            ++raised;
            mgr.raiseWindow();
        }),
                  hr::Ok);
        const pid_t pid = fork();
        if (pid == 0) {
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(raised.load(), 1);
    });
}

} // namespace
