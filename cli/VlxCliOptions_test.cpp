#include "cli/VlxCliOptions.h"

#include <gtest/gtest.h>

namespace {

using Command = VlxCliOptions::Command;

TEST(VlxCliOptions, ParsesCommandsWithTheirArguments) {
    std::string error;
    const auto tag = VlxCliOptions::Parse({"--yes", "tag", "--file", "clip.wav"}, error);
    ASSERT_TRUE(tag) << error;
    EXPECT_EQ(tag->command, Command::Tag);
    EXPECT_EQ(tag->answers, VlxCliOptions::Answers::Yes);
    EXPECT_EQ(tag->file, "clip.wav");
    EXPECT_FALSE(tag->realTime);

    const auto show = VlxCliOptions::Parse({"show", "3", "--no"}, error);
    ASSERT_TRUE(show) << error;
    EXPECT_EQ(show->command, Command::Show);
    EXPECT_EQ(show->index, 3u);
    EXPECT_EQ(show->answers, VlxCliOptions::Answers::No);

    const auto config =
        VlxCliOptions::Parse({"config", "--server", "127.0.0.1:9000", "--real-time"}, error);
    ASSERT_TRUE(config) << error;
    EXPECT_EQ(config->server, "127.0.0.1:9000");
    EXPECT_EQ(config->pacing, true);


    const auto json = VlxCliOptions::Parse({"history", "--json"}, error);
    ASSERT_TRUE(json) << error;
    EXPECT_TRUE(json->json);

    const auto v6 = VlxCliOptions::Parse({"config", "--server", "[::1]:8080"}, error);
    ASSERT_TRUE(v6) << error;
}

TEST(VlxCliOptions, HelpAndVersionWhereverTheyAreAsked) {
    struct Case {
        std::vector<std::string> args;
        Command command;
        Command helpFor;
    };
    const Case cases[] = {
        {{"--help"}, Command::Help, Command::Help},
        {{"-h"}, Command::Help, Command::Help},
        {{"help"}, Command::Help, Command::Help},
        {{"tag", "--help"}, Command::Help, Command::Tag},
        {{"show", "-h"}, Command::Help, Command::Show},
        {{"-h", "similar"}, Command::Help, Command::Similar},
        {{"config", "--server", "x:1", "--help"}, Command::Help, Command::Config},
        {{"--version"}, Command::Version, Command::Help},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto options = VlxCliOptions::Parse(c.args, error);
        ASSERT_TRUE(options) << c.args[0] << ": " << error;
        EXPECT_EQ(options->command, c.command) << c.args[0];
        EXPECT_EQ(options->helpFor, c.helpFor) << c.args[0];
    }
    // Each command's help names its own synopsis.
    EXPECT_NE(VlxCliOptions::Usage(Command::Tag).find("tag [--file"), std::string::npos);
    EXPECT_NE(VlxCliOptions::Usage().find("64 wrong usage"), std::string::npos);
}

TEST(VlxCliOptions, RefusesWhatItCannotRun) {
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"dance"},
        {"show"},
        {"show", "0"},
        {"delete", "two"},
        {"similar", "-1"},
        {"tag", "--file"},
        {"tag", "--server", "x"},
        {"history", "extra"},
        {"config", "--audio-file", "a.wav", "--microphone"},
        {"--verbose", "tag"},
        {"--yes", "--no", "tag"},
        {"tag", "--yes", "--no"},
        {"tag", "--file", "a.wav", "--file", "b.wav"},
        {"tag", "--real-time"},
        {"config", "--real-time", "--immediate"},
        {"config", "--server", "a:1", "--server", "b:2"},
        {"config", "--server", ""},
        {"config", "--server", "localhost:abc"},
        {"config", "--server", "localhost:99999"},
        {"config", "--server", ":::"},
        {"config", "--server", "http://localhost:18080"},
        {"delete", "1", "--json"},
        {"--version", "tag"},
        {"--yes"},
    };
    for (const auto& args : bad) {
        std::string error;
        EXPECT_FALSE(VlxCliOptions::Parse(args, error))
            << (args.empty() ? "(none)" : args.front() + " " + args.back());
        EXPECT_FALSE(error.empty());
    }
}

} // namespace
