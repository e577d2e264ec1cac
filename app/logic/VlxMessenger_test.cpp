/*
 * Tests the messenger against a scripted user interface that records the boxes it is asked to
 * show. The tests cover the wording and type of a box, the quiet mode, the mapping from result
 * codes to texts, and the setup errors. Each builds a Fixture, whose two plain members stand
 * behind the messenger's hooks, so a test steers reachability and counts invalidations directly.
 */
#include "logic/VlxMessenger.h"

#include "logic/testing/LogicHarness.h"
#include "logic/testing/ScriptedUi.h"

#include <gtest/gtest.h>

namespace {

// The order of the members matters: the messenger is declared last because it takes the interface
// by reference and must be built after it and destroyed before it. The hooks capture this, so a
// Fixture has to stay where it was constructed.
struct Fixture {
    ScriptedUi ui;
    bool destinationUp = true;
    int invalidations = 0;
    VlxMessenger messenger{ui,
                           UsEnglishMessages(),
                           {[this] { return destinationUp; }, [this] { ++invalidations; }}};
};

TEST(VlxMessenger, AnErrorWithRetryShowsTheCodeInTheTitleAndAsksToTryAgain) {
    Fixture f;
    f.ui.Answer(VlxUserInterface::AnswerYes);
    EXPECT_EQ(f.messenger.ShowError(u"Something failed.", 0x82583E81u, VlxMessenger::Retry::Yes),
              VlxUserInterface::AnswerYes);
    const auto boxes = f.ui.Boxes();
    // Stops the test on a wrong count, since the lines below index the first box.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Error (0x82583e81)");
    EXPECT_EQ(boxes[0].text, "Something failed.\nWould you like to try again?");
    EXPECT_EQ(boxes[0].type, VlxUserInterface::TypeYesNo);
    EXPECT_EQ(boxes[0].defaultAnswer, VlxUserInterface::AnswerYes);

    f.messenger.ShowPlainError(u"Plain.", VlxMessenger::Retry::No);
    EXPECT_EQ(f.ui.Boxes().back().title, "Error");
    EXPECT_EQ(f.ui.Boxes().back().type, VlxUserInterface::TypeOk);
}

TEST(VlxMessenger, QuietShowsNothingAndAnswersZero) {
    Fixture f;
    f.messenger.SetQuiet(true);
    // Retry::Yes and Retry::No are both tried, as quiet must win before the retry choice matters.
    EXPECT_EQ(f.messenger.ShowError(u"x", 0x80004005u, VlxMessenger::Retry::Yes), 0u);
    EXPECT_EQ(f.messenger.ShowPlainError(u"x", VlxMessenger::Retry::No), 0u);
    EXPECT_EQ(f.messenger.ShowFailure(0x80004005u, VlxMessenger::Retry::Yes), 0u);
    EXPECT_EQ(f.messenger.ShowServiceError(0x82580000u, VlxMessenger::Retry::Yes), 0u);
    EXPECT_TRUE(f.ui.Boxes().empty());
}

TEST(VlxMessenger, ResultsMapToTheUsersMessages) {
    const std::string offline = "Service is temporarily offline. Please try again later.";
    const std::string network = "Sorry, we couldn't connect to the network. Please ensure your "
                                "phone has access to the Internet and your network is enabled.";
    const std::string unexpected = "Sorry, an unexpected error has occured.";
    struct Case {
        uint32_t code;
        bool destinationUp;
        uint32_t result;
        std::string text; // empty: no message
        int invalidations;
    };
    // The codes that begin with 0x8258 belong to the service's facility and expect one
    // invalidation each. The one with destinationUp false still expects the offline text, which
    // shows that reachability is not consulted for them. It decides only between the last two
    // rows: 0x80072EFD with the destination down gives the network text, 0x8007000E with it up the
    // unexpected one.
    const Case cases[] = {
        {0u, true, 0u, "", 0},
        {1u, true, 1u, "", 0},
        {2u, true, 2u, "", 0},
        {0x80004004u, true, 0x80004004u, "", 0},
        {0x8258F194u, true, 1u, offline, 1}, // HTTP 404
        {0x8258A004u, true, 1u, offline, 1}, // engine -4
        {0x82580000u, false, 1u, offline, 1},
        {0x80072EFDu, false, 1u, network, 0},
        {0x8007000Eu, true, 1u, unexpected, 0},
    };
    for (const Case& c : cases) {
        // A new Fixture for each row starts the boxes and the invalidation count from zero.
        Fixture f;
        f.destinationUp = c.destinationUp;
        // The code is streamed in hexadecimal so that a failure names its row.
        EXPECT_EQ(f.messenger.ReportResult(c.code), c.result) << std::hex << c.code;
        const auto boxes = f.ui.Boxes();
        if (c.text.empty()) {
            EXPECT_TRUE(boxes.empty()) << std::hex << c.code;
        } else {
            ASSERT_EQ(boxes.size(), 1u) << std::hex << c.code;
            EXPECT_EQ(boxes[0].text, c.text);
            EXPECT_EQ(boxes[0].type, VlxUserInterface::TypeOk);
        }
        EXPECT_EQ(f.invalidations, c.invalidations) << std::hex << c.code;
    }
}

TEST(VlxMessenger, SetupErrorsSayThatSetupFailedForServiceCodes) {
    Fixture f;
    f.messenger.ShowSetupError(0x8258E001u);
    f.messenger.ShowSetupError(0x82580000u);
    // Outside the service's facility, so it takes the general path; destinationUp is still true,
    // hence the unexpected-error text and not the network one.
    f.messenger.ShowSetupError(0x80072EFDu);
    const auto boxes = f.ui.Boxes();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].text, "Sorry, we couldn't set up Vellix at this time.");
    EXPECT_EQ(boxes[0].title, "Error (0x8258e001)");
    EXPECT_EQ(boxes[1].text, "Sorry, we couldn't set up Vellix at this time.");
    EXPECT_EQ(boxes[2].text, "Sorry, an unexpected error has occured.");
}

} // namespace
