/*
 * Checks how the launcher turns addresses, message fields and help topics into argument lists for
 * other programs. The tests that start a program first create StandInPrograms, which puts a
 * temporary folder first on PATH, and then add a recorder under the name they expect to be run.
 * The recorder has to exist before the launch, and its recorded arguments are compared with an
 * exact list. Template splitting and help page selection call static functions directly and start
 * nothing.
 */
#include "device/testing/StandInPrograms.h"
#include "device/VlxLauncher.h"
#include "tests/support/PercentDecode.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// These texts mix characters that a shell, a template or an address would treat specially: quotes,
// semicolons, command substitution, line breaks, percent signs and backslashes. Passing them
// through a joined command line would split or change them. The last one also has characters
// outside ASCII, one of them a surrogate pair in UTF-16, so the conversion to UTF-8 is tested too.
const Text kHostile[] = {
    u"http://localhost:8080/track?id=1&x=\"quoted\" 'single'",
    u"with spaces; rm -rf ~; $(touch pwned) `id`",
    u"line one\nline two\r\n\ttabbed",
    u"\u65e5\u672c\u8a9e & emoji \U0001F3B5 % %1 %s \\ back",
};

std::string utf8(std::u16string_view t) {
    return text::toUtf8(t);
}

// With no urlLaunchProgram configured, the tests expect xdg-open for addresses and xdg-email for
// mail.
VlxLauncher plainLauncher() {
    return VlxLauncher(VlxLauncher::Config{});
}

} // namespace

TEST(VlxLauncher, AddressReachesXdgOpenAsOneUnalteredArgument) {
    StandInPrograms programs;
    programs.add("xdg-open");
    for (const Text& address : kHostile) {
        // Ends the test when the launch fails, because arguments() could otherwise wait for a run
        // that never happened.
        ASSERT_EQ(plainLauncher().LaunchUrl(address), hr::Ok);
        EXPECT_EQ(programs.arguments("xdg-open"), std::vector<std::string>{utf8(address)});
    }
}

TEST(VlxLauncher, InstalledLauncherGetsTheTemplateSplitAndTheAddressWhole) {
    StandInPrograms programs;
    programs.add("my-browser");
    VlxLauncher::Config config;
    config.urlLaunchProgram = u"my-browser";
    // The quotes only group: 'work files' becomes one argument without its quotes, and "%1"
    // becomes the address. The address goes in after the split, so its own spaces and quotes do
    // not add arguments.
    config.urlLaunchCommand = u"--new-window \"%1\" --profile 'work files' -x";
    const VlxLauncher launcher(config);
    for (const Text& address : kHostile) {
        ASSERT_EQ(launcher.LaunchUrl(address), hr::Ok);
        EXPECT_EQ(programs.arguments("my-browser"),
                  (std::vector<std::string>{"--new-window", utf8(address), "--profile",
                                            "work files", "-x"}));
    }
}

TEST(VlxLauncher, TemplateSplitting) {
    const Text address = u"a b;\"c\"";
    const std::pair<std::u16string, std::vector<std::string>> cases[] = {
        {u"%1", {"a b;\"c\""}},
        {u"--url=%1", {"--url=a b;\"c\""}},
        {u"  -a   -b  ", {"-a", "-b"}},  // no %1: the template as it is
        {u"%1 %1", {"a b;\"c\"", "%1"}}, // only the first is replaced
        {u"\"\" x", {"", "x"}},
        {u"a\\ b \\\"q\\\"", {"a b", "\"q\""}},
        {u"", {}},
    };
    for (const auto& [tmpl, expected] : cases) {
        EXPECT_EQ(VlxLauncher::SplitTemplate(tmpl, address), expected) << utf8(tmpl);
    }
}

TEST(VlxLauncher, LaunchFailuresAreReported) {
    StandInPrograms programs;
    // Nothing but the stand-in folder on PATH, so no xdg-open is found even
    // where the machine has one installed.
    setenv("PATH", programs.folder().c_str(), 1);
    // Has to run before the recorder is added, while the only folder on PATH has no xdg-open.
    EXPECT_EQ(plainLauncher().LaunchUrl(u"http://localhost/"), hr::FileNotFound);
    programs.add("xdg-open");
    // The program can be found now, so the refusal is about the address: xdg-open would read a
    // leading dash as an option.
    EXPECT_EQ(plainLauncher().LaunchUrl(u"--help"), hr::InvalidArg);
}

TEST(VlxLauncher, TextMessageBodyTravelsInsideOneSmsAddress) {
    StandInPrograms programs;
    programs.add("xdg-open");
    for (const Text& body : kHostile) {
        ASSERT_EQ(plainLauncher().ComposeMessage(u"SMS", u"+441234567890", std::nullopt,
                                                 std::nullopt, std::nullopt, body),
                  hr::Ok);
        const auto args = programs.arguments("xdg-open");
        ASSERT_EQ(args.size(), 1u);
        const std::string prefix = "sms:+441234567890?body=";
        // Must hold before the body is cut off below, since substr throws when the argument is
        // shorter than the prefix.
        ASSERT_EQ(args[0].substr(0, prefix.size()), prefix);
        // A raw space, line feed or quote in the body would fail here; the decoding that follows
        // then shows that nothing was lost in the encoding.
        EXPECT_EQ(args[0].find_first_of(" \n;$\"'`"), std::string::npos);
        EXPECT_EQ(percent::decoded(args[0].substr(prefix.size())), utf8(body));
    }
}

TEST(VlxLauncher, EmailTextsReachXdgEmailAsOneArgumentEach) {
    StandInPrograms programs;
    programs.add("xdg-email");
    for (const Text& t : kHostile) {
        // An empty type selects e-mail. The same text serves as subject and body, so both places
        // are tested with each sample, and the absent fourth text adds nothing to the list.
        ASSERT_EQ(plainLauncher().ComposeMessage(u"", u"someone@example.com", u"cc@example.com",
                                                 std::nullopt, t, t),
                  hr::Ok);
        EXPECT_EQ(
            programs.arguments("xdg-email"),
            (std::vector<std::string>{"--utf8", "--cc", "cc@example.com", "--subject", utf8(t),
                                      "--body", utf8(t), "mailto:someone@example.com"}));
    }
}

TEST(VlxLauncher, EmailWithEveryOptionalTextAbsentKeepsSubjectAndBodyPlaces) {
    StandInPrograms programs;
    programs.add("xdg-email");
    ASSERT_EQ(plainLauncher().ComposeMessage(u"", std::nullopt, std::nullopt, std::nullopt,
                                             std::nullopt, std::nullopt),
              hr::Ok);
    // An absent copy recipient drops its option altogether, but subject and body are passed as
    // empty arguments, and an absent recipient leaves a bare "mailto:".
    EXPECT_EQ(programs.arguments("xdg-email"),
              (std::vector<std::string>{"--utf8", "--subject", "", "--body", "", "mailto:"}));
    // A recipient can never pass for an option.
    ASSERT_EQ(plainLauncher().ComposeMessage(u"", u"--attach /etc/passwd", std::nullopt,
                                             std::nullopt, std::nullopt, std::nullopt),
              hr::Ok);
    // The address is the last argument. Its hyphens stay, the space becomes %20 and each slash
    // %2F, so the whole text remains one recipient.
    EXPECT_EQ(programs.arguments("xdg-email").back(), "mailto:--attach%20%2Fetc%2Fpasswd");
    // An absent type is not the same as an empty one: it is refused even though a recipient and a
    // body are given.
    EXPECT_EQ(plainLauncher().ComposeMessage(std::nullopt, u"x", std::nullopt, std::nullopt,
                                             std::nullopt, u"b"),
              hr::InvalidArg);
}

namespace {
struct HelpFolder {
    StandInPrograms programs;
    // Initialised from programs, which therefore has to be declared first.
    std::string folder = programs.folder() + "/help";
    explicit HelpFolder(std::initializer_list<const char*> names) {
        std::filesystem::create_directories(folder);
        for (const char* name : names) {
            std::ofstream(folder + "/" + name) << "<html></html>";
        }
    }
};
} // namespace

TEST(VlxLauncher, HelpFileSelectionByLanguage) {
    // The last two names must not be picked: notes.txt does not follow the page naming, and "zz"
    // is not a hexadecimal language number.
    HelpFolder help({"VELLIX0409.htm", "VELLIX0407.htm", "notes.txt", "VELLIXzz.htm"});
    const auto select = [&](uint16_t lang) {
        const auto f = VlxLauncher::SelectHelpFile(help.folder, lang);
        return f ? std::filesystem::path(*f).filename().string() : std::string("none");
    };
    EXPECT_EQ(select(0x0411), "VELLIX0409.htm"); // Japanese: English
    EXPECT_EQ(select(0x0407), "VELLIX0407.htm"); // exact
    // The low ten bits of a Windows language number give the language and the rest the region:
    // 0x0C07 and 0x0407 both reduce to 0x07.
    EXPECT_EQ(select(0x0C07), "VELLIX0407.htm"); // Austrian German: same primary language
    EXPECT_EQ(select(0x0809), "VELLIX0409.htm");

    HelpFolder germanOnly({"VELLIX0407.htm"});
    EXPECT_EQ(VlxLauncher::SelectHelpFile(germanOnly.folder, 0x0411),
              germanOnly.folder + "/VELLIX0407.htm"); // no English: any
    HelpFolder none({});
    EXPECT_FALSE(VlxLauncher::SelectHelpFile(none.folder, 0x0409).has_value());
    EXPECT_FALSE(VlxLauncher::SelectHelpFile("", 0x0409).has_value());
}

TEST(VlxLauncher, ShowHelpOpensTheChosenPageAtTheTopic) {
    HelpFolder help({"VELLIX0409.htm", "VELLIX0407.htm"});
    help.programs.add("xdg-open");
    VlxLauncher::Config config;
    config.helpFolder = help.folder;
    config.uiLanguage = 0x0411;
    VlxLauncher(config).ShowHelp(u"tagnow");
    // There is no page for 0x0411, so the English one is opened, with the topic after the "#".
    EXPECT_EQ(help.programs.arguments("xdg-open"),
              std::vector<std::string>{"file://" + help.folder + "/VELLIX0409.htm#tagnow"});
    // Spaces are encoded in both path and topic, while the slashes of the path stay. The path's
    // own leading slash is the third one after "file:".
    EXPECT_EQ(VlxLauncher::HelpAddress("/a b/VELLIX0409.htm", u"my tags"),
              "file:///a%20b/VELLIX0409.htm#my%20tags");
}
