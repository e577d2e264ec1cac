/*
 * Tests registry handles against real files in a temporary home. Small helpers convert numbers and
 * text to the raw bytes that SetValue and QueryValue exchange, and the checks then go through a
 * handle, a separately built WmRegistryFile, or the file's own text. Building a separate
 * WmRegistryFile matters wherever a test must prove what reached the disk, since it starts with no
 * keys in memory. The temporary home is declared first in each test, so that the handles, whose
 * file may still write pending changes on destruction, go before it.
 */
#include "settings/testing/TempConfigHome.h"
#include "settings/WmRegistry.h"
#include "settings/WmRegistryFileFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace {

// A file that cannot be opened gives an empty string, so a check on the content has to fail by
// itself when the file is missing.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The parent folders come first because ofstream does not create them. The temporary stream is
// closed at the end of its statement, so the content is in place on return.
void writeAll(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Spells out the stored form of a text without using the formatter's own conversion: u"v" becomes
// 76 00 00 00, and u"" is two zero bytes, not an empty vector.
std::vector<uint8_t> bytesOf(std::u16string_view t) {
    std::vector<uint8_t> b;
    for (char16_t c : t) {
        b.push_back(static_cast<uint8_t>(c));
        b.push_back(static_cast<uint8_t>(c >> 8));
    }
    b.push_back(0);
    b.push_back(0);
    return b;
}

// The buffer starts at zero, so a failed query that writes nothing returns 0 besides reporting the
// failure. The value's type is not checked.
uint32_t number(WmRegistry& r, std::u16string_view name) {
    uint8_t b[4] = {};
    uint32_t size = 4;
    EXPECT_EQ(r.QueryValue(name, nullptr, b, &size), hr::Ok);
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// Asks for the size with a null buffer, then fetches the data. A missing value and a value of zero
// bytes both come back empty, so tests that must tell them apart call QueryValue directly.
std::vector<uint8_t> raw(WmRegistry& r, std::u16string_view name,
                         WmRegistry::Type* type = nullptr) {
    uint32_t size = 0;
    if (r.QueryValue(name, type, nullptr, &size).failed()) {
        return {};
    }
    std::vector<uint8_t> out(size);
    EXPECT_EQ(r.QueryValue(name, nullptr, out.data(), &size), hr::Ok);
    return out;
}

// ASSERT leaves only this helper, not the calling test, which carries on after a failed set.
void setNumber(WmRegistry& r, std::u16string_view name, uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    ASSERT_EQ(r.SetValue(name, WmRegistry::Type::Number, b, 4), hr::Ok);
}

void setText(WmRegistry& r, std::u16string_view name, std::u16string_view t) {
    const auto b = bytesOf(t);
    ASSERT_EQ(r.SetValue(name, WmRegistry::Type::Text, b.data(), static_cast<uint32_t>(b.size())),
              hr::Ok);
}

} // namespace

TEST(WmRegistry, ValuesSurviveARoundTripThroughTheFile) {
    TempConfigHome home;
    // Mixes characters the writer must escape with two-byte and three-byte UTF-8, a character that
    // needs a surrogate pair (D83C DFB5), and marks that would start a comment or a section
    // outside quotes.
    const Text awkward = u"quote \" backslash \\ tab\t newline\n \u00e9\u65e5 \U0001F3B5 ; # [x]";
    const std::vector<uint8_t> bytes = {0x00, 0xff, 0x10, 0x80, 0x7f};
    {
        WmRegistry r(std::make_shared<WmRegistryFile>(home.registryPath()));
        ASSERT_EQ(r.Create(u"Software\\Vellix\\vellix"), hr::Ok);
        // The largest 32-bit number sets the top bit of the highest byte, where a signed shift
        // would go wrong.
        setNumber(r, u"secs", 4294967295u);
        setText(r, u"searchurl", awkward);
        setText(r, u"empty", u"");
        // Neither blanks, '=' nor quotes are allowed in a bare name, so this one has to be quoted
        // and escaped in the file.
        setText(r, u"name with = and \"quotes\"", u"v");
        ASSERT_EQ(r.SetValue(u"bytes", WmRegistry::Type::Binary, bytes.data(), 5), hr::Ok);
        ASSERT_EQ(r.SetValue(u"nothing", WmRegistry::Type::Binary, nullptr, 0), hr::Ok);
        ASSERT_EQ(r.Flush(), hr::Ok);
    }
    // The first instance is gone and this one starts empty, so the values below can only come from
    // the file.
    WmRegistry r(std::make_shared<WmRegistryFile>(home.registryPath()));
    ASSERT_EQ(r.Create(u"SOFTWARE\\vellix\\Vellix\\"), hr::Ok); // names ignore case
    EXPECT_EQ(number(r, u"SECS"), 4294967295u);
    WmRegistry::Type type{};
    EXPECT_EQ(raw(r, u"searchurl", &type), bytesOf(awkward));
    EXPECT_EQ(type, WmRegistry::Type::Text);
    EXPECT_EQ(raw(r, u"empty"), bytesOf(u""));
    EXPECT_EQ(raw(r, u"name with = and \"quotes\""), bytesOf(u"v"));
    EXPECT_EQ(raw(r, u"bytes", &type), bytes);
    EXPECT_EQ(type, WmRegistry::Type::Binary);
    // Starts at a value other than zero, so that the 0 checked below must have been set by the
    // call.
    uint32_t size = 99;
    EXPECT_EQ(r.QueryValue(u"nothing", nullptr, nullptr, &size), hr::Ok);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(r.QueryValue(u"missing", nullptr, nullptr, &size), hr::FileNotFound);
}

TEST(WmRegistry, HandEditedFileIsReadAndBrokenLinesAreSkipped) {
    TempConfigHome home;
    // Mixes LF and CRLF line ends, blanks around the hex commas and comments after values, all of
    // which must be accepted between the broken lines.
    writeAll(home.registryPath(), "# edited by hand\n"
                                  "  ; another comment\r\n"
                                  "[Software\\Vellix]\n"
                                  "check = dword:1\n"
                                  "hexnum=dword:0x1F\r\n"
                                  "ver = sz:\"2.1.0.B5276\"\n"
                                  "broken = sz:\"unterminated\n"
                                  "toobig = dword:4294967296\n"
                                  "badhex = hex:0g\n"
                                  "unknown = qword:1\n"
                                  "= dword:1\n"
                                  "[\n"
                                  "orphan = dword:5\n"
                                  "[Software\\Vellix\\opts]\n"
                                  "vibrate = dword:0 # off for now\n"
                                  "chartexp = hex: 01, 02 ,03 ; three bytes\n"
                                  "note = sz:\"a # b\"  # the text keeps its hash\n");
    auto file = std::make_shared<WmRegistryFile>(home.registryPath());
    WmRegistry r(file);
    ASSERT_EQ(r.Create(u"Software\\Vellix"), hr::Ok);
    EXPECT_EQ(number(r, u"check"), 1u);
    EXPECT_EQ(number(r, u"hexnum"), 31u);
    EXPECT_EQ(raw(r, u"ver"), bytesOf(u"2.1.0.B5276"));
    uint32_t size = 0;
    // The first four fail on their own content; toobig is one more than 32 bits can hold. orphan
    // is well formed, but the broken "[" above it ended the section, so it must not land in
    // Software\Vellix.
    for (const char16_t* name : {u"broken", u"toobig", u"badhex", u"unknown", u"orphan"}) {
        EXPECT_EQ(r.QueryValue(name, nullptr, nullptr, &size), hr::FileNotFound);
    }
    ASSERT_EQ(r.Create(u"Software\\Vellix\\opts"), hr::Ok);
    EXPECT_EQ(number(r, u"vibrate"), 0u);
    EXPECT_EQ(raw(r, u"chartexp"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(raw(r, u"note"), bytesOf(u"a # b"));
    // Counts broken, toobig, badhex, unknown, the line without a name, the lone "[" and orphan.
    // The comment lines are not counted.
    EXPECT_EQ(file->skippedLines(), 7u);
}

TEST(WmRegistry, HostileFileLoadsWithoutCrashingAndKeepsItsGoodLines) {
    TempConfigHome home;
    // The fixed seed gives the same junk in each run, so a failure can be repeated.
    std::mt19937 rng(42);
    std::string junk(512 * 1024, '\0');
    for (char& c : junk) {
        c = static_cast<char>(rng());
    }
    std::string content = "[Software\\Vellix]\ncheck = dword:1\n";
    content += junk + "\n";
    // This line and the next are both longer than the 1 MiB line limit, so both are dropped by
    // length before their content is looked at.
    content += std::string(3 * 1024 * 1024, 'x') + "\n";                // a huge line
    content += "big = hex:" + std::string(2 * 1024 * 1024, '0') + "\n"; // an oversized value
    content += "[Software\\Vellix\\reg]\nid = hex:01,02\n";
    // The explicit length of 21 keeps the embedded zero byte; taken as a plain C string, the text
    // would end after "nul".
    content += std::string("nul\0inside = dword:3\n", 21);
    content += "[Software\\Vellix\\vellix]\n\xff\xfe = dword:1\nsecs = dword:12";
    writeAll(home.registryPath(), content);

    auto file = std::make_shared<WmRegistryFile>(home.registryPath());
    WmRegistry r(file);
    ASSERT_EQ(r.Create(u"Software\\Vellix"), hr::Ok);
    EXPECT_EQ(number(r, u"check"), 1u);
    ASSERT_EQ(r.Create(u"Software\\Vellix\\reg"), hr::Ok);
    EXPECT_EQ(raw(r, u"id"), (std::vector<uint8_t>{1, 2}));
    ASSERT_EQ(r.Create(u"Software\\Vellix\\vellix"), hr::Ok);
    EXPECT_EQ(number(r, u"secs"), 12u); // last line without a line break
    // Four lines are certain to be skipped: the two overlong ones, the one with a zero byte and
    // the one that is not UTF-8. The junk adds more, so only a lower bound is checked.
    EXPECT_GT(file->skippedLines(), 3u);

    // Writing it back leaves a clean file with everything that was readable.
    setNumber(r, u"sda", 2);
    ASSERT_EQ(r.Flush(), hr::Ok);
    const auto reread = WmRegistryFileFormat::parse(readAll(home.registryPath()));
    EXPECT_EQ(reread.skippedLines, 0u);
    EXPECT_TRUE(reread.keys.at("Software\\Vellix\\vellix").contains("secs"));
    EXPECT_TRUE(reread.keys.at("Software\\Vellix\\reg").contains("id"));
    // The input was over 5 MiB, so a size this small shows that none of the junk was carried over.
    EXPECT_LT(readAll(home.registryPath()).size(), 4096u);
}

TEST(WmRegistry, ReadingExistingKeysNeverRewritesTheFile) {
    TempConfigHome home;
    {
        WmRegistry r;
        ASSERT_EQ(r.Create(u"Software\\Vellix\\opts"), hr::Ok);
        setNumber(r, u"vibrate", 1);
        ASSERT_EQ(r.Flush(), hr::Ok);
    }
    // The time and the inode are both recorded, because a quick rewrite could end up with the same
    // timestamp.
    const auto before = std::filesystem::last_write_time(home.registryPath());
    const auto inode = [&] {
        // The word struct is needed here, since the function stat hides the type of the same name.
        struct stat st {};
        stat(home.registryPath().c_str(), &st);
        return st.st_ino;
    };
    const auto inodeBefore = inode();
    {
        WmRegistry r;
        // Opening a key that already exists must not count as a change, or the flush below would
        // replace the file.
        ASSERT_EQ(r.Create(u"Software\\Vellix\\opts"), hr::Ok);
        EXPECT_EQ(number(r, u"vibrate"), 1u);
        ASSERT_EQ(r.Flush(), hr::Ok);
    }
    EXPECT_EQ(inode(), inodeBefore); // replaced files get a new inode
    EXPECT_EQ(std::filesystem::last_write_time(home.registryPath()), before);
}

TEST(WmRegistry, AFileWithBrokenLinesIsKeptAsideWhenRewritten) {
    TempConfigHome home;
    const std::string original = "[Software\\Vellix]\ncheck = dword:1\nsecs = dword:ten\n";
    writeAll(home.registryPath(), original);
    WmRegistry r;
    ASSERT_EQ(r.Create(u"Software\\Vellix"), hr::Ok);
    setNumber(r, u"user", 1);
    ASSERT_EQ(r.Flush(), hr::Ok);
    // The copy must match the old file byte for byte, including the line that could not be read,
    // so that a hand edit with a typing error is not lost.
    EXPECT_EQ(readAll(home.registryPath() + ".bad"), original);
    EXPECT_EQ(WmRegistryFileFormat::parse(readAll(home.registryPath())).skippedLines, 0u);
    // A clean file is rewritten without a copy.
    std::filesystem::remove(home.registryPath() + ".bad");
    setNumber(r, u"user", 2);
    ASSERT_EQ(r.Flush(), hr::Ok);
    EXPECT_FALSE(std::filesystem::exists(home.registryPath() + ".bad"));
}

TEST(WmRegistry, ASymbolicLinkToTheFileStaysALink) {
    TempConfigHome home;
    const std::string real = home.root() + "/dotfiles/registry.conf";
    writeAll(real, "[Software\\Vellix]\ncheck = dword:1\n");
    std::filesystem::create_directories(home.root() + "/Vellix");
    std::filesystem::create_symlink(real, home.registryPath());
    WmRegistry r;
    ASSERT_EQ(r.Create(u"Software\\Vellix"), hr::Ok);
    EXPECT_EQ(number(r, u"check"), 1u);
    setNumber(r, u"check", 0);
    // Renaming a new file over the link's own path would replace the link with a plain file, so
    // the save has to land on the target. The checks below look at both the link and the target.
    ASSERT_EQ(r.Flush(), hr::Ok);
    EXPECT_TRUE(std::filesystem::is_symlink(home.registryPath()));
    EXPECT_NE(readAll(real).find("check = dword:0"), std::string::npos);
}

TEST(WmRegistry, NoOpenKeyIsAnInvalidHandle) {
    TempConfigHome home;
    WmRegistry r;
    uint32_t size = 0;
    // 0x80070006 is the HRESULT form of the Windows error for an invalid handle.
    EXPECT_EQ(r.QueryValue(u"x", nullptr, nullptr, &size), 0x80070006u);
    EXPECT_EQ(r.SetValue(u"x", WmRegistry::Type::Binary, nullptr, 0), 0x80070006u);
    EXPECT_EQ(r.DeleteValue(u"x"), 0x80070006u);
    // Flushing needs no open key, and with no changes pending it succeeds.
    EXPECT_EQ(r.Flush(), hr::Ok);
    // Two backslashes hold only empty names, which leaves no path at all. The line break in the
    // next path could not be kept in a one-line section header.
    EXPECT_EQ(r.Create(u"\\\\"), hr::InvalidArg);
    EXPECT_EQ(r.Create(u"Software\\bad\nname"), hr::InvalidArg);
}

TEST(WmRegistry, QueryWithASmallBufferReportsTheSize) {
    TempConfigHome home;
    WmRegistry r;
    ASSERT_EQ(r.Create(u"Software\\Vellix"), hr::Ok);
    const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(r.SetValue(u"exp", WmRegistry::Type::Binary, eight, 8), hr::Ok);
    uint8_t small[4] = {};
    uint32_t size = sizeof small;
    EXPECT_EQ(r.QueryValue(u"exp", nullptr, small, &size), hr::MoreData);
    // The call fails but still reports the full size, so a caller can allocate 8 bytes and ask
    // again.
    EXPECT_EQ(size, 8u);
}

TEST(WmRegistry, DeletingAKeyRemovesItsSubkeysAndIsWrittenAtOnce) {
    TempConfigHome home;
    WmRegistry r;
    ASSERT_EQ(r.Create(u"Software\\Vellix\\vellix"), hr::Ok);
    setNumber(r, u"secs", 10);
    ASSERT_EQ(r.Create(u"Software\\Other"), hr::Ok);
    setNumber(r, u"keep", 1);
    // Puts both keys on disk first, so that their absence later is the work of the deletion and
    // not of a save that never happened.
    ASSERT_EQ(r.FlushAll(), hr::Ok);
    ASSERT_EQ(r.DeleteKey(u"Software\\Vellix"), hr::Ok);
    // The second call finds nothing, which shows that the key is gone from memory as well.
    EXPECT_EQ(r.DeleteKey(u"Software\\Vellix"), hr::FileNotFound);

    // No flush comes between the deletion and this fresh read, so the deletion must have written
    // the file itself.
    WmRegistryFile fresh(home.registryPath());
    EXPECT_FALSE(fresh.keyExists("Software\\Vellix\\vellix"));
    EXPECT_FALSE(fresh.keyExists("Software\\Vellix"));
    // The key beside the deleted one must survive.
    EXPECT_TRUE(fresh.keyExists("Software\\Other"));
}

TEST(WmRegistry, TwoWritersOfOneFileKeepEachOthersChanges) {
    TempConfigHome home;
    // Two files on one path stand for two programs sharing the registry.
    WmRegistry a(std::make_shared<WmRegistryFile>(home.registryPath()));
    WmRegistry b(std::make_shared<WmRegistryFile>(home.registryPath()));
    ASSERT_EQ(a.Create(u"Software\\Vellix\\opts"), hr::Ok);
    ASSERT_EQ(b.Create(u"Software\\Vellix\\vellix"), hr::Ok);
    setNumber(a, u"vibrate", 0);
    setNumber(b, u"secs", 12);
    // Neither instance has seen the other's value in memory. If the second flush wrote only what b
    // holds, vibrate would be lost; it has to read the file again and add its own change.
    ASSERT_EQ(a.Flush(), hr::Ok);
    ASSERT_EQ(b.Flush(), hr::Ok);

    WmRegistry c(std::make_shared<WmRegistryFile>(home.registryPath()));
    ASSERT_EQ(c.Create(u"Software\\Vellix\\opts"), hr::Ok);
    EXPECT_EQ(number(c, u"vibrate"), 0u);
    ASSERT_EQ(c.Create(u"Software\\Vellix\\vellix"), hr::Ok);
    EXPECT_EQ(number(c, u"secs"), 12u);
}

TEST(WmRegistry, AFailedWriteIsReportedAndTheChangeKeptForTheNextFlush) {
    TempConfigHome home;
    // A plain file where the folder should be makes every write fail.
    writeAll(home.root() + "/Vellix", "not a folder");
    WmRegistry r;
    ASSERT_EQ(r.Create(u"Software\\Vellix"), hr::Ok);
    setNumber(r, u"check", 1);
    EXPECT_TRUE(r.Flush().failed());
    // The failed save must not roll back the value in memory.
    EXPECT_EQ(number(r, u"check"), 1u);
    std::filesystem::remove(home.root() + "/Vellix");
    // The value is not set again before this flush, so it can reach the file only if the failed
    // attempt kept it pending.
    EXPECT_EQ(r.Flush(), hr::Ok);
    WmRegistryFile fresh(home.registryPath());
    EXPECT_TRUE(fresh.keyExists("Software\\Vellix"));
}

// A child saves in a loop and is killed at a random moment; every time, the
// file must be one whole save: parseable to the last line, every value of one
// and the same round.
TEST(WmRegistry, KilledInTheMiddleOfSavesLeavesAWholeFile) {
    TempConfigHome home;
    constexpr int Values = 40;
    std::mt19937 rng(7);
    int checked = 0;
    for (int attempt = 0; attempt < 25; ++attempt) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child builds its own instance after the fork and never leaves this loop
            // normally. It ends with _exit, which skips the parent's destructors and exit
            // handlers, so the shared temporary home is left to the parent.
            WmRegistry r(std::make_shared<WmRegistryFile>(home.registryPath()));
            for (uint32_t round = 1;; ++round) {
                if (r.Create(u"Software\\Vellix\\vellix").failed()) {
                    _exit(1);
                }
                for (int i = 0; i < Values; ++i) {
                    const Text name = u"v" + text::fromAscii(std::to_string(i));
                    const std::string padded(200, static_cast<char>('a' + round % 26));
                    // The 40 values of a round carry the same text, the round number and 200
                    // letters: round 1 gives "1" followed by 200 times b. That makes over 8000
                    // bytes per save, and a mix of two rounds shows up as unequal values.
                    const auto b = bytesOf(text::fromAscii(std::to_string(round) + padded));
                    r.SetValue(name, WmRegistry::Type::Text, b.data(), b.size()).ignore();
                }
                if (r.Flush().failed()) {
                    _exit(2);
                }
            }
        }
        // The first round waits for the first save, so that every kill lands
        // on a file that exists, however slow the machine.
        for (int i = 0; i < 400 && !std::filesystem::exists(home.registryPath()); ++i) {
            // Waits at most 400 times 5 ms, two seconds in all. Later attempts find the file of an
            // earlier one and do not wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Up to 20 ms, so that the kills fall at different points of the save loop.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
        kill(child, SIGKILL);
        int status = 0;
        // Reaps the child before the file is read, so no save can still be running during the
        // checks. A child that left through _exit has no signal status and fails the next line.
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child stopped by itself";

        const std::string content = readAll(home.registryPath());
        const auto parsed = WmRegistryFileFormat::parse(content);
        // A file cut off within a value would count a skipped line here, and one cut off between
        // lines would fail the count of values below.
        EXPECT_EQ(parsed.skippedLines, 0u);
        const auto& values = parsed.keys.at("Software\\Vellix\\vellix");
        ASSERT_EQ(values.size(), static_cast<size_t>(Values));
        const auto& first = values.begin()->second.data;
        for (const auto& [name, value] : values) {
            EXPECT_EQ(value.data, first) << name;
        }
        ++checked;
    }
    EXPECT_EQ(checked, 25);

    // The next save clears what the killed writers left behind.
    WmRegistry r(std::make_shared<WmRegistryFile>(home.registryPath()));
    ASSERT_EQ(r.Create(u"Software\\Vellix"), hr::Ok);
    setNumber(r, u"check", 1);
    ASSERT_EQ(r.Flush(), hr::Ok);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(home.root() + "/Vellix")) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    // The lock file is expected to stay. A registry.conf.bad here would mean that a killed writer
    // had left unreadable lines.
    EXPECT_EQ(names, (std::vector<std::string>{"registry.conf", "registry.conf.lock"}));
}
