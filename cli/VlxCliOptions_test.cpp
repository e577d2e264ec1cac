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

    const auto none = VlxCliOptions::Parse({}, error);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->command, Command::Help);
}

TEST(VlxCliOptions, RefusesWhatItCannotRun) {
    const std::vector<std::vector<std::string>> bad = {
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
    };
    for (const auto& args : bad) {
        std::string error;
        EXPECT_FALSE(VlxCliOptions::Parse(args, error)) << args[0];
        EXPECT_FALSE(error.empty());
    }
}

} // namespace
