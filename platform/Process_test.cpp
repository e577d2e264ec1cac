#include "platform/Process.h"
#include "tests/support/RecordingProgram.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A stand-in program that writes its arguments, NUL-separated, beside itself.
class RecordingProgram {
public:
    RecordingProgram() { recording_program::write(m_program); }

    std::string path() const { return m_program.string(); }
    std::vector<std::string> waitForArguments() const { return recording_program::arguments(m_program); }

private:
    TempFolder m_folder{"process"};
    fs::path m_program = m_folder.path() / "recorder";
};

const std::vector<std::string> kHostileArguments = {"plain",
                                                    "with space",
                                                    "\"double\" and 'single' quotes",
                                                    "a;b; rm -rf x",
                                                    "$(touch pwned)",
                                                    "`id`",
                                                    "line\nbreak",
                                                    "",
                                                    "*",
                                                    "--option=value",
                                                    "back\\slash"};

} // namespace

TEST(Process, RunPassesEveryArgumentUnaltered) {
    RecordingProgram recorder;
    std::vector<std::string> argv = {recorder.path()};
    argv.insert(argv.end(), kHostileArguments.begin(), kHostileArguments.end());
    int status = -1;
    ASSERT_EQ(process::run(argv, status), hr::Ok);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(recorder.waitForArguments(), kHostileArguments);
}

TEST(Process, LaunchReturnsAndTheProgramStillGetsItsArguments) {
    RecordingProgram recorder;
    ASSERT_EQ(process::launch({recorder.path(), "$(echo no)", "x y"}), hr::Ok);
    EXPECT_EQ(recorder.waitForArguments(), (std::vector<std::string>{"$(echo no)", "x y"}));
}

TEST(Process, MissingProgramIsAFileNotFoundFailure) {
    EXPECT_EQ(process::launch({"vellix-no-such-program-anywhere"}), hr::FileNotFound);
    int status = 0;
    EXPECT_EQ(process::run({"/nonexistent/program"}, status), hr::FileNotFound);
    EXPECT_EQ(process::launch({}), hr::InvalidArg);
}

TEST(Process, RunReportsTheExitStatus) {
    int status = -1;
    ASSERT_EQ(process::run({"/bin/sh", "-c", "exit 7"}, status), hr::Ok);
    EXPECT_EQ(status, 7);
}
