// The screens a user lives in after the first tag, against the real service
// on 127.0.0.1: the track details, the tag lists, the settings and the
// adverts. The desktop's launchers are stand-ins on PATH that record the
// arguments they were started with.
#include "screens/testing/ScreenScenario.h"
#include "platform/Clock.h"
#include "screens/VlxScreenMenus.h"
#include "screens/VlxTrackListWindow.h"
#include "screens/VlxUiSpnlOptions.h"
#include "screens/VlxUiSpnlTagList.h"
#include "screens/VlxUiSpnlTrackDetails.h"
#include "shell/VlxScreenUserInterface.h"
#include "sqlite/SqliteConnection.h"
#include "storage/VlxAppData.h"
#include "storage/VlxArtImage.h"
#include "storage/VlxStorageMgrImpl.h"
#include "storage/VlxTrack.h"
#include "tests/httpserver/TestHttpRelay.h"
#include "tests/support/PercentDecode.h"
#include "tests/support/RecordingProgram.h"
#include "tests/support/TestPng.h"
#include "toolkit/UiContainer.h"
#include "toolkit/UiLabel.h"
#include "wire/Base64.h"

#include <ctime>

namespace {

using namespace screenscenario;
using Details = VlxUiSpnlTrackDetails;

class ScreensScenario : public ScreenScenario {
protected:
    void SetUp() override {
        // xdg-open and xdg-email stand-ins: each records its arguments.
        std::filesystem::create_directories(m_bin);
        for (const char* name : {"xdg-open", "xdg-email"}) recording_program::write(m_bin / name);
        setenv("PATH", (m_bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
        ScreenScenario::SetUp();
    }

    // Seven tracks, so that the chart needs two pages of five.
    std::vector<uint32_t> seeds() const override { return {301, 302, 303, 304, 305, 306, 307}; }
    // No adverts on the details screen.
    std::vector<std::string> serviceSettings() const override { return {"advert_filter = tag"}; }
    // A week of other people's tags: every track is in the chart.
    void beforeServe() override {
        int code = 0;
        auto db = SqliteConnection::open(
            (std::filesystem::path(m_service.Catalogue()) / "catalogue.db").string(), {}, &code);
        ASSERT_TRUE(db) << code;
        const std::string sql = "INSERT INTO tag_history(track_id, device, tagged_at) SELECT id, "
                                "'someone', " + std::to_string(std::time(nullptr) - 3600) +
                                " FROM tracks";
        ASSERT_EQ(db->exec(sql.c_str()), 0);
        // And every track is like every other.
        ASSERT_EQ(db->exec("INSERT INTO similar(track_id, other_id, rank) SELECT a.id, b.id, b.id "
                           "FROM tracks a, tracks b WHERE a.id <> b.id"),
                  0);
    }

    // What a launcher was started with last; waits for it.
    std::vector<std::string> launched(const char* name) {
        return recording_program::arguments(m_bin / name);
    }

    const std::filesystem::path m_bin = m_folder.path() / "bin";

    // Tags the catalogue's track-302 from the home screen into the details.
    static void TagIntoTheDetails(VlxAppMgr& mgr, User& user) {
        user.press(vk::SoftLeft); // Tag Now
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenTrackDetails, 1, 90000));
        ASSERT_TRUE(user.until([&] { return !user.panel<Details>(6)->loading(); }));
        EXPECT_EQ(user.look([&] { return mgr.data().myTagCount(); }), 1u);
    }

    // Tags that the user made before, stored beside the real one: titles
    // "Older tag 1" ... (older each), with thumbnails when asked.
    static void AddOlderTags(VlxAppMgr& mgr, User& user, uint32_t count, bool thumbnails) {
        user.look([&] {
            VlxAppData& data = mgr.data();
            VlxAppData::Change change(data);
            const uint64_t now = Clock::current().fileTimeNow();
            for (uint32_t i = 1; i <= count; ++i) {
                VlxTrack track;
                track.SetTrackId(90000 + i);
                track.SetStringProperty(VlxTrack::PropTitle,
                                        u"Older tag " + text::fromAscii(std::to_string(i)));
                track.AddArtist(i).name = u"Someone Else";
                track.SetTagTime(now - uint64_t{i} * 600 * 10'000'000ull);
                if (thumbnails) {
                    VlxArtImage art;
                    art.data = text::fromAscii(Base64Encode(testpng::solid(
                        72, 72, static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i * 3), 90)));
                    uint32_t artId = 0;
                    EXPECT_EQ(data.AddArtImage(art, &artId), hr::Ok);
                    track.SetThumbnailImage(artId);
                }
                uint32_t id = 0;
                EXPECT_EQ(data.AddMyTag(track, &id), hr::Ok);
            }
            EXPECT_EQ(change.Commit(), hr::Ok);
            return true;
        });
    }

    // Focuses a component of the current panel and presses Enter on it.
    static void Choose(User& user, const std::function<UiComponent*()>& component) {
        user.look([&] {
            component()->requestFocus(true);
            return true;
        });
        user.press(vk::Enter);
    }

    // A horizontal stroke across a component, from its middle by dx pixels.
    static void Stroke(VlxAppMgr& mgr, User& user, const UiComponent& component, int32_t dx,
                       uint32_t holdMs) {
        const UiPoint at = user.look([&] {
            UiPoint p{0, 0};
            component.getScreenPosition(&p);
            return UiPoint{p.x + component.width() / 2, p.y + component.height() / 2};
        });
        const auto rest = [&] {
            mgr.screen().postPointer(at.x + dx / 2, at.y, PenPhase::Move);
            mgr.screen().postPointer(at.x + dx, at.y, PenPhase::Up);
            return true;
        };
        if (holdMs > 0) {
            mgr.screen().postPointer(at.x, at.y, PenPhase::Down);
            std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
            rest();
        } else {
            // Queued from the UI thread, the whole stroke arrives in one frame
            // however busy the machine is.
            user.look([&] {
                mgr.screen().postPointer(at.x, at.y, PenPhase::Down);
                return rest();
            });
        }
        user.settle();
    }

    // The labels and painted parts of `panel` that reach past its content
    // area to the left or right (a label fitted to a long text would).
    static std::vector<std::string> PastTheSides(VlxUiScreenPanel& panel) {
        UiPoint origin{0, 0};
        panel.content().getScreenPosition(&origin);
        const int32_t left = origin.x;
        const int32_t right = origin.x + panel.content().width();
        std::vector<std::string> past;
        std::function<void(const UiComponent&)> visit = [&](const UiComponent& c) {
            if (!c.visibleFlag()) return;
            if (const auto* container = dynamic_cast<const UiContainer*>(&c)) {
                for (const UiComponent* child : container->children()) visit(*child);
                return;
            }
            UiPoint at{0, 0};
            c.getScreenPosition(&at);
            if (at.x < left || at.x + c.width() > right) {
                const auto* label = dynamic_cast<const UiLabel*>(&c);
                past.push_back((label ? utf8(label->text()).substr(0, 20) : std::string("component")) +
                               " at " + std::to_string(at.x) + ".." + std::to_string(at.x + c.width()));
            }
        };
        visit(panel.content());
        return past;
    }

    static bool DialogOpen(User& user) {
        return user.look([&] {
            auto* d = user.panel<Details>(6);
            return d && d->dialog() && d->dialog()->isModal();
        });
    }
};

TEST_F(ScreensScenario, ATagsDetailsShowItsArtAndAddOnsShareItAndStepAndDelete) {
    Run([this](VlxAppMgr& mgr, User& user) {
        SetUpFromFirstStart(mgr, user);
        TagIntoTheDetails(mgr, user);
        const auto details = [&] { return user.panel<Details>(6); };

        // The header with its cover art, the rows My Tags shows.
        EXPECT_EQ(user.look([&] { return utf8(details()->track().title().value_or(u"")); }),
                  "track-302");
        EXPECT_TRUE(user.look([&] { return details()->header().coverArt() != nullptr; }));
        EXPECT_EQ(user.look([&] { return utf8(details()->headerText().value_or(u"")); }), "Tag Details");
        EXPECT_TRUE(user.look([&] { return details()->row(3).value->visibleFlag(); }));
        const std::string tagged = user.look([&] { return utf8(details()->row(3).value->text()); });
        EXPECT_NE(tagged, "");
        EXPECT_NE(tagged, "Unable to retrieve information");
        // The advert filter names this screen: no advert.
        EXPECT_FALSE(user.look([&] { return details()->advert().shown(); }));

        // Buy lists the offers, More Info the information add-on; choosing
        // that opens its address.
        ASSERT_GE(user.look([&] { return details()->addOnCount(); }), 2u);
        Choose(user, [&] { return &details()->button(Details::Buy); });
        ASSERT_TRUE(user.until([&] { return DialogOpen(user); }, 5000));
        EXPECT_EQ(user.look([&] { return details()->dialog()->itemCount(); }), 1);
        user.press(vk::Back); // closes the dialog, stays on the details
        EXPECT_TRUE(user.until([&] { return !DialogOpen(user); }, 5000));
        EXPECT_EQ(user.look([&] { return mgr.currentScreenId(); }), VlxAppMgr::ScreenTrackDetails);
        Choose(user, [&] { return &details()->button(Details::MoreInfo); });
        ASSERT_TRUE(user.until([&] { return DialogOpen(user); }, 5000));
        EXPECT_EQ(user.look([&] { return details()->dialog()->itemCount(); }), 1);
        user.press(vk::Enter);
        const std::vector<std::string> opened = launched("xdg-open");
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_NE(opened[0].find("/addon/info/"), std::string::npos) << opened[0];

        // Sharing: a text message carries the share message as one argument,
        // an e-mail the subject and the message as one argument each.
        const std::string subject = user.look([&] { return utf8(details()->track().shareSubject().value_or(u"")); });
        const std::string message = user.look([&] { return utf8(details()->track().shareMessage().value_or(u"")); });
        ASSERT_NE(message, "");
        Choose(user, [&] { return &details()->button(Details::Share); });
        ASSERT_TRUE(user.until([&] { return DialogOpen(user); }, 5000));
        EXPECT_EQ(user.look([&] { return utf8(details()->dialog()->item(0)->text()); }), "1 SMS");
        user.press(vk::Enter);
        const std::vector<std::string> sms = launched("xdg-open");
        ASSERT_EQ(sms.size(), 1u);
        ASSERT_EQ(sms[0].rfind("sms:?body=", 0), 0u) << sms[0];
        EXPECT_EQ(percent::decoded(sms[0].substr(10)), message);
        Choose(user, [&] { return &details()->button(Details::Share); });
        ASSERT_TRUE(user.until([&] { return DialogOpen(user); }, 5000));
        user.press(vk::Down);
        user.press(vk::Enter);
        const std::vector<std::string> mail = launched("xdg-email");
        const std::vector<std::string> expected = {"--utf8", "--subject", subject, "--body", message,
                                                   "mailto:"};
        EXPECT_EQ(mail, expected);

        // Stepping through My Tags (newest first) by key and by stroke.
        AddOlderTags(mgr, user, 2, false);
        user.look([&] {
            mgr.showScreen(VlxAppMgr::ScreenTrackDetails, 1, true);
            return true;
        });
        const auto title = [&] { return user.look([&] { return utf8(details()->track().title().value_or(u"")); }); };
        EXPECT_EQ(title(), "track-302");
        Choose(user, [&] { return &details()->header(); });
        user.press(vk::Right);
        EXPECT_EQ(title(), "Older tag 1");
        const UiComponent& header = *user.look([&] { return &details()->header(); });
        Stroke(mgr, user, header, -120, 0); // to the left: the next one
        EXPECT_EQ(title(), "Older tag 2");
        user.press(vk::Right); // past the last: nothing
        EXPECT_EQ(title(), "Older tag 2");
        Stroke(mgr, user, header, 120, 1200); // too slow to count
        EXPECT_EQ(title(), "Older tag 2");
        Stroke(mgr, user, header, 120, 0); // to the right: the previous one
        EXPECT_EQ(title(), "Older tag 1");

        // Delete, asked first: No keeps the tag, Yes deletes it and shows
        // the neighbour.
        ASSERT_TRUE(user.until([&] { return !details()->loading(); }));
        Choose(user, [&] { return &details()->button(Details::Delete); });
        ASSERT_TRUE(user.until([&] { return UiMessageBox::messageBoxShowing(); }, 5000));
        EXPECT_EQ(user.look([&] { return utf8(mgr.userInterface().lastTitle()); }), "Delete Tag");
        UiMessageBox::closeMessageBox(UiMessageBox::No);
        EXPECT_TRUE(user.until([&] { return !UiMessageBox::messageBoxShowing(); }, 5000));
        EXPECT_EQ(user.look([&] { return mgr.data().myTagCount(); }), 3u);
        Choose(user, [&] { return &details()->button(Details::Delete); });
        ASSERT_TRUE(user.until([&] { return UiMessageBox::messageBoxShowing(); }, 5000));
        UiMessageBox::closeMessageBox(UiMessageBox::Yes);
        EXPECT_TRUE(user.until([&] { return !UiMessageBox::messageBoxShowing(); }, 5000));
        EXPECT_EQ(user.look([&] { return mgr.data().myTagCount(); }), 2u);
        EXPECT_EQ(title(), "Older tag 2");

        // Back: My Tags with this tag selected, then home.
        user.press(vk::Back);
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenTagList, 1));
        const auto list = [&] { return user.panel<VlxUiSpnlTagList>(5); };
        EXPECT_EQ(user.look([&] { return list()->list().rowCount(); }), 2u);
        EXPECT_EQ(user.look([&] { return list()->list().selected(); }), 1);
        EXPECT_EQ(user.look([&] { return list()->pageLabel(); }), "2 / 2");
        user.press(vk::Back);
        EXPECT_TRUE(user.onScreen(VlxAppMgr::ScreenWelcome, 4));
    });
}

TEST_F(ScreensScenario, MyTagsOf200TheChartInPagesAndSimilarTracks) {
    Run([](VlxAppMgr& mgr, User& user) {
        SetUpFromFirstStart(mgr, user);
        AddOlderTags(mgr, user, 200, true);
        user.look([&] {
            mgr.showScreen(VlxAppMgr::ScreenTagList, 1, false);
            return true;
        });
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenTagList, 1));
        const auto panel = [&] { return user.panel<VlxUiSpnlTagList>(5); };
        const auto selected = [&] { return user.look([&] { return panel()->list().selected(); }); };
        EXPECT_EQ(user.look([&] { return panel()->list().rowCount(); }), 200u);
        EXPECT_LE(user.look([&] { return panel()->list().windowCount(); }), 30u);
        EXPECT_EQ(selected(), 0);
        EXPECT_EQ(user.look([&] { return panel()->pageLabel(); }), "1 / 200");
        // My Tags may carry an advert: the house advert arrives.
        EXPECT_TRUE(user.until([&] {
            return panel()->advert().shown() &&
                   panel()->advert().component().state() != VlxUiAdvert::Loading;
        }, 20000));

        // Keys: Down by rows, Right by a page.
        EXPECT_TRUE(user.look([&] { return mgr.screen().focused() == &panel()->list(); }));
        for (int i = 0; i < 3; ++i) user.press(vk::Down);
        EXPECT_EQ(selected(), 3);
        EXPECT_EQ(user.look([&] { return panel()->pageLabel(); }), "4 / 200");
        const int32_t page = user.look([&] { return panel()->list().pageRows(); });
        user.press(vk::Right);
        EXPECT_EQ(selected(), 3 + page);

        // A flick of the pen scrolls on past the window, which follows.
        const UiPoint middle = user.look([&] {
            UiPoint p{0, 0};
            panel()->list().getScreenPosition(&p);
            return UiPoint{p.x + panel()->list().width() / 2, p.y + panel()->list().height() * 3 / 4};
        });
        for (int flick = 0; flick < 8 && user.look([&] { return panel()->list().windowStart(); }) == 0;
             ++flick) {
            user.until([&] { return !panel()->list().isAnimating(); }, 5000);
            mgr.screen().postPointer(middle.x, middle.y, PenPhase::Down);
            for (int step = 1; step <= 4; ++step) {
                std::this_thread::sleep_for(std::chrono::milliseconds(15));
                mgr.screen().postPointer(middle.x, middle.y - step * 40, PenPhase::Move);
            }
            mgr.screen().postPointer(middle.x, middle.y - 160, PenPhase::Up);
            user.settle();
        }
        EXPECT_TRUE(user.until([&] { return !panel()->list().isAnimating(); }, 5000));
        const int32_t offset = user.look([&] { return panel()->list().scrollOffset(); });
        const int32_t rowHeight = user.look([&] { return panel()->list().rowHeight(); });
        EXPECT_GT(offset, 3 * 160);
        EXPECT_GT(user.look([&] { return panel()->list().windowStart(); }), 0u);
        EXPECT_LE(user.look([&] { return panel()->list().windowStart(); }),
                  static_cast<uint32_t>(offset / rowHeight));

        // Thumbnails come in while the UI thread is busy elsewhere: the
        // loader reads and decodes them on its own thread.
        EXPECT_TRUE(user.look([&] {
            panel()->list().Select(150, true, 1, false);
            const uint32_t before = panel()->rows().thumbnailsLoaded();
            for (int wait = 0; wait < 200 && panel()->rows().thumbnailsLoaded() == before; ++wait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
            return panel()->rows().thumbnailsLoaded() > before;
        }));
        // Enter opens the row's tag; Back returns to it.
        user.press(vk::Enter);
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenTrackDetails, 1));
        EXPECT_EQ(user.look([&] { return utf8(user.panel<Details>(6)->track().title().value_or(u"")); }),
                  "Older tag 151");
        user.press(vk::Back);
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenTagList, 1));
        EXPECT_EQ(selected(), 150);

        // Another program on the same volume (the terminal client) deletes
        // the tag under the selection: the details show its neighbour, and
        // My Tags shown again counts what is stored.
        const uint32_t gone = user.look([&] { return panel()->rows().RecordIdAt(150); });
        {
            VlxStorageMgrImpl storage;
            VlxAppData other(storage);
            ASSERT_EQ(other.Initialise(), hr::Ok);
            ASSERT_EQ(other.DeleteMyTag(gone), hr::Ok);
        }
        user.press(vk::Enter);
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenTrackDetails, 1));
        EXPECT_EQ(user.look([&] { return utf8(user.panel<Details>(6)->track().title().value_or(u"")); }),
                  "Older tag 152");
        user.press(vk::Back);
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenTagList, 1));
        EXPECT_EQ(user.look([&] { return panel()->list().rowCount(); }), 199u);
        EXPECT_EQ(user.look([&] { return mgr.data().myTagCount(); }), 199u);

        // The chart from the list's menu: asked first, then fetched in pages of five.
        mgr.post([&] { panel()->menuItemSelected(mgr.screen(), VlxScreenMenus::list::TagChart, Text()); });
        ASSERT_TRUE(user.until([&] { return UiMessageBox::messageBoxShowing(); }, 10000));
        EXPECT_EQ(user.look([&] { return utf8(mgr.userInterface().lastTitle()); }), "Tag Chart");
        UiMessageBox::closeMessageBox(UiMessageBox::Yes);
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenTagList, 2, 60000));
        EXPECT_EQ(user.look([&] { return panel()->list().rowCount(); }), 7u);
        EXPECT_EQ(user.look([&] { return utf8(panel()->headerText().value_or(u"")); }), "Tag Chart");
        // A chart track's details are fetched when it is first shown.
        user.press(vk::Enter);
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenTrackDetails, 2));
        const auto details = [&] { return user.panel<Details>(6); };
        ASSERT_TRUE(user.until([&] { return !details()->loading(); }, 30000));
        EXPECT_FALSE(user.look([&] { return details()->track().detailsPending(); }));
        EXPECT_EQ(user.look([&] { return utf8(details()->headerText().value_or(u"")); }), "Track Details");
        EXPECT_FALSE(user.look([&] { return details()->row(3).value->visibleFlag(); })); // no Tagged row

        // Similar tracks of that chart track, and Back to it.
        const std::string chartTitle =
            user.look([&] { return utf8(details()->track().title().value_or(u"")); });
        Choose(user, [&] { return &details()->button(Details::Similar); });
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenTagList, 3, 60000));
        EXPECT_GT(user.look([&] { return panel()->list().rowCount(); }), 0u);
        EXPECT_EQ(user.look([&] { return panel()->previousMode(); }), 2u);
        user.press(vk::Enter);
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenTrackDetails, 3));
        user.press(vk::Back);
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenTagList, 3));
        user.press(vk::Back);
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenTrackDetails, 2));
        EXPECT_EQ(user.look([&] { return utf8(details()->track().title().value_or(u"")); }), chartTitle);
        user.press(vk::Back);
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenTagList, 2));
        user.press(vk::Back);
        EXPECT_TRUE(user.onScreen(VlxAppMgr::ScreenWelcome, 4));
        // The lists were left for good, and the details opened from them went too.
        EXPECT_TRUE(user.until([&] {
            return mgr.getScreen(VlxAppMgr::ScreenTagList) == nullptr &&
                   mgr.getScreen(VlxAppMgr::ScreenTrackDetails) == nullptr;
        }, 5000));
    });
}

TEST_F(ScreensScenario, SettingsAskBeforeLeavingUnsavedOptionsDeleteAllAndShowDiagnostics) {
    Run([this](VlxAppMgr& mgr, User& user) {
        SetUpFromFirstStart(mgr, user);
        AddOlderTags(mgr, user, 3, false);
        user.look([&] {
            mgr.showScreen(VlxAppMgr::ScreenTagList, 1, false);
            return true;
        });
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenTagList, 1));
        mgr.post([&] {
            user.panel<VlxUiSpnlTagList>(5)->menuItemSelected(mgr.screen(), VlxScreenMenus::list::Settings,
                                                             Text());
        });
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenOptions, 1));
        const auto options = [&] { return user.panel<VlxUiSpnlOptions>(7); };
        const auto value = [&](VlxOptionsEditor::Option o) {
            return user.look([&] { return options()->options().value(o); });
        };
        using Option = VlxOptionsEditor::Option;
        const auto stored = [&] {
            return user.look([&] {
                return std::pair{mgr.settings().GetTagOnStartup(), mgr.settings().GetVibrate()};
            });
        };
        ASSERT_EQ(stored(), std::pair(false, true));

        // General, "Tag on startup" switched on, then Back: the question.
        user.press(vk::Enter); // the General button has the focus
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenOptions, 2));
        user.press(vk::Enter);
        EXPECT_TRUE(value(Option::TagOnStartup));
        const auto answerBack = [&](int32_t answer) {
            user.press(vk::Back);
            EXPECT_TRUE(user.until([&] { return UiMessageBox::messageBoxShowing(); }, 5000));
            EXPECT_EQ(user.look([&] { return utf8(mgr.userInterface().lastTitle()); }), "Save Changes?");
            UiMessageBox::closeMessageBox(answer);
            user.until([&] { return !UiMessageBox::messageBoxShowing(); }, 5000);
            user.settle();
        };
        answerBack(UiMessageBox::Cancel); // stays, edits kept
        EXPECT_EQ(user.look([&] { return options()->mode(); }), 2u);
        EXPECT_TRUE(value(Option::TagOnStartup));
        answerBack(UiMessageBox::No); // discards
        EXPECT_EQ(user.look([&] { return options()->mode(); }), 1u);
        EXPECT_FALSE(value(Option::TagOnStartup));
        EXPECT_EQ(stored(), std::pair(false, true));
        // Tag on startup on, vibration off, and Yes saves them.
        user.press(vk::Enter);
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenOptions, 2));
        Choose(user, [&] { return &options()->optionButton(0); });
        Choose(user, [&] { return &options()->optionButton(1); });
        answerBack(UiMessageBox::Yes);
        EXPECT_EQ(stored(), std::pair(true, false));
        // Vibration on again, saved by OK.
        user.press(vk::Enter);
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenOptions, 2));
        Choose(user, [&] { return &options()->optionButton(1); });
        user.press(vk::SoftRight); // OK
        EXPECT_TRUE(user.onScreen(VlxAppMgr::ScreenOptions, 1));
        EXPECT_EQ(stored(), std::pair(true, true));

        // The terms of use open in the browser; the upgrade check says this is the latest.
        Choose(user, [&] { return &options()->mainButton(1); });
        const std::vector<std::string> terms = launched("xdg-open");
        ASSERT_EQ(terms.size(), 1u);
        EXPECT_NE(terms[0].find("/terms?locale=en_US&app="), std::string::npos) << terms[0];
        Choose(user, [&] { return &options()->mainButton(2); });
        EXPECT_TRUE(user.until([&] {
            return UiMessageBox::messageBoxShowing() &&
                   mgr.userInterface().lastTitle() == u"Check for Upgrade" &&
                   mgr.userInterface().lastText().rfind(u"You have the latest version", 0) == 0;
        }, 30000));
        UiMessageBox::closeMessageBox(UiMessageBox::Ok);
        user.until([&] { return !UiMessageBox::messageBoxShowing(); }, 5000);

        // About, and Back to the main page.
        Choose(user, [&] { return &options()->mainButton(4); });
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenOptions, 5));
        const std::string about = user.look([&] { return utf8(options()->aboutLabel().text()); });
        EXPECT_NE(about.find("Version 2.1.0 (B5276)"), std::string::npos) << about;
        user.press(vk::Back);
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenOptions, 1));

        // The hidden code on the main page opens the diagnostics; Back returns.
        user.type("36915048");
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenOptions, 6));
        const std::string diagnostics = user.look([&] { return utf8(options()->diagnosticsLabel().text()); });
        EXPECT_EQ(diagnostics.rfind("App Id:\n", 0), 0u) << diagnostics;
        EXPECT_NE(diagnostics.find("IMSI:\n001"), std::string::npos) << diagnostics;
        EXPECT_LE(diagnostics.size(), 1024u);
        user.press(vk::Back);
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenOptions, 1));

        // Delete All: two questions; No to the first keeps everything.
        const auto deleteAll = [&](int32_t first, int32_t second) {
            Choose(user, [&] { return &options()->mainButton(3); });
            EXPECT_TRUE(user.until([&] { return UiMessageBox::messageBoxShowing(); }, 5000));
            UiMessageBox::closeMessageBox(first);
            if (first != UiMessageBox::Yes) return;
            EXPECT_TRUE(user.until([&] {
                return UiMessageBox::messageBoxShowing() &&
                       mgr.userInterface().lastText() == u"Are you really sure you want to delete all Tags?";
            }, 5000));
            UiMessageBox::closeMessageBox(second);
        };
        deleteAll(UiMessageBox::No, 0);
        user.until([&] { return !UiMessageBox::messageBoxShowing(); }, 5000);
        EXPECT_EQ(user.look([&] { return mgr.data().myTagCount(); }), 3u);
        deleteAll(UiMessageBox::Yes, UiMessageBox::Yes);
        EXPECT_TRUE(user.until([&] {
            return UiMessageBox::messageBoxShowing() &&
                   mgr.userInterface().lastText() == u"Your tags have been successfully deleted.";
        }, 10000));
        UiMessageBox::closeMessageBox(UiMessageBox::Ok);
        user.until([&] { return !UiMessageBox::messageBoxShowing(); }, 5000);
        EXPECT_EQ(user.look([&] { return mgr.data().myTagCount(); }), 0u);
        EXPECT_TRUE(user.look([&] { return mgr.getScreen(VlxAppMgr::ScreenTagList) == nullptr; }));
        EXPECT_FALSE(user.look([&] { return mgr.settings().GetChartExpiry().has_value(); }));
        // The list the settings came from is gone: Back goes home.
        user.press(vk::Back);
        EXPECT_TRUE(user.onScreen(VlxAppMgr::ScreenWelcome, 4));
    });
    // The saved options survive a restart: "Tag on startup" starts a tag at once.
    Run([](VlxAppMgr& mgr, User& user) {
        EXPECT_TRUE(user.onScreen(VlxAppMgr::ScreenTagNow, 0, 60000))
            << "on screen " << user.look([&] { return mgr.currentScreenId(); });
        EXPECT_TRUE(user.look([&] { return mgr.settings().GetTagOnStartup(); }));
        EXPECT_TRUE(user.look([&] { return mgr.settings().GetVibrate(); }));
    });
}

TEST_F(ScreensScenario, ATagWith600CharacterTextsAndNoCoverArtStaysWithinThePanelsAndIsKeptWhole) {
    Run([](VlxAppMgr& mgr, User& user) {
        SetUpFromFirstStart(mgr, user);
        std::u16string title;
        std::u16string album;
        while (title.size() < 600) title += u"A very long title ";
        while (album.size() < 600) album += u"An album named at length ";
        title.resize(600);
        album.resize(600);
        user.look([&] {
            VlxAppData& data = mgr.data();
            VlxAppData::Change change(data);
            VlxTrack track;
            track.SetTrackId(95001);
            track.SetStringProperty(VlxTrack::PropTitle, Text(title));
            track.SetStringProperty(VlxTrack::PropProduct, Text(album));
            track.AddArtist(1).name = u"Someone";
            track.SetTagTime(Clock::current().fileTimeNow());
            uint32_t id = 0;
            EXPECT_EQ(data.AddMyTag(track, &id), hr::Ok);
            EXPECT_EQ(change.Commit(), hr::Ok);
            return true;
        });

        // The details: the no-art image in the cover square, the album row
        // showing the whole text, and nothing wider than the screen.
        user.look([&] {
            mgr.showScreen(VlxAppMgr::ScreenTrackDetails, 1, true);
            return true;
        });
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenTrackDetails, 1));
        const auto details = [&] { return user.panel<Details>(6); };
        ASSERT_TRUE(user.until([&] { return !details()->loading(); }));
        EXPECT_EQ(user.look([&] { return details()->track().title().value_or(u""); }), title);
        EXPECT_TRUE(user.look([&] { return details()->header().coverArt() != nullptr; }));
        EXPECT_TRUE(user.look([&] { return details()->row(0).value->visibleFlag(); }));
        EXPECT_EQ(user.look([&] { return details()->row(0).value->text(); }), Text(album));
        EXPECT_EQ(user.look([&] { return PastTheSides(*details()); }), std::vector<std::string>{});

        // My Tags: the row with the no-art thumbnail, within the screen too.
        user.press(vk::Back);
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenTagList, 1));
        const auto list = [&] { return user.panel<VlxUiSpnlTagList>(5); };
        EXPECT_EQ(user.look([&] { return list()->list().rowCount(); }), 1u);
        EXPECT_TRUE(user.look([&] { return list()->rows().GetThumbnail(0, false) != nullptr; }));
        EXPECT_EQ(user.look([&] { return PastTheSides(*list()); }), std::vector<std::string>{});
        user.press(vk::Back);
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenWelcome, 4));

        // Stored whole: another program reading My Tags gets both texts back.
        VlxStorageMgrImpl storage;
        VlxAppData other(storage);
        ASSERT_EQ(other.Initialise(), hr::Ok);
        VlxTrackListWindow tags(other, nullptr);
        ASSERT_EQ(tags.GetCount(), 1u);
        tags.LoadRange(0, 1);
        const VlxTrack* stored = tags.GetTrack(0);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->title().value_or(u""), title);
        EXPECT_EQ(stored->product().value_or(u""), album);
    });
}

TEST_F(ScreensScenario, ASecondUpgradeCheckWhileOneRunsStartsNoOther) {
    // The program reaches the service through a relay that can hold a reply.
    TestHttpRelay relay(m_service.Port());
    ASSERT_TRUE(relay.listening());
    ServeThrough(relay.address());
    Run([&](VlxAppMgr& mgr, User& user) {
        SetUpFromFirstStart(mgr, user);
        user.look([&] {
            mgr.showScreen(VlxAppMgr::ScreenOptions, 1, false);
            return true;
        });
        ASSERT_TRUE(user.onScreen(VlxAppMgr::ScreenOptions, 1));
        const auto options = [&] { return user.panel<VlxUiSpnlOptions>(7); };
        const std::string path = "/pivra/RequestConfig1";
        const size_t before = relay.count(path);
        relay.hold(path, TestHttpRelay::Forward::Yes);
        Choose(user, [&] { return &options()->mainButton(2); });
        ASSERT_TRUE(relay.waitForHeld(20000));
        // The check waits behind its progress box; the second click comes in
        // through the loop that runs meanwhile and must return at once (a
        // second check would wait there for the first one's worker).
        auto returned = std::make_shared<std::promise<void>>();
        std::future<void> clickReturned = returned->get_future();
        mgr.screen().post([&, returned] {
            options()->clicked(options()->mainButton(2), VlxUiSpnlOptions::CommandUpgrade);
            returned->set_value();
        });
        EXPECT_EQ(clickReturned.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        relay.release();
        EXPECT_TRUE(user.until([&] {
            return UiMessageBox::messageBoxShowing() &&
                   mgr.userInterface().lastText().rfind(u"You have the latest version", 0) == 0;
        }, 30000));
        UiMessageBox::closeMessageBox(UiMessageBox::Ok);
        user.until([&] { return !UiMessageBox::messageBoxShowing(); }, 5000);
        // Time for a second check to reach the relay, had one started.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        user.settle();
        EXPECT_FALSE(user.boxShowing());
        EXPECT_EQ(relay.count(path), before + 1);
        // Once it is over, the button checks again.
        Choose(user, [&] { return &options()->mainButton(2); });
        EXPECT_TRUE(user.until([&] { return UiMessageBox::messageBoxShowing(); }, 30000));
        UiMessageBox::closeMessageBox(UiMessageBox::Ok);
        user.until([&] { return !UiMessageBox::messageBoxShowing(); }, 5000);
        EXPECT_EQ(relay.count(path), before + 2);
    });
}

} // namespace
