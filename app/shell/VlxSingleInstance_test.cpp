/*
 * Runs several starts inside one process against the real lock file and socket. This works because
 * flock ties a lock to each separate open of the file, so a second object is refused just as a
 * second process would be. Every test gets its own temporary folder, and the retry pause is
 * shortened to keep the runs quick.
 */
#include "shell/VlxSingleInstance.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char Name[] = "Vellix.WND{test}";

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_folder.empty()); }

    VlxSingleInstance::Options Fast(uint32_t attempts = 5) const {
        VlxSingleInstance::Options options;
        options.folder = m_folder;
        options.attempts = attempts;
        options.retryDelayMs = 40;
        return options;
    }

    // Declared before m_folder, which is initialised from it.
    TempFolder m_temp{"instance"};
    std::string m_folder = m_temp.string();
};

TEST_F(SingleInstanceTest, SecondStartRaisesTheFirstWindowAndLeaves) {
    VlxSingleInstance first(Name, Fast());
    HResult result;
    ASSERT_EQ(first.Check(result), VlxSingleInstance::Outcome::First);
    std::atomic<int> raised{0};
    ASSERT_EQ(first.Listen([&] { ++raised; }), hr::Ok);

    // Two rounds show that the listener goes on serving after its first request.
    for (int start = 1; start <= 2; ++start) {
        VlxSingleInstance second(Name, Fast());
        EXPECT_EQ(second.Check(result), VlxSingleInstance::Outcome::AnotherRunning);
        // No waiting is needed: the callback runs before the answer that Check waited for.
        EXPECT_EQ(raised.load(), start);
    }
}

TEST_F(SingleInstanceTest, FirstWithoutWindowMakesTheSecondFailAfterItsAttempts) {
    VlxSingleInstance first(Name, Fast());
    HResult result;
    ASSERT_EQ(first.Check(result), VlxSingleInstance::Outcome::First);

    // The first copy holds the lock but does not listen, so there is no socket to connect to and
    // every attempt fails.
    VlxSingleInstance second(Name, Fast(5));
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(second.Check(result), VlxSingleInstance::Outcome::Failed);
    const auto waited = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(result, hr::Fail);
    // Four pauses between five attempts.
    EXPECT_GE(waited, std::chrono::milliseconds(4 * 40));
}

TEST_F(SingleInstanceTest, WindowAppearingDuringTheRetriesIsFound) {
    VlxSingleInstance first(Name, Fast());
    HResult result;
    ASSERT_EQ(first.Check(result), VlxSingleInstance::Outcome::First);
    std::atomic<int> raised{0};

    auto second = std::async(std::launch::async, [&] {
        VlxSingleInstance copy(Name, Fast(5));
        HResult r;
        return copy.Check(r);
    });
    // With attempts at about 0, 40, 80, 120 and 160 ms, listening starts after roughly two have
    // failed and leaves the others to find it.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    ASSERT_EQ(first.Listen([&] { ++raised; }), hr::Ok);
    EXPECT_EQ(second.get(), VlxSingleInstance::Outcome::AnotherRunning);
    EXPECT_EQ(raised.load(), 1);
}

TEST_F(SingleInstanceTest, EndedCopyLeavesTheWayFreeAndItsSocketIsNotUsed) {
    HResult result;
    {
        VlxSingleInstance first(Name, Fast());
        ASSERT_EQ(first.Check(result), VlxSingleInstance::Outcome::First);
        ASSERT_EQ(first.Listen([] {}), hr::Ok);
        EXPECT_TRUE(std::filesystem::exists(first.SocketPath()));
    }
    // The block's end destroyed the first copy, which removed its socket file and released its
    // lock.
    VlxSingleInstance next(Name, Fast());
    EXPECT_EQ(next.Check(result), VlxSingleInstance::Outcome::First);
    EXPECT_FALSE(std::filesystem::exists(next.SocketPath()));
    // A socket file left behind by a copy that was killed is replaced.
    ASSERT_EQ(next.Listen([] {}), hr::Ok);
    // One attempt has to be enough, as the listener is already up.
    VlxSingleInstance third(Name, Fast(1));
    EXPECT_EQ(third.Check(result), VlxSingleInstance::Outcome::AnotherRunning);
}

TEST_F(SingleInstanceTest, UnusableFolderIsASystemError) {
    VlxSingleInstance::Options options = Fast();
    options.folder = m_folder + "/file";
    // Puts a regular file where the folder should be. Closing the descriptor also proves that the
    // open worked, since close(-1) returns -1.
    ASSERT_EQ(::close(::open(options.folder.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    VlxSingleInstance copy(Name, options);
    HResult result;
    EXPECT_EQ(copy.Check(result), VlxSingleInstance::Outcome::Failed);
    EXPECT_TRUE(result.failed());
    // hr::Fail is kept for attempts that ran out, so a folder error must carry a different code.
    EXPECT_NE(result, hr::Fail);
}

} // namespace
