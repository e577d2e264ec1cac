#include "platform/FdIo.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdint>
#include <thread>
#include <vector>

// A pipe holds far less than the buffer, so each side gets it in pieces.
TEST(FdIo, MovesABufferLargerThanAPipeWhole) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::vector<uint8_t> sent(1 << 20);
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<uint8_t>(i * 7 + i / 251);
    bool wrote = false;
    std::thread writer([&] {
        wrote = fdio::writeAll(fds[1], sent.data(), sent.size());
        ::close(fds[1]);
    });
    std::vector<uint8_t> got(sent.size());
    const bool read = fdio::readAll(fds[0], got.data(), got.size());
    writer.join();
    EXPECT_TRUE(wrote);
    EXPECT_TRUE(read);
    EXPECT_EQ(got, sent);

    // The writer has closed its end: no more bytes come, and none are made up.
    uint8_t more = 0;
    const bool readMore = fdio::readAll(fds[0], &more, 1);
    const int endError = errno;
    EXPECT_FALSE(readMore);
    EXPECT_EQ(endError, 0);
    ::close(fds[0]);
}

TEST(FdIo, ShortInputAndClosedReaderAreFailures) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const char text[] = "abc";
    ASSERT_TRUE(fdio::writeAll(fds[1], text, 3));
    ::close(fds[1]);
    char got[8] = {};
    const bool readShort = fdio::readAll(fds[0], got, sizeof got);
    const int shortError = errno;
    EXPECT_FALSE(readShort);
    EXPECT_EQ(shortError, 0);
    ::close(fds[0]);

    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    // No reader: the write fails with EPIPE (SIGPIPE is ignored for the call).
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    const bool wroteToNoOne = fdio::writeAll(fds[1], text, 3);
    const int writeError = errno;
    ::sigaction(SIGPIPE, &previous, nullptr);
    EXPECT_FALSE(wroteToNoOne);
    EXPECT_EQ(writeError, EPIPE);
    ::close(fds[1]);
}
