// The command line over a catalogue folder made at run time from generated
// music: add (folders, a broken file, adding twice), list, query (audio clips
// and signature files, plain and --json) and remove.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/BuildVersion.h"
#include "service/catalogue/SvcSqliteCatalogue.h"
#include "service/images/SvcArtwork.h"
#include "service/index/SvcAlignedPasses.h"
#include "service/pg/testing/SvcPgTestServer.h"
#include "service/program/SvcProgram.h"
#include "tests/support/ProcessMemory.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestMusic.h"
#include "tests/support/TestSignals.h"
#include "tests/support/TestWav.h"
#include "vxprint.h"

namespace fs = std::filesystem;

namespace {

// Runs the command line inside the test process and checks its exit status and what it prints. The
// fixture writes three generated pieces of 40 seconds, seeds 11 to 13, with a broken wave file and
// a text file beside them; run() then calls the program with the catalogue's name and captures its
// standard output. Clips come from excerpt(), which makes the piece anew and drops its start:
// excerpt(12, 15, 10) makes 25 seconds and skips 120000 samples, leaving 80000. Tests run for a
// folder and for PostgreSQL, except those that skip the database because they work on the
// catalogue's own files.
std::vector<int16_t> excerpt(uint32_t seed, double from, double seconds) {
    std::vector<int16_t> all = TestMusic::piece(seed, from + seconds, 8000);
    return std::vector<int16_t>(all.begin() + static_cast<long>(from * 8000), all.end());
}

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

Outcome run(std::vector<std::string> args) {
    args.insert(args.begin(), "vellix-service");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    std::ostringstream captured, capturedErr;
    std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
    std::streambuf* oldErr = std::cerr.rdbuf(capturedErr.rdbuf());
    int status = SvcProgram::run(static_cast<int>(argv.size()), argv.data());
    std::cout.rdbuf(old);
    std::cerr.rdbuf(oldErr);
    std::cerr << capturedErr.str(); // still shown, as before
    return {status, captured.str(), capturedErr.str()};
}

// Every command works the same on a catalogue folder and on a PostgreSQL
// database (a server of the test's own).
enum class Backend { Folder, Postgres };

class ProgramTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_folder.path().empty());
        m_dir = m_folder.path();
        m_catalogue = (m_dir / "catalogue").string();
        if (GetParam() == Backend::Postgres) {
            std::string error;
            SvcPgTestServer* server = SvcPgTestServer::shared(error);
            ASSERT_NE(server, nullptr) << error;
            m_catalogue = server->createDatabase();
            ASSERT_FALSE(m_catalogue.empty());
        }
        fs::create_directories(m_dir / "music" / "more");
        ASSERT_TRUE(testwav::write((m_dir / "music" / "melody-11.wav").string(), 8000,
                                   TestMusic::piece(11, 40, 8000)));
        ASSERT_TRUE(testwav::write((m_dir / "music" / "melody-12.wav").string(), 8000,
                                   TestMusic::piece(12, 40, 8000)));
        ASSERT_TRUE(testwav::write((m_dir / "music" / "more" / "melody-13.wav").string(), 8000,
                                   TestMusic::piece(13, 40, 8000)));
        std::ofstream(m_dir / "music" / "broken.wav") << "RIFF but not really a wave file";
        std::ofstream(m_dir / "music" / "notes.txt") << "not audio, ignored in folders";
    }
    TempFolder m_folder{"svc-program"};
    fs::path m_dir;
    std::string m_catalogue;
};

TEST_P(ProgramTest, AddListQueryRemove) {
    Outcome add = run({"add", "--catalogue", m_catalogue, (m_dir / "music").string()});
    EXPECT_EQ(add.status, 2); // the broken file is reported and skipped
    EXPECT_EQ(add.out.rfind("added 3, unchanged 0, failed 1 of 4 files in ", 0), 0u) << add.out;
    EXPECT_NE(add.out.find("the catalogue holds 3 tracks\n"), std::string::npos) << add.out;
    Outcome again =
        run({"add", "--catalogue", m_catalogue, (m_dir / "music" / "melody-12.wav").string()});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out.rfind("added 0, unchanged 1, failed 0 of 1 file in ", 0), 0u) << again.out;
    fs::copy_file(m_dir / "music" / "melody-12.wav", m_dir / "copy.wav");
    EXPECT_EQ(run({"add", "--catalogue", m_catalogue, (m_dir / "copy.wav").string()})
                  .out.rfind("added 0, unchanged 1, failed 0 ", 0),
              0u);

    Outcome list = run({"list", "--catalogue", m_catalogue});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 3);
    EXPECT_NE(list.out.find("melody-13"), std::string::npos);
    EXPECT_NE(list.out.find("\t0:40\t"), std::string::npos);

    // A clip of a catalogued track, a clip of music that is not in it, and
    // the signature a phone would send for the first clip.
    ASSERT_TRUE(testwav::write((m_dir / "clip-12.wav").string(), 8000, excerpt(12, 15, 10)));
    // A rising sweep: nothing like the catalogue's music.
    ASSERT_TRUE(testwav::write((m_dir / "clip-99.wav").string(), 8000, testsignal::sweep(10)));
    {
        const std::vector<uint8_t> signature = testsignal::sign(excerpt(12, 22.5, 10));
        ASSERT_FALSE(signature.empty());
        const std::string sig(signature.begin(), signature.end());
        std::ofstream(m_dir / "clip-12.sig", std::ios::binary) << sig;
        std::string broken = sig;
        broken[40] ^= 1;
        std::ofstream(m_dir / "broken.sig", std::ios::binary) << broken;
    }
    Outcome query =
        run({"query", "--catalogue", m_catalogue, "--json", (m_dir / "clip-12.wav").string(),
             (m_dir / "clip-99.wav").string(), (m_dir / "clip-12.sig").string()});
    EXPECT_EQ(query.status, 1) << query.out; // the chirp matched nothing
    std::vector<std::string> lines;
    std::istringstream in(query.out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u) << query.out;
    EXPECT_NE(lines[0].find("\"match\":true"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\"title\":\"melody-12\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("melody-12.wav\""), std::string::npos) << lines[0]; // source
    EXPECT_NE(lines[1].find("\"match\":false"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("\"match\":true"), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find("\"title\":\"melody-12\""), std::string::npos) << lines[2];
    for (const char* field : {"\"file\":", "\"track_id\":", "\"artists\":", "\"score\":",
                              "\"offset_s\":", "\"seconds\":"})
        EXPECT_NE(lines[0].find(field), std::string::npos) << field;
    // The answer leads its candidates, with its own id, score and place.
    {
        const size_t id = lines[0].find("\"track_id\":");
        const std::string trackId = lines[0].substr(id + 11, lines[0].find(',', id) - id - 11);
        EXPECT_NE(lines[0].find("\"candidates\":[{\"track_id\":" + trackId + ",\"score\":"),
                  std::string::npos)
            << lines[0];
    }

    Outcome plain = run({"query", "--catalogue", m_catalogue, (m_dir / "broken.sig").string()});
    EXPECT_EQ(plain.status, 2);
    EXPECT_NE(plain.out.find("no match"), std::string::npos);
    EXPECT_EQ(run({"query", "--catalogue", m_catalogue, (m_dir / "clip-12.wav").string()}).status,
              0);
    // Silence is a failure, as the client's silent recording is.
    ASSERT_TRUE(
        testwav::write((m_dir / "silence.wav").string(), 8000, std::vector<int16_t>(80000, 0)));
    EXPECT_EQ(run({"query", "--catalogue", m_catalogue, (m_dir / "silence.wav").string()}).status,
              2);

    Outcome remove =
        run({"remove", "--catalogue", m_catalogue, (m_dir / "music" / "melody-11.wav").string()});
    EXPECT_EQ(remove.status, 0);
    std::string after = run({"list", "--catalogue", m_catalogue}).out;
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 2);
    EXPECT_EQ(after.find("melody-11"), std::string::npos);
    EXPECT_EQ(run({"remove", "--catalogue", m_catalogue, "424242"}).status, 1);
}

// A folder's index is bound to its catalogue; a database keeps both together.
// A file whose analysis runs out of memory is skipped with that said, not
// as audio without landmarks, and nothing of it is kept: with the memory
// back it is added.
TEST_P(ProgramTest, AddSaysWhenTheAnalysisRanOutOfMemory) {
    const std::string file = (m_dir / "music" / "melody-11.wav").string();
    SvcAlignedPasses::limitMemoryForTests(16 * 1024);
    const Outcome starved = run({"add", "--catalogue", m_catalogue, file});
    SvcAlignedPasses::limitMemoryForTests(0);
    EXPECT_EQ(starved.status, 2);
    EXPECT_NE(starved.err.find("skipped " + file +
                               ": there was not enough memory to analyse its audio\n"),
              std::string::npos)
        << starved.err;
    EXPECT_EQ(starved.out.rfind("added 0, unchanged 0, failed 1 of 1 file in ", 0), 0u)
        << starved.out;
    const Outcome added = run({"add", "--catalogue", m_catalogue, file});
    EXPECT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(added.out.rfind("added 1, unchanged 0, failed 0 of 1 file in ", 0), 0u) << added.out;
}

TEST_P(ProgramTest, AnIndexNotOfItsCatalogueIsRefusedUntilReindexed) {
    if (GetParam() != Backend::Folder)
        GTEST_SKIP() << "a database's index lives with its catalogue";
    const std::string music = (m_dir / "music" / "more").string();
    ASSERT_TRUE(testwav::write((m_dir / "clip-13.wav").string(), 8000, excerpt(13, 12, 10)));
    ASSERT_TRUE(testwav::write((m_dir / "clip-11.wav").string(), 8000, excerpt(11, 12, 10)));
    const std::string clip13 = (m_dir / "clip-13.wav").string();
    const std::string clip11 = (m_dir / "clip-11.wav").string();
    auto refusedWith = [&](const std::string& catalogue, const std::string& says) {
        const Outcome query = run({"query", "--catalogue", catalogue, clip13});
        const std::string& error = query.err;
        EXPECT_EQ(query.status, 2) << query.out; // a failure in the exit-status table
        EXPECT_EQ(query.out, "");
        EXPECT_NE(error.find(says), std::string::npos) << error;
        EXPECT_NE(error.find("vellix-service reindex"), std::string::npos) << error;
    };
    ASSERT_EQ(run({"add", "--catalogue", m_catalogue, music}).status, 0);
    ASSERT_NE(run({"query", "--catalogue", m_catalogue, clip13}).out.find("melody-13"),
              std::string::npos);

    // The index of another catalogue, copied beside this one.
    const std::string other = (m_dir / "other").string();
    ASSERT_EQ(
        run({"add", "--catalogue", other, (m_dir / "music" / "melody-11.wav").string()}).status, 0);
    fs::remove_all(fs::path(m_catalogue) / "index");
    fs::copy(fs::path(other) / "index", fs::path(m_catalogue) / "index");
    refusedWith(m_catalogue, "belongs to another catalogue");
    ASSERT_EQ(run({"reindex", "--catalogue", m_catalogue}).out, "reindexed 1, failed 0\n");
    EXPECT_NE(run({"query", "--catalogue", m_catalogue, clip13}).out.find("melody-13"),
              std::string::npos);
    // The copy of the index before the rebuild is of an older generation.
    fs::remove_all(fs::path(other) / "index");
    fs::copy(fs::path(m_catalogue) / "index", fs::path(other) / "index");
    ASSERT_EQ(run({"reindex", "--catalogue", m_catalogue}).status, 0);
    fs::remove_all(fs::path(m_catalogue) / "index.old");
    fs::rename(fs::path(m_catalogue) / "index", fs::path(m_catalogue) / "index.new");
    fs::copy(fs::path(other) / "index", fs::path(m_catalogue) / "index");
    refusedWith(m_catalogue, "generation");
    fs::remove_all(fs::path(m_catalogue) / "index");
    fs::rename(fs::path(m_catalogue) / "index.new", fs::path(m_catalogue) / "index");

    // No index, or an empty one, beside a catalogue that has tracks.
    fs::rename(fs::path(m_catalogue) / "index", fs::path(m_catalogue) / "kept");
    refusedWith(m_catalogue, "holds 1 tracks");
    EXPECT_EQ(run({"list", "--catalogue", m_catalogue}).status, 0); // the catalogue alone
    fs::rename(fs::path(m_catalogue) / "kept", fs::path(m_catalogue) / "index");
    ASSERT_EQ(run({"remove", "--catalogue", m_catalogue, "1"}).status, 0);
    ASSERT_EQ(run({"add", "--catalogue", m_catalogue, music}).status, 0);
    // Track ids are never reused: the file added again is a new track.
    EXPECT_EQ(run({"list", "--catalogue", m_catalogue}).out.substr(0, 2), "2\t");
    // An index that holds none of its catalogue's tracks: rebuilt while
    // their files were away.
    const fs::path file13 = fs::path(music) / "melody-13.wav";
    fs::rename(file13, m_dir / "away.wav");
    EXPECT_EQ(run({"reindex", "--catalogue", m_catalogue}).out, "reindexed 0, failed 1\n");
    refusedWith(m_catalogue, "holds none");
    fs::rename(m_dir / "away.wav", file13);
    ASSERT_EQ(run({"reindex", "--catalogue", m_catalogue}).out, "reindexed 1, failed 0\n");

    // A catalogue made anew (its file deleted) takes no old index for its own.
    for (const char* file : {"catalogue.db", "catalogue.db-wal", "catalogue.db-shm"})
        fs::remove(fs::path(m_catalogue) / file);
    Outcome add =
        run({"add", "--catalogue", m_catalogue, (m_dir / "music" / "melody-11.wav").string()});
    const std::string& error = add.err;
    EXPECT_EQ(add.status, 2);
    EXPECT_NE(error.find("another catalogue"), std::string::npos) << error;
    ASSERT_EQ(run({"reindex", "--catalogue", m_catalogue}).out, "reindexed 0, failed 0\n");
    ASSERT_EQ(run({"add", "--catalogue", m_catalogue, (m_dir / "music" / "melody-11.wav").string()})
                  .status,
              0);
    const Outcome found = run({"query", "--catalogue", m_catalogue, clip11});
    EXPECT_NE(found.out.find("melody-11"), std::string::npos) << found.out;
    EXPECT_EQ(run({"query", "--catalogue", m_catalogue, clip13}).out.find("melody-13"),
              std::string::npos);
}

// Tags of added files are the catalogue's texts; `list` shows them as
// printable text, whatever escape sequences or bidi overrides they hold.
TEST_P(ProgramTest, ListPrintsOnlyPrintableText) {
    if (GetParam() != Backend::Folder)
        GTEST_SKIP() << "the texts are stored the same way in both back ends";
    ASSERT_EQ(run({"add", "--catalogue", m_catalogue, (m_dir / "music" / "melody-11.wav").string()})
                  .status,
              0);
    {
        std::unique_ptr<SvcSqliteCatalogue> catalogue;
        std::string error;
        ASSERT_EQ(SvcSqliteCatalogue::open(m_catalogue, catalogue, error), hr::Ok) << error;
        SvcNewTrack t;
        t.title = "\x1B]0;owned\x07"
                  "Evil \xC2\x9B"
                  "2J";
        t.artists = {"\xE2\x80\xAEnimda"};
        t.album = "a\rb";
        t.source = "/music/\x1B[31mred.ogg";
        t.contentHash = "hostile";
        t.artBytes = SvcArtwork::coverPng("x", "y", 64);
        t.artMime = "image/png";
        uint32_t id = 0;
        ASSERT_EQ(catalogue->addTrack(t, id), hr::Ok);
    }
    Outcome list = run({"list", "--catalogue", m_catalogue});
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.out.find("Evil"), std::string::npos) << list.out;
    for (const char* bad : {"\x1B", "\x07", "\xC2\x9B", "\xE2\x80\xAE", "\r"})
        EXPECT_EQ(list.out.find(bad), std::string::npos) << list.out;
}

TEST_P(ProgramTest, RefusesBadCommandLines) {
    // In order: no command, an unknown one, an option without its value, no files to add, an
    // unknown option, two options that `list` does not take, an argument too many for `serve`, and
    // an option given twice.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"frobnicate"},
        {"add", "--catalogue"},
        {"add", "--catalogue", m_catalogue},
        {"query", "--bogus", "x"},
        {"list", "--json"},
        {"list", "--port", "9"},
        {"serve", "extra"},
        {"query", "--catalogue", "a", "--catalogue", "b", "x.wav"},
    };
    // 64 marks wrong usage and is distinct from the 1 and 2 that the commands give for their
    // results.
    for (const auto& args : bad)
        EXPECT_EQ(run(args).status, 64) << (args.empty() ? "(none)" : args.back());
}

TEST_P(ProgramTest, HelpAndVersionOnEveryCommand) {
    // Help is asked for as an option, as a command and for a single command; each form must
    // succeed and print to standard output.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"help"}, {"add", "--help"}, {"query", "-h"}, {"help", "serve"}}) {
        Outcome help = run(args);
        EXPECT_EQ(help.status, 0) << args.back();
        EXPECT_EQ(help.out.rfind("usage: vellix-service ", 0), 0u) << help.out;
        // Part of the exit-status table, which has to appear in the help of each form.
        EXPECT_NE(help.out.find("64 wrong usage"), std::string::npos) << help.out;
    }
    EXPECT_NE(run({"query", "--help"}).out.find("--json"), std::string::npos);
    EXPECT_EQ(run({"--version"}).out, std::string("vellix-service ") + build::VersionLine + "\n");
}

TEST_P(ProgramTest, OnlyAddMakesACatalogue) {
    const std::string typo = (m_dir / "typo").string();
    ASSERT_TRUE(testwav::write((m_dir / "clip.wav").string(), 8000, excerpt(12, 15, 10)));
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"list", "--catalogue", typo},
             {"query", "--catalogue", typo, (m_dir / "clip.wav").string()},
             {"remove", "--catalogue", typo, "1"},
             {"serve", "--catalogue", typo, "--port", "0"}})
        EXPECT_EQ(run(args).status, 2) << args[0];
    EXPECT_FALSE(fs::exists(typo));
    EXPECT_EQ(
        run({"add", "--catalogue", typo, (m_dir / "music" / "melody-11.wav").string()}).status, 0);
    EXPECT_EQ(run({"list", "--catalogue", typo}).status, 0);
}

// In a fresh process: adds two tracks with only `spare` bytes of address
// space left, and ends the process with the command's exit status.
[[noreturn]] void addWithLittleAddressSpace(size_t spare) {
    TempFolder folder("svc-program-memory");
    const fs::path dir = folder.path();
    for (uint32_t seed : {21u, 22u})
        if (!testwav::write((dir / ("melody-" + std::to_string(seed) + ".wav")).string(), 8000,
                            TestMusic::piece(seed, 150, 8000)))
            std::_Exit(99);
    // The stack's first megabyte is touched now: a stack that cannot grow
    // under the limit would end the process whatever the program does.
    volatile char stack[1 << 20];
    for (size_t i = 0; i < sizeof stack; i += 4096)
        stack[i] = 0;
    const rlimit limit{processMemoryBytes("VmSize") + spare, RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit) != 0)
        std::_Exit(98);
    std::_Exit(run({"add", "--catalogue", (dir / "catalogue").string(), dir.string()}).status);
}

// Memory running out in the middle of add (in the decoder, the analysis or
// the index writes, depending on how much is left) ends it with a message
// and its failure status, not with an abort.
TEST(ProgramMemoryDeathTest, AddEndsWithAMessageWhenMemoryRunsOut) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' own memory does not keep to an address space limit";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const size_t spareMb : {8, 20, 30, 40, 50, 60, 80}) {
        SCOPED_TRACE(spareMb);
        EXPECT_EXIT(
            addWithLittleAddressSpace(spareMb << 20),
            [](int status) {
                return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 2);
            },
            "");
    }
    // With too little for its threads the add fails, and says why.
    EXPECT_EXIT(addWithLittleAddressSpace(8 << 20), ::testing::ExitedWithCode(2),
                "vellix-service: out of memory");
#endif
}

// Runs each test once for each back end. The function below names the runs, so a test shows up as
// Backends/ProgramTest.AddListQueryRemove/Folder and not with a number at its end.
INSTANTIATE_TEST_SUITE_P(Backends, ProgramTest,
                         ::testing::Values(Backend::Folder, Backend::Postgres),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                             return info.param == Backend::Folder ? "Folder" : "Postgres";
                         });

} // namespace
