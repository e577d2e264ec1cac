// The screens a user lives in after the first tag, against the real service
// on 127.0.0.1: the track details, the tag lists, the settings and the
// adverts. The desktop's launchers are stand-ins on PATH that record the
// arguments they were started with.
#include "screens/ScreenScenario.h"
#include "platform/Clock.h"
#include "screens/VlxUiSpnlOptions.h"
#include "screens/VlxUiSpnlTagList.h"
#include "screens/VlxUiSpnlTrackDetails.h"
#include "shell/VlxScreenUserInterface.h"
#include "sqlite/SqliteConnection.h"
#include "storage/VlxAppData.h"
#include "storage/VlxArtImage.h"
#include "storage/VlxTrack.h"
#include "tests/support/TestPng.h"
#include "toolkit/UiLabel.h"
#include "wire/Base64.h"

#include <ctime>
#include <fstream>
#include <sstream>

namespace {

using namespace screenscenario;
using Details = VlxUiSpnlTrackDetails;

// The records a stand-in launcher wrote: one argument per NUL-ended piece.
std::vector<std::string> argvOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
    return args;
}

std::string percentDecoded(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

class ScreensScenario : public ScreenScenario {
protected:
    void SetUp() override {
        // xdg-open and xdg-email stand-ins: each records its arguments.
        const std::filesystem::path bin = m_folder.path() / "bin";
        std::filesystem::create_directories(bin);
        for (const char* name : {"xdg-open", "xdg-email"}) {
            const std::filesystem::path script = bin / name;
            std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \""
                                  << (m_folder.path() / name).string() << ".tmp\"\nmv \""
                                  << (m_folder.path() / name).string() << ".tmp\" \""
                                  << (m_folder.path() / name).string() << ".argv\"\n";
            std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        }
        setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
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
    }

    // What a launcher was started with last; waits for it.
    std::vector<std::string> launched(const char* name, User& user) {
        const std::filesystem::path file = m_folder.path() / (std::string(name) + ".argv");
        EXPECT_TRUE(user.until([&] { return std::filesystem::exists(file); }, 10000)) << name;
        std::vector<std::string> args = argvOf(file);
        std::filesystem::remove(file);
        return args;
    }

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
        mgr.screen().postPointer(at.x, at.y, PenPhase::Down);
        if (holdMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
        mgr.screen().postPointer(at.x + dx / 2, at.y, PenPhase::Move);
        mgr.screen().postPointer(at.x + dx, at.y, PenPhase::Up);
        user.settle();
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
        const std::vector<std::string> opened = launched("xdg-open", user);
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
        const std::vector<std::string> sms = launched("xdg-open", user);
        ASSERT_EQ(sms.size(), 1u);
        ASSERT_EQ(sms[0].rfind("sms:?body=", 0), 0u) << sms[0];
        EXPECT_EQ(percentDecoded(sms[0].substr(10)), message);
        Choose(user, [&] { return &details()->button(Details::Share); });
        ASSERT_TRUE(user.until([&] { return DialogOpen(user); }, 5000));
        user.press(vk::Down);
        user.press(vk::Enter);
        const std::vector<std::string> mail = launched("xdg-email", user);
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
        Stroke(mgr, user, header, 120, 600); // too slow to count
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

} // namespace
