// The service's program over a catalogue it cannot write, for real: a
// catalogue folder mounted read-only (list and query work, every change is
// refused as read-only, a write-ahead log left behind is never passed
// over), and a disk that fills up while `serve` runs (each
// lost tag-history write is logged and counted, and serve ends with 2). The
// program runs in a mount namespace of its own (SvcMountedProcess), so this
// holds as root too.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "platform/ResultCodes.h"
#include "service/program/SvcProgram.h"
#include "service/tests/SvcMountedProcess.h"
#include "service/tests/SvcPivraTestClient.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestMusic.h"
#include "tests/support/TestSignals.h"
#include "tests/support/TestWav.h"

namespace fs = std::filesystem;
using namespace svctest;

namespace {

const std::string kProgram = VELLIX_SERVICE_PROGRAM;

std::vector<int16_t> excerpt(uint32_t seed, double from, double seconds) {
    std::vector<int16_t> all = TestMusic::piece(seed, from + seconds, 8000);
    return std::vector<int16_t>(all.begin() + static_cast<long>(from * 8000), all.end());
}

// `vellix-service add` in this process; its output is not looked at.
int addTracks(const std::string& catalogue, const std::string& music) {
    std::vector<std::string> args = {"vellix-service", "add", "--catalogue", catalogue, music};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    std::ostringstream quiet;
    std::streambuf* old = std::cout.rdbuf(quiet.rdbuf());
    const int status = SvcProgram::run(static_cast<int>(argv.size()), argv.data());
    std::cout.rdbuf(old);
    return status;
}

std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.push_back(fs::relative(entry.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

class UnwritableTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_folder.path().empty());
        m_dir = m_folder.path();
        fs::create_directories(m_dir / "music");
        for (uint32_t seed : {21u, 22u})
            ASSERT_TRUE(testwav::write((m_dir / "music" / ("melody-" + std::to_string(seed) + ".wav")).string(),
                                       8000, TestMusic::piece(seed, 30, 8000)));
    }

    std::unique_ptr<SvcMountedProcess> prepare(const std::vector<SvcMountedProcess::Mount>& mounts) {
        std::string error;
        std::unique_ptr<SvcMountedProcess> child = SvcMountedProcess::prepare(mounts, error);
        if (!child)
            ADD_FAILURE() << "this machine gives the test no mount namespace: " << error;
        return child;
    }

    TempFolder m_folder{"svc-unwritable"};
    fs::path m_dir;
};

// A catalogue on a read-only mount: the reading commands work and make no
// file there; the others say it is read-only (not "damaged").
TEST_F(UnwritableTest, AReadOnlyCatalogueIsListedAndQueriedAndNamedReadOnly) {
    const std::string catalogue = (m_dir / "catalogue").string();
    ASSERT_EQ(addTracks(catalogue, (m_dir / "music").string()), 0);
    ASSERT_TRUE(testwav::write((m_dir / "clip-22.wav").string(), 8000, excerpt(22, 12, 10)));
    const std::vector<std::string> before = filesIn(catalogue);

    struct Case {
        std::vector<std::string> args;
        int status;
        const char* inOut;   // expected on standard output, or null
        const char* inError; // expected on standard error, or null
    } cases[] = {
        {{"list"}, 0, "melody-22", nullptr},
        {{"query", (m_dir / "clip-22.wav").string()}, 0, "melody-22", nullptr},
        {{"add", (m_dir / "music" / "melody-21.wav").string()}, 2, nullptr, "is read-only"},
        {{"remove", "1"}, 2, nullptr, "is read-only"},
        {{"reindex"}, 2, nullptr, "is read-only"},
        {{"serve", "--port", "0"}, 2, nullptr, "is read-only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        std::unique_ptr<SvcMountedProcess> child =
            prepare({{SvcMountedProcess::Kind::ReadOnly, catalogue}});
        ASSERT_TRUE(child);
        std::vector<std::string> argv = {kProgram, c.args.front(), "--catalogue", catalogue};
        argv.insert(argv.end(), c.args.begin() + 1, c.args.end());
        ASSERT_TRUE(child->exec(argv));
        EXPECT_EQ(child->wait(), c.status) << child->out() << child->err();
        if (c.inOut != nullptr) {
            EXPECT_NE(child->out().find(c.inOut), std::string::npos) << child->out() << child->err();
        }
        if (c.inError != nullptr) {
            EXPECT_NE(child->err().find(c.inError), std::string::npos) << child->err();
        }
        EXPECT_EQ(child->err().find("damaged"), std::string::npos) << child->err();
    }
    EXPECT_EQ(filesIn(catalogue), before);
    if (::testing::Test::HasFailure())
        return;

    // The same catalogue, writable again, is as it was.
    std::unique_ptr<SvcMountedProcess> child = prepare({});
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->exec({kProgram, "list", "--catalogue", catalogue}));
    EXPECT_EQ(child->wait(), 0);
    EXPECT_EQ(std::count(child->out().begin(), child->out().end(), '\n'), 2) << child->out();
}

// A read-only catalogue whose write-ahead log still holds a change (a
// writer was killed before the log was taken into the file) is read with
// the change, or refused when it cannot be: never read without it.
TEST_F(UnwritableTest, AReadOnlyCatalogueIsNeverReadWithoutItsLog) {
    const fs::path catalogue = m_dir / "catalogue";
    ASSERT_EQ(addTracks(catalogue.string(), (m_dir / "music").string()), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        sqlite3* db = nullptr;
        const bool changed =
            sqlite3_open((catalogue / "catalogue.db").c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db,
                         "PRAGMA wal_autocheckpoint=0; "
                         "UPDATE tracks SET title='Changed in the log' WHERE id=1",
                         nullptr, nullptr, nullptr) == SQLITE_OK;
        ::_exit(changed ? 0 : 1); // killed, as it were: the log is never taken in
    }
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_GT(fs::file_size(catalogue / "catalogue.db-wal"), 0u);

    for (bool withIndexFile : {true, false}) {
        SCOPED_TRACE(withIndexFile ? "log and its -shm file" : "log alone");
        if (!withIndexFile)
            fs::remove(catalogue / "catalogue.db-shm");
        std::unique_ptr<SvcMountedProcess> child =
            prepare({{SvcMountedProcess::Kind::ReadOnly, catalogue.string()}});
        ASSERT_TRUE(child);
        ASSERT_TRUE(child->exec({kProgram, "list", "--catalogue", catalogue.string()}));
        const int listed = child->wait();
        if (withIndexFile) {
            EXPECT_EQ(listed, 0) << child->err();
            EXPECT_NE(child->out().find("Changed in the log"), std::string::npos) << child->out();
        } else {
            EXPECT_EQ(listed, 2) << child->out();
            EXPECT_NE(child->err().find("is read-only, and the write-ahead log"), std::string::npos)
                << child->err();
        }
    }
}

// The disk fills up while `serve` runs: every tag is still answered, every
// tag-history row that cannot be written is logged, and serve reports the
// count when it stops, ending with 2.
TEST_F(UnwritableTest, AFullDiskWhileServingIsLoggedAndReported) {
    const fs::path disk = m_dir / "disk";
    fs::create_directories(disk);
    std::unique_ptr<SvcMountedProcess> child =
        prepare({{SvcMountedProcess::Kind::SmallDisk, disk.string(), 4u << 20}});
    ASSERT_TRUE(child);
    const std::string catalogue = (disk / "catalogue").string();
    ASSERT_EQ(child->run({kProgram, "add", "--catalogue", catalogue, (m_dir / "music").string()}), 0)
        << child->err();
    ASSERT_TRUE(child->exec({kProgram, "serve", "--catalogue", catalogue, "--address", "127.0.0.1",
                             "--port", "0", "--quiet"}));
    std::smatch serving;
    ASSERT_TRUE(child->waitForError(std::regex("serving 2 tracks on 127\\.0\\.0\\.1:([0-9]+)"),
                                    std::chrono::seconds(30), &serving))
        << child->err();
    const uint16_t port = static_cast<uint16_t>(std::stoi(serving[1]));

    // Fill the disk to the last byte.
    {
        FILE* fill = std::fopen(child->seen((disk / "fill").string()).c_str(), "wb");
        ASSERT_NE(fill, nullptr);
        std::setvbuf(fill, nullptr, _IONBF, 0);
        const std::vector<char> block(65536, 0);
        for (size_t size = block.size(); size > 0; size /= 2)
            while (std::fwrite(block.data(), 1, size, fill) == size) {
            }
        EXPECT_EQ(errno, ENOSPC);
        std::fclose(fill);
    }

    // Tags of catalogue music from five devices: each a row of its own.
    Client client(port);
    const std::vector<uint8_t> signature = testsignal::sign(excerpt(21, 8, 10));
    ASSERT_FALSE(signature.empty());
    const std::vector<uint8_t> enciphered = client.encipher(signature);
    constexpr int kTags = 5;
    for (int i = 0; i < kTags; ++i) {
        const std::string device = "DISK-FULL-" + std::to_string(i);
        Reply accepted = client.pivra(
            "DoRecognition1",
            {{"tagDate", "2026-12-18T12:00:00+0000", ""},
             {"sampleBytes", std::to_string(signature.size()), ""},
             {"sample", std::string(enciphered.begin(), enciphered.end()), "sample.sig"}},
            device);
        ASSERT_TRUE(accepted.wellFormed) << accepted.body;
        const std::string requestId = accepted.attr("vellixResponse/doRecognition1/requestId", "id");
        ASSERT_FALSE(requestId.empty()) << accepted.body;
        std::string title;
        for (int poll = 0; poll < 200 && title.empty(); ++poll) {
            Reply result = client.pivra("RequestResults1",
                                        {{"requestId", requestId, ""},
                                         {"coverartSize", "150", ""},
                                         {"thumbartSize", "72", ""},
                                         {"addoniconSize", "60", ""},
                                         {"sampleType", "audio/x-wav", ""}},
                                        device);
            if (result.errorCode() == svc::code::NotReady) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            ASSERT_EQ(result.errorCode(), 0u) << result.body;
            const Element* found = result.first("vellixResponse/requestResults1/tracks/track/ttitle");
            ASSERT_NE(found, nullptr) << result.body;
            title = found->text;
        }
        EXPECT_NE(title.find("melody-21"), std::string::npos) << title;
    }

    child->signal(SIGTERM);
    EXPECT_EQ(child->wait(), 2) << child->err();
    size_t logged = 0;
    for (size_t at = 0; (at = child->err().find("cannot record the tag of track", at)) !=
                        std::string::npos;
         ++at)
        ++logged;
    EXPECT_EQ(logged, size_t{kTags}) << child->err();
    EXPECT_NE(child->err().find(std::to_string(kTags) + " tag history writes failed while serving"),
              std::string::npos)
        << child->err();
}

} // namespace
