/*
 * Exercises the option editor's logic directly, with no panel on screen: edits and the leave
 * question, the vibration buzz, deleting everything, the target of Back and the diagnostics text.
 * gtest makes a new fixture for each test, so settings written by one test do not reach another.
 * Within a test, building a second Start on the same home plays a restart, because it opens new
 * objects on the same registry file. The vibrate callback records the requested lengths in buzzes.
 */
#include "screens/VlxOptionsEditor.h"

#include "settings/testing/TempConfigHome.h"
#include "settings/VlxAppSettings.h"
#include "settings/VlxConfigMgrImpl.h"
#include "settings/WmRegistry.h"
#include "settings/WmRegistryFile.h"
#include "storage/VlxAppData.h"
#include "storage/VlxStorageMgrImpl.h"

#include <gtest/gtest.h>

namespace {

using Option = VlxOptionsEditor::Option;
using Answer = VlxOptionsEditor::Answer;

// The program's settings on the test's registry file, as one start of it.
struct Start {
    explicit Start(const TempConfigHome& home)
        : store(u"Vellix", std::make_unique<WmRegistry>(std::make_shared<WmRegistryFile>(home.registryPath()))),
          settings(store, VlxAppSettings::Environment{}, DeviceUniqueIdBytes{}) {
        // A failed load is reported but does not stop the test, since gtest's fatal assertions
        // cannot be used in a constructor.
        EXPECT_EQ(settings.Load(), hr::Ok);
    }
    // Must stay declared before settings, which is built from it: members are initialised in
    // declaration order and destroyed in reverse.
    VlxConfigMgrImpl store;
    VlxAppSettings settings;
};

class OptionsEditorTest : public ::testing::Test {
protected:
    TempConfigHome home;
    std::vector<uint32_t> buzzes;
    std::function<void(uint32_t)> vibrate = [this](uint32_t ms) { buzzes.push_back(ms); };
};

TEST_F(OptionsEditorTest, EditsStayUnsavedUntilTheQuestionIsAnsweredYes) {
    {
        // The inner block destroys this start before the next one is built on the same file.
        Start start(home);
        VlxOptionsEditor editor(start.settings, vibrate);
        const bool startup = editor.value(Option::TagOnStartup);
        // Twice: the value is back, the question is asked all the same.
        editor.Toggle(Option::TagOnStartup);
        editor.Toggle(Option::TagOnStartup);
        EXPECT_EQ(editor.value(Option::TagOnStartup), startup);
        // changed() is not a comparison with the starting values: two toggles cancel out, yet it
        // stays true.
        EXPECT_TRUE(editor.changed());
        // Cancel stays with the edits; No throws them away.
        editor.Toggle(Option::TagOnStartup);
        EXPECT_FALSE(editor.LeaveGeneralPage(Answer::Cancel));
        // Three toggles so far, so the edit that Cancel keeps is the opposite of the starting
        // value.
        EXPECT_EQ(editor.value(Option::TagOnStartup), !startup);
        EXPECT_TRUE(editor.LeaveGeneralPage(Answer::No));
        EXPECT_EQ(editor.value(Option::TagOnStartup), startup);
        EXPECT_FALSE(editor.changed());
        // Neither the toggles nor the No left a trace in the settings object.
        EXPECT_EQ(start.settings.GetTagOnStartup(), startup);
        // Yes stores both options.
        editor.Toggle(Option::TagOnStartup);
        editor.Toggle(Option::Vibrate);
        EXPECT_TRUE(editor.LeaveGeneralPage(Answer::Yes));
        EXPECT_FALSE(editor.changed());
    }
    Start again(home); // a restart reads what was saved
    VlxOptionsEditor editor(again.settings, vibrate);
    // Load is not called on this object, so it shows the built-in values although it shares the
    // store. Each option was saved one toggle away from them, hence the two inequalities.
    VlxAppSettings defaults(again.store, VlxAppSettings::Environment{}, DeviceUniqueIdBytes{});
    EXPECT_NE(again.settings.GetTagOnStartup(), defaults.GetTagOnStartup());
    EXPECT_NE(again.settings.GetVibrate(), defaults.GetVibrate());
    // Without changes the page is left at once, whatever the answer.
    EXPECT_TRUE(editor.LeaveGeneralPage(Answer::Cancel));
}

TEST_F(OptionsEditorTest, SwitchingVibrationOnBuzzesOnceForAHundredMilliseconds) {
    Start start(home);
    // Starts from off, so that the first toggle below is the one that switches vibration on.
    start.settings.SetVibrate(false);
    VlxOptionsEditor editor(start.settings, vibrate);
    editor.Toggle(Option::Vibrate);
    editor.Toggle(Option::Vibrate);
    editor.Toggle(Option::TagOnStartup);
    // Of the three toggles, off to on adds 100, on to off adds nothing, and the other option adds
    // nothing, which leaves a single entry.
    EXPECT_EQ(buzzes, std::vector<uint32_t>{100});
}

TEST_F(OptionsEditorTest, DeleteAllClearsTagsChartAndTheChartExpiryForTheNextStartToo) {
    VlxStorageMgrImpl storage;
    VlxAppData data(storage);
    ASSERT_EQ(data.Initialise(), hr::Ok);
    // Puts three records in each of the lists, so the zero counts further down prove a deletion.
    for (uint32_t i = 1; i <= 3; ++i) {
        VlxTrack tag;
        tag.SetTrackId(i);
        uint32_t id = 0;
        ASSERT_EQ(data.AddMyTag(tag, &id), hr::Ok);
        ASSERT_EQ(data.AddChartTrack(tag, &id), hr::Ok);
        ASSERT_EQ(data.AddTryTheseTrack(tag, &id), hr::Ok);
    }
    {
        Start start(home);
        start.settings.SetChartExpiry(uint64_t{133'000'000'000'000'000});
        // Saved before the deletion, so that the empty expiry after the second start shows the
        // stored value was removed and not just the one in memory.
        ASSERT_EQ(start.settings.Save(VlxAppSettings::GroupApplication), hr::Ok);
        // Passed by reference and non-zero, so the reset to 0 can be seen.
        uint32_t similarKey = 2;
        ASSERT_EQ(VlxOptionsEditor::DeleteAllTags(data, start.settings, similarKey), hr::Ok);
        EXPECT_EQ(similarKey, 0u);
        EXPECT_EQ(data.myTagCount(), 0u);
        EXPECT_EQ(data.OpenChartTracks()->GetRecordCount(), 0u);
        EXPECT_EQ(data.OpenTryTheseTracks()->GetRecordCount(), 0u);
        // Closes the two lists that the count checks above opened.
        data.CloseChartTracks();
        data.CloseTryTheseTracks();
    }
    Start again(home);
    EXPECT_FALSE(again.settings.GetChartExpiry().has_value());
}

TEST_F(OptionsEditorTest, BackOnTheMainPageGoesWhereTheUserCameFromOrHome) {
    // The first four fields are the input. showMode is checked just for rows that do not go home.
    struct Case {
        uint32_t id, mode;
        bool deleted, exists;
        bool home;
        uint32_t showMode;
    } cases[] = {
        {5, 1, false, true, false, 0},  // the kept tag list, in its mode
        {5, 2, false, false, false, 2}, // made again in the mode it had
        {5, 1, true, false, true, 0},   // after Delete All
        {3, 1, false, true, true, 0},   // Tag Now
        {4, 1, false, true, true, 0},   // no match
        {1, 0, false, true, true, 0},   // splash
        {2, 2, false, true, true, 0},   // set-up running
        {2, 4, false, true, false, 0},  // the home screen itself
        {6, 1, false, true, false, 0},  // track details
    };
    for (const Case& c : cases) {
        // The same screen can end differently: an existing list is shown with mode 0, one that is
        // gone is asked for in its former mode 2, and after a deletion the way leads home. Screen
        // 2 goes home from mode 2 but is its own target in mode 4.
        const auto d = VlxOptionsEditor::LeaveTarget(c.id, c.mode, c.deleted, c.exists);
        EXPECT_EQ(d.home, c.home) << c.id << "/" << c.mode;
        if (!c.home) {
            EXPECT_EQ(d.id, c.id);
            EXPECT_EQ(d.mode, c.showMode);
        }
    }
}

TEST_F(OptionsEditorTest, DiagnosticsTextListsTheValuesAndStaysWithinItsLength) {
    VlxOptionsEditor::Diagnostics v;
    v.applicationId = u"VellixId__2.1.0";
    v.appService = u"cn=V4,cn=App";
    v.imei = std::nullopt;
    v.languageCode = u"en_US";
    const Text t = VlxOptionsEditor::DiagnosticsText(v);
    // rfind from position 0 can match just at the start, so this tests a prefix.
    EXPECT_EQ(t.rfind(u"App Id:\nVellixId__2.1.0\n\n", 0), 0u);
    // The comma in the value comes out as a space.
    EXPECT_NE(t.find(u"App service:\ncn=V4 cn=App\n\n"), Text::npos);
    EXPECT_NE(t.find(u"IMEI:\n(not available)\n\n"), Text::npos);
    EXPECT_NE(t.find(u"UI lang code:\nen_US\n\n"), Text::npos);
    // One value longer than the whole limit: the text is cut to exactly the maximum, not dropped.
    v.deviceModel = Text(5000, u'x');
    EXPECT_EQ(VlxOptionsEditor::DiagnosticsText(v).size(), VlxOptionsEditor::MaxDiagnosticsChars);
}

} // namespace
