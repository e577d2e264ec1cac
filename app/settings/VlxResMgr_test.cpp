/*
 * These tests pin down how a message file is chosen for a language, how message texts are
 * formatted, what the program's own resource files contain and which image belongs to a screen.
 * The selection and failure tests run against temporary folders they fill themselves, so the
 * outcome depends only on the files a case lists and the language passed as the device's. The
 * content test reads the real resources folder instead and needs it to be found. Formatting, size
 * classes and resource identifiers are static functions and are checked without a manager.
 */
#include "settings/VlxResMgr.h"

#include "imaging/WmImage.h"
#include "platform/ResourceDir.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// A resources folder holding message files that each name their language.
struct TempResources {
    // Each file gets one message whose text is the file's own name, so reading that message back
    // tells which file the manager loaded. An empty list still creates the messages folder, with
    // nothing in it.
    explicit TempResources(std::initializer_list<const char*> names) {
        fs::create_directories(dir + "/messages");
        for (const char* name : names) {
            std::ofstream(dir + "/messages/" + name) << "# test\n0x40000001 \"" << name << "\"\n";
        }
    }
    // Must stay declared before dir, because members are initialised in declaration order and dir
    // takes its path from this one.
    TempFolder folder{"res"};
    std::string dir = folder.string();
};

// Gives the name of the loaded file, or "(none)" when the lookup fails, so a case that expects no
// file can be compared in the same way as the others.
Text displayName(VlxResMgr& m) {
    Text t;
    return m.GetText(0x40000001, &t).succeeded() ? t : Text(u"(none)");
}

TEST(VlxResMgr, LanguageSelectionOrder) {
    struct Case {
        std::initializer_list<const char*> files;
        uint16_t device;
        uint16_t requested;
        uint16_t expectedLanguage;
        const char16_t* expectedFile;
    };
    // A requested language of 0 leaves the choice to the device's. The two rows with Vellix.msg
    // differ in just that: with device 0x0407 and request 0 the program's own table wins over
    // Vellix.0407.msg, while a request for 0x0407 on a 0x0409 device passes it over, since the
    // language is then not the device's.
    const Case cases[] = {
        // German device, satellites for US English and French only: English.
        {{"Vellix.0409.msg", "Vellix.040c.msg"}, 0x0407, 0, 0x0409, u"Vellix.0409.msg"},
        // UK English asked for, only US English there: same primary language.
        {{"Vellix.0409.msg"}, 0x0409, 0x0809, 0x0409, u"Vellix.0409.msg"},
        // An exact file wins over the primary-language match.
        {{"Vellix.0407.msg", "Vellix.0807.msg"}, 0x0409, 0x0807, 0x0807, u"Vellix.0807.msg"},
        // No English and no match: the last one found.
        {{"Vellix.040c.msg", "Vellix.0410.msg"}, 0x0411, 0, 0x0410, u"Vellix.0410.msg"},
        // The program's own table serves the device language.
        {{"Vellix.msg", "Vellix.0407.msg"}, 0x0407, 0, 0x0407, u"Vellix.msg"},
        {{"Vellix.msg", "Vellix.0407.msg"}, 0x0409, 0x0407, 0x0407, u"Vellix.0407.msg"},
        // Names that are no language are skipped.
        {{"Vellix.zz.msg", "Vellix.0000.msg", "Other.0407.msg"}, 0x0407, 0, 0, u"(none)"},
    };
    for (const Case& c : cases) {
        TempResources res(c.files);
        VlxResMgr m(res.dir, c.device);
        // Success is expected in every row, including the last, where no file qualifies: a missing
        // message file shows up in later text lookups and not here.
        EXPECT_TRUE(m.SetLanguage(c.requested).succeeded());
        EXPECT_EQ(m.Language(), c.expectedLanguage) << std::hex << c.device << " " << c.requested;
        EXPECT_EQ(displayName(m), c.expectedFile) << std::hex << c.device << " " << c.requested;
    }
}

// Separates two situations that both end in hr::Fail from GetText: with no file SetLanguage
// succeeds, with a malformed one it reports hr::InvalidData.
TEST(VlxResMgr, WithoutAMessageFileTextsFailAndABrokenFileIsRefused) {
    TempResources none({});
    VlxResMgr m(none.dir, 0x0409);
    EXPECT_TRUE(m.SetLanguage(0).succeeded());
    Text t;
    EXPECT_EQ(m.GetText(0x00010001, &t), hr::Fail);
    // Labels return a text and no result code, so a failed lookup appears as an empty label.
    EXPECT_EQ(m.LabelOk(), Text());

    TempResources broken({});
    // The first line is well formed and the second lacks its quotes. The good line comes first on
    // purpose: the lookup of 0x00010001 below would succeed if lines read before the error were
    // kept.
    std::ofstream(broken.dir + "/messages/Vellix.0409.msg") << "0x00010001 \"OK\"\n0x00010002 Cancel\n";
    VlxResMgr b(broken.dir, 0x0409);
    EXPECT_EQ(b.SetLanguage(0), hr::InvalidData);
    EXPECT_EQ(b.GetText(0x00010001, &t), hr::Fail) << "nothing of a broken file is used";
}

TEST(VlxResMgr, FormatsEveryInsertKind) {
    struct Case {
        const char16_t* pattern;
        const char16_t* expected;
    };
    // Every pattern is formatted with the same three inserts, so the rows also show that inserts
    // may be used out of order or not at all. "%2%1" gives "B5276" followed directly by "2.1.0",
    // and %3!x! prints 0x8007013D as lowercase hex digits without a prefix, which is why the
    // pattern supplies its own 0x.
    const Case cases[] = {
        {u"Version %1 (%2)", u"Version 2.1.0 (B5276)"},
        {u"Error (0x%3!x!)", u"Error (0x8007013d)"},
        {u"a%nb%n", u"a\r\nb\r\n"},
        {u"%2%1", u"B52762.1.0"},
        {u"100%% sure", u"100% sure"},
        {u"no inserts", u"no inserts"},
    };
    for (const Case& c : cases) {
        Text out;
        ASSERT_TRUE(VlxResMgr::Format(c.pattern, {u"2.1.0", u"B5276", 0x8007013Du}, &out).succeeded()) << text::toUtf8(c.pattern);
        EXPECT_EQ(out, c.expected) << text::toUtf8(c.pattern);
    }
    Text out;
    EXPECT_EQ(VlxResMgr::Format(u"%3", {u"one"}, &out), hr::InvalidArg) << "an insert the call did not give";
}

TEST(VlxResMgr, ShippedMessageFilesHoldTheTextsAndTheLabels) {
    const std::string dir = paths::resourceDir();
    ASSERT_FALSE(dir.empty());
    VlxResMgr en(dir, 0x0409);
    ASSERT_TRUE(en.SetLanguage(0).succeeded());
    EXPECT_EQ(en.Language(), 0x0409);
    Text t;
    ASSERT_TRUE(en.GetText(0x0001005C, &t, {u"2.1.0", u"B5276"}).succeeded());
    // The first 42 characters end just after "(B5276)": 6 + 2 for the first line, 9 + 4 for the
    // second with its blank line, and 21 for the version. Whatever follows in the message is left
    // unchecked.
    EXPECT_EQ(t.substr(0, 42), u"Vellix\r\nfor Linux\r\n\r\nVersion 2.1.0 (B5276)");
    ASSERT_TRUE(en.GetText(0x40010086, &t).succeeded());
    EXPECT_EQ(t, u"Deleting will remove all Tags including Tag Chart and track recommendations.  Are you sure "
                 u"you want to delete all Tags?");
    ASSERT_TRUE(en.GetText(0x0001002A, &t).succeeded());
    EXPECT_EQ(t, u" Tag Now ");
    ASSERT_TRUE(en.GetText(0xC0020001, &t, {0xC0020008u}).succeeded());
    EXPECT_EQ(t, u"Error (0xc0020008)");
    EXPECT_EQ(en.GetText(0x00010026, &t), hr::MessageNotFound);
    EXPECT_EQ(en.LabelSelect(), u"Select");
    EXPECT_EQ(en.LabelExitMenu(), u"Exit");
    EXPECT_EQ(en.LabelLoading(), u"Loading...");
    ASSERT_TRUE(en.GetText(0x40000002, &t).succeeded());
    EXPECT_EQ(t, u"en_US");

    VlxResMgr de(dir, 0x0407);
    ASSERT_TRUE(de.SetLanguage(0).succeeded());
    EXPECT_EQ(de.Language(), 0x0407);
    EXPECT_EQ(de.LabelBack(), u"Zurück");
    ASSERT_TRUE(de.GetText(0x40000002, &t).succeeded());
    EXPECT_EQ(t, u"de_DE");
}

TEST(VlxResMgr, ImagesFollowTheScreenClassAndTheRules) {
    struct SizeCase {
        int32_t w, h, sizeClass;
    };
    // 240x320 and 320x240 share class 1, so orientation does not matter, whereas the square
    // 240x240 has a class of its own.
    for (const SizeCase c : {SizeCase{176, 220, 0}, SizeCase{240, 320, 1}, SizeCase{320, 240, 1}, SizeCase{240, 240, 2},
                             SizeCase{240, 400, 3}, SizeCase{480, 640, 4}, SizeCase{480, 480, 5},
                             SizeCase{480, 800, 6}, SizeCase{800, 600, 7}})
        EXPECT_EQ(VlxResMgr::ScreenSizeClass(c.w, c.h), c.sizeClass) << c.w << "x" << c.h;
    uint32_t id = 0;
    // The same image index leads to different resources: index 16 gives 1092 in class 1, 1091
    // there on a smartphone, and 1093 in class 4.
    ASSERT_TRUE(VlxResMgr::ResourceId(16, 1, false, &id).succeeded());
    EXPECT_EQ(id, 1092u);
    ASSERT_TRUE(VlxResMgr::ResourceId(16, 1, true, &id).succeeded());
    EXPECT_EQ(id, 1091u);
    ASSERT_TRUE(VlxResMgr::ResourceId(16, 4, false, &id).succeeded());
    EXPECT_EQ(id, 1093u);
    ASSERT_TRUE(VlxResMgr::ResourceId(9, 3, false, &id).succeeded());
    EXPECT_EQ(id, 1032u);
    ASSERT_TRUE(VlxResMgr::ResourceId(27, 6, false, &id).succeeded());
    EXPECT_EQ(id, 1203u);
    EXPECT_EQ(VlxResMgr::ResourceId(0, 1, false, &id), hr::BadImageIndex);
    EXPECT_EQ(VlxResMgr::ResourceId(36, 1, false, &id), hr::BadImageIndex);

    // SetScreen is not called, so the default 480x640 screen applies. That is class 4, and index
    // 16 therefore resolves to 1093, the name of the file written further down.
    TempResources res({});
    VlxResMgr m(res.dir, 0x0409);
    std::unique_ptr<WmImage> image;
    EXPECT_EQ(m.LoadImage(0, &image), hr::BadImageIndex);
    EXPECT_EQ(m.LoadImage(5, &image), hr::ResourceNotFound) << "indices 2 to 7 have no image";
    EXPECT_EQ(m.LoadImage(16, &image), hr::ResourceNotFound);
    EXPECT_EQ(m.LoadImage(16, nullptr), hr::InvalidArg);
    EXPECT_EQ(m.GetSharedImage(), nullptr);
    fs::create_directories(res.dir + "/images");
    // With a file now present under the expected name the result changes from hr::ResourceNotFound
    // to hr::Fail, which keeps a missing image apart from one that cannot be decoded.
    std::ofstream(res.dir + "/images/1093.png") << "not a png";
    EXPECT_EQ(m.LoadImage(16, &image), hr::Fail);
}

} // namespace
