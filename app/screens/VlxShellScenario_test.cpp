// The window program as a user meets it, on the headless screen: the real
// application manager and panels, the real frame loop on this thread, the
// recognition service on 127.0.0.1 over a catalogue of generated music, and a
// "user" on a second thread who presses keys and taps as the window would
// deliver them, and looks at what the UI thread shows.
#include "tests/httpserver/TestHttpRelay.h"
#include "tests/support/TestPng.h"
#include "screens/VlxUiAdvert.h"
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

class ShellScenario : public ScreenScenario {
protected:
    // The service again, with these settings (the catalogue stays).
    void Restart(const std::vector<std::string>& settings) {
        m_service.Stop();
        ASSERT_TRUE(m_service.Serve(settings));
    }
};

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

// Closing the window while the logic's worker waits for an error box's
// answer: the box ends, the work stops, and the program ends in order.
TEST_F(ShellScenario, ClosingTheWindowDuringAnErrorBoxEndsTheProgram) {
    const int code = Run([this](VlxAppMgr& mgr, User& user) {
        SetUpFromFirstStart(mgr, user);
        m_service.Stop();
        user.press(vk::SoftLeft);
        ASSERT_TRUE(user.until([&] { return UiMessageBox::messageBoxShowing(); }, 60000));
        mgr.screen().post([&mgr] { mgr.screen().requestClose(); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (mgr.screen().isRunning() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_FALSE(mgr.screen().isRunning());
        EXPECT_TRUE(mgr.exiting());
    });
    EXPECT_EQ(code, 0);
}

// The UI language comes from the "ui_lang" setting at start-up: German texts
// on the set-up screen, and the requests name the German locale.
TEST_F(ShellScenario, TheUiLanguageSettingChoosesTheTexts) {
    {
        VlxConfigMgrImpl config;
        ASSERT_EQ(config.OpenGroup(VlxConfigMgr::GroupApplication), hr::Ok);
        ASSERT_EQ(config.SetNumber(u"ui_lang", 0x0407), hr::Ok);
        ASSERT_EQ(config.CommitGroup(), hr::Ok);
        config.CloseGroup().ignore();
    }
    Run([](VlxAppMgr& mgr, User& user) {
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenWelcome, 1));
        EXPECT_EQ(user.look([&] {
            return utf8(user.panel<VlxUiSpnlWelcome>(2)->titleLabel().text());
        }),
                  "Bitte wählen Sie Einrichten, um die Nutzungsbedingungen anzunehmen und die "
                  "Einrichtung zu beginnen.");
        Text terms;
        ASSERT_EQ(user.look([&] { return mgr.termsOfUseUrl(terms).code(); }), hr::Ok);
        EXPECT_NE(utf8(terms).find("locale=de_DE"), std::string::npos) << utf8(terms);
    });
}

// Cancel while the service holds its reply: to the sample (the upload) and
// to the result (the polling). The request is real and the service slow as a
// loaded one is: the relay keeps the reply back until the test lets it go.
// Nothing is stored, no message shows, and the late reply changes nothing.
TEST_F(ShellScenario, CancelWhileTheServiceHoldsItsReplyStoresNothingAndGoesBack) {
    const struct {
        const char* name;
        const char* path;
        TestHttpRelay::Forward forward;
        const char* status;
    } cases[] = {
        {"upload", "/pivra/DoRecognition1", TestHttpRelay::Forward::No, "Sending..."},
        {"polling", "/pivra/RequestResults1", TestHttpRelay::Forward::Yes, "Matching..."},
    };
    // The Tag Now screen carries no advert here: its request would queue
    // behind the held reply.
    Restart({"record_seconds = 8", "advert_filter = tagit"});
    bool firstStart = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpRelay relay(m_service.Port());
        ASSERT_TRUE(relay.listening());
        ServeThrough(relay.address());
        relay.hold(c.path, c.forward);
        Run([&](VlxAppMgr& mgr, User& user) {
            if (firstStart) {
                SetUpFromFirstStart(mgr, user);
            } else {
                ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenWelcome, 4));
            }
            user.press(vk::SoftLeft);
            ASSERT_TRUE(relay.waitForHeld(60000));
            ASSERT_TRUE(user.until([&] {
                auto* tag = user.panel<VlxUiSpnlTagNow>(3);
                return tag && utf8(tag->statusLabel().text()) == c.status;
            }));
            EXPECT_TRUE(user.look([&] { return user.panel<VlxUiSpnlTagNow>(3)->tagRunning(); }));
            user.press(vk::SoftLeft); // Cancel
            EXPECT_TRUE(user.onScreen(VlxAppMgr::ScreenWelcome, 4, 5000));
            EXPECT_TRUE(user.until([&] {
                auto* tag = user.panel<VlxUiSpnlTagNow>(3);
                return tag == nullptr || !tag->tagRunning();
            }, 5000));
            relay.release();
            std::this_thread::sleep_for(std::chrono::seconds(1));
            EXPECT_EQ(user.look([&] { return mgr.data().myTagCount(); }), 0u);
            EXPECT_FALSE(user.boxShowing());
            EXPECT_EQ(user.look([&] { return mgr.currentScreenId(); }), VlxAppMgr::ScreenWelcome);
        });
        firstStart = false;
        EXPECT_EQ(relay.count("/pivra/DoRecognition1"), 1u);
        if (c.forward == TestHttpRelay::Forward::No) {
            EXPECT_EQ(relay.count("/pivra/RequestResults1"), 0u);
        }
    }
}

// The advert strips of the Tag Now and home screens: fetched 500 ms after the
// screen shows, its picture downloaded from the address in the reply, hidden
// where the configuration's filter names the screen.
class ShellAdverts : public ShellScenario {
protected:
    void SetUp() override {
        ShellScenario::SetUp();
        ASSERT_TRUE(m_relay.listening());
        m_relay.setServerPort(m_service.Port());
        const std::string picture = "http://" + m_relay.address() + "/advert.png";
        m_relay.answer("/pivra/RequestAdvert1", [picture](const TestHttpServer::Request&) {
            return TestHttpServer::Response::xml(
                "<?xml version=\"1.0\" encoding=\"utf-8\"?><vellixResponse><requestAdvert1>"
                "<advert id=\"4\"><image encoding=\"url\" type=\"image/png\">" +
                picture +
                "</image><location>http://127.0.0.1/go</location><text>Buy now</text>"
                "</advert></requestAdvert1></vellixResponse>");
        });
        m_relay.answer("/advert.png", [](const TestHttpServer::Request&) {
            TestHttpServer::Response png;
            png.headers.emplace_back("Content-Type", "image/png");
            png.body = testpng::solid(200, 40, 200, 30, 30);
            return png;
        });
        ServeThrough(m_relay.address());
    }
    // The strip shows the fetched picture and text.
    static bool showsTheAdvert(const VlxUiAdvert* advert) {
        return advert != nullptr && advert->visibleFlag() && advert->state() == VlxUiAdvert::Image &&
               advert->bitmap() != nullptr && advert->text() == "Buy now";
    }
    TestHttpRelay m_relay{0};
};

TEST_F(ShellAdverts, TagNowShowsTheAdvertWhileTagging) {
    // Recorded as the microphone would: the advert's request goes while the
    // tag listens, before the tag's own requests hold the connection.
    Configure(excerpt(302, 6.0, 10.0), true);
    ServeThrough(m_relay.address());
    Run([&](VlxAppMgr& mgr, User& user) {
        SetUpFromFirstStart(mgr, user);
        user.press(vk::SoftLeft);
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenTagNow));
        EXPECT_TRUE(user.until(
            [&] { return showsTheAdvert(user.panel<VlxUiSpnlTagNow>(3)->advert()); }, 8000));
        // The status line sits below the strip.
        EXPECT_TRUE(user.look([&] {
            auto* tag = user.panel<VlxUiSpnlTagNow>(3);
            return tag->statusLabel().y() >= tag->advert()->y() + tag->advert()->height();
        }));
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenTrackDetails, 1, 60000));
    });
    EXPECT_EQ(m_relay.count("/advert.png"), 1u);
}

TEST_F(ShellAdverts, TheFilterKeepsTheAdvertOffTheScreensItNames) {
    Restart({"record_seconds = 8", "advert_filter = tagit, home"});
    m_relay.setServerPort(m_service.Port());
    Run([&](VlxAppMgr& mgr, User& user) {
        SetUpFromFirstStart(mgr, user);
        user.press(vk::SoftLeft);
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenTagNow));
        EXPECT_EQ(user.look([&] { return user.panel<VlxUiSpnlTagNow>(3)->advert(); }), nullptr);
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenTrackDetails, 1, 60000));
    });
    EXPECT_EQ(m_relay.count("/pivra/RequestAdvert1"), 0u);
}

TEST_F(ShellAdverts, TheHomeScreenShowsItsAdvertOnlyWhenTheSystemOpensIt) {
    Run([](VlxAppMgr& mgr, User& user) { SetUpFromFirstStart(mgr, user); });
    // Started again after set-up: home, as chosen at start-up, shows none.
    Run([&](VlxAppMgr& mgr, User& user) {
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenWelcome, 4));
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        EXPECT_FALSE(user.look([&] {
            const VlxUiAdvert* advert = user.panel<VlxUiSpnlWelcome>(2)->advert();
            return advert == nullptr || advert->visibleFlag();
        }));
        mgr.screen().postSystemEvent();
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenWelcome, 3));
        EXPECT_TRUE(user.until(
            [&] { return showsTheAdvert(user.panel<VlxUiSpnlWelcome>(2)->advert()); }, 8000));
        // The title and body follow below the strip.
        EXPECT_TRUE(user.look([&] {
            auto* home = user.panel<VlxUiSpnlWelcome>(2);
            return home->pictureLabel().parent()->y() >= home->advert()->height();
        }));
    });
    EXPECT_EQ(m_relay.count("/advert.png"), 1u);
}

} // namespace
