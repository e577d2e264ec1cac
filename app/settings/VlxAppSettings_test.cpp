#include "platform/Clock.h"
#include "wire/PivraKeys.h"
#include "settings/testing/TempConfigHome.h"
#include "settings/VlxAppSettings.h"
#include "settings/VlxConfigMgrImpl.h"
#include "settings/VlxSettingsCipher.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// The expected strings in the tests are spelled out from these values: the version text is
// "2.1.0.B5276" and the application identifier begins "VellixId_Halvane_Zelt__2.1.0". A change
// here has to be carried into those literals.
VlxAppSettings::Environment variant() {
    VlxAppSettings::Environment e;
    e.versionMajor = 2;
    e.versionMinor = 1;
    e.versionBuild = 0;
    e.buildTag = u"B5276";
    e.productIdentifier = u"VellixId_Halvane_Zelt";
    e.defaultChannel = u"MSFT";
    e.configServiceName = u"cn=V4,cn=Config";
    return e;
}

// Gives byte i the value i, so that no two device bytes are equal. A key folded from the wrong
// positions then differs from the expected one, which a constant fill would not reveal.
DeviceUniqueIdBytes counting() {
    DeviceUniqueIdBytes b{};
    for (size_t i = 0; i < b.size(); ++i) {
        b[i] = static_cast<uint8_t>(i);
    }
    return b;
}

// Passes everything to a real store and records the writes in order.
class RecordingConfig final : public VlxConfigMgr {
public:
    // Keeps only a reference, so the wrapped store has to outlive the recorder.
    explicit RecordingConfig(VlxConfigMgr& inner) : m_inner(inner) {}
    std::vector<std::string> log;
    // When set, the write of this value name fails.
    std::u16string failOn;

    // Only group openings, writes, deletions and group commits enter the log. Reads pass through
    // unrecorded, as do the calls that close a group, delete groups or commit everything.
    HResult OpenGroup(uint32_t g) override {
        log.push_back("open " + std::to_string(g));
        return m_inner.OpenGroup(g);
    }
    HResult SetBinary(std::u16string_view n, const uint8_t* b, uint32_t s) override {
        // A refused write never reaches the real store and returns the disk-full code, which the
        // interrupted-save test expects to get back unchanged from Save.
        return record("bytes", n) ? m_inner.SetBinary(n, b, s) : HResult(0x80070070u);
    }
    HResult SetNumber(std::u16string_view n, uint32_t v) override {
        // Numbers are logged with their value, as in "number check=0", because the order test must
        // tell the marker's clearing from its setting. Binary and text writes log the name only.
        return record("number", n, std::to_string(v)) ? m_inner.SetNumber(n, v)
                                                      : HResult(0x80070070u);
    }
    HResult SetText(std::u16string_view n, std::u16string_view t) override {
        return record("text", n) ? m_inner.SetText(n, t) : HResult(0x80070070u);
    }
    HResult GetBinary(std::u16string_view n, uint8_t* b, uint32_t* s) override {
        return m_inner.GetBinary(n, b, s);
    }
    HResult GetNumber(std::u16string_view n, uint32_t& v) override {
        return m_inner.GetNumber(n, v);
    }
    HResult GetText(std::u16string_view n, Text& t) override { return m_inner.GetText(n, t); }
    HResult DeleteValue(std::u16string_view n) override {
        // The result of record is ignored, so failOn affects writes but not deletions.
        record("delete", n);
        return m_inner.DeleteValue(n);
    }
    HResult CommitGroup() override {
        log.push_back("commit");
        return m_inner.CommitGroup();
    }
    HResult CommitAll() override { return m_inner.CommitAll(); }
    HResult DeleteGroup(uint32_t g) override { return m_inner.DeleteGroup(g); }
    HResult DeleteAllGroups() override { return m_inner.DeleteAllGroups(); }
    HResult CloseGroup() override { return m_inner.CloseGroup(); }

private:
    bool record(const char* what, std::u16string_view name, const std::string& extra = "") {
        // The entry is added before the failure is decided, so a refused write is logged too. With
        // failOn left empty, no named value matches it and each write goes through.
        log.push_back(std::string(what) + " " + text::toUtf8(name) +
                      (extra.empty() ? "" : "=" + extra));
        return name != failOn;
    }
    VlxConfigMgr& m_inner;
};

class FixedClock final : public Clock {
public:
    // Tests move time by assigning this field; it does not advance by itself.
    uint64_t now = 0;
    uint32_t tickCount() const override { return 0; }
    uint64_t fileTimeNow() const override { return now; }
    int32_t utcOffsetSeconds(uint64_t) const override { return 0; }
};

class SettingsTest : public ::testing::Test {
protected:
    TempConfigHome home;

    // A store of its own on the test's file, like a fresh start of the program.
    std::unique_ptr<VlxConfigMgrImpl> openStore() {
        // Each call builds a new registry object and a new file object, and only the path is
        // shared. A value seen through a second store must therefore have been written to the file
        // by the first.
        return std::make_unique<VlxConfigMgrImpl>(
            u"Vellix",
            std::make_unique<WmRegistry>(std::make_shared<WmRegistryFile>(home.registryPath())));
    }
    std::unique_ptr<VlxAppSettings> loaded(VlxConfigMgr& store,
                                           VlxAppSettings::Environment env = variant()) {
        // Passes the fixed device value instead of asking the machine, so the cipher key is the
        // same on each run and matches the one enciphered() uses.
        auto s = std::make_unique<VlxAppSettings>(store, std::move(env), counting());
        // EXPECT is needed here because the ASSERT macros return without a value and so compile
        // only in functions returning void.
        EXPECT_EQ(s->Load(), hr::Ok);
        return s;
    }
    // Writes raw values without going through the settings class. That lets a test create states a
    // save would not produce, such as a missing marker or a value of the wrong type. The "check"
    // marker is not touched unless the callback writes it.
    void put(uint32_t group, const std::function<void(VlxConfigMgr&)>& writes) {
        auto store = openStore();
        ASSERT_EQ(store->OpenGroup(group), hr::Ok);
        writes(*store);
        ASSERT_EQ(store->CommitGroup(), hr::Ok);
    }
    std::vector<uint8_t> enciphered(std::u16string_view t) {
        std::vector<uint8_t> out;
        EXPECT_EQ(VlxSettingsCipher(m_id).Encipher(t, out), hr::Ok);
        return out;
    }
    // Each value differs from its default: 12 seconds against 10, vibration off against on,
    // tagging at start-up on against off, and a service against none. A load that wrongly accepts
    // or ignores them therefore shows. The marker is deliberately left to the caller.
    void putStoredValues() {
        put(2, [&](VlxConfigMgr& s) {
            const auto app = enciphered(u"tagging");
            ASSERT_EQ(s.SetBinary(u"app", app.data(), app.size()), hr::Ok);
            ASSERT_EQ(s.SetNumber(u"secs", 12), hr::Ok);
        });
        put(16, [](VlxConfigMgr& s) {
            ASSERT_EQ(s.SetNumber(u"vibrate", 0), hr::Ok);
            ASSERT_EQ(s.SetNumber(u"startuptag", 1), hr::Ok);
        });
    }
    std::string fileText() {
        std::ifstream in(home.registryPath());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    // Has to equal the device value that loaded() passes; otherwise values prepared by
    // enciphered() would be read under another key.
    DeviceUniqueIdBytes m_id = counting();
};

// Checks the state of settings whose stored values were not taken over. Installed values such as
// the channel are left out, because they load whatever the marker says.
void expectDefaults(const VlxAppSettings& s) {
    EXPECT_EQ(s.GetRecordSeconds(), 10u);
    EXPECT_EQ(s.GetSampleRate(), 8000u);
    EXPECT_TRUE(s.GetVibrate());
    EXPECT_FALSE(s.GetTagOnStartup());
    EXPECT_FALSE(s.GetAppService().has_value());
    EXPECT_FALSE(s.GetDeviceId().has_value());
    EXPECT_FALSE(s.GetConfigExpiry().has_value());
    EXPECT_EQ(s.GetSetupState(), 0u);
    EXPECT_EQ(s.GetNoAdvertScreens(), 0u);
}

} // namespace

TEST_F(SettingsTest, StoredValuesCountOnlyWhenTheCheckMarkerIsOne) {
    putStoredValues();
    put(1, [](VlxConfigMgr& s) { ASSERT_EQ(s.SetText(u"channel", u"shop"), hr::Ok); });
    {
        auto store = openStore();
        auto s = loaded(*store); // no marker at all
        expectDefaults(*s);
        EXPECT_EQ(s->GetChannel(), u"shop"); // installed values are read regardless
    }
    // Zero is what a broken-off save leaves behind. Two shows that the test is for exactly 1, not
    // for any non-zero number.
    for (const uint32_t marker : {0u, 2u}) {
        put(1, [&](VlxConfigMgr& s) { ASSERT_EQ(s.SetNumber(u"check", marker), hr::Ok); });
        auto store = openStore();
        expectDefaults(*loaded(*store));
    }
    put(1, [](VlxConfigMgr& s) { ASSERT_EQ(s.SetText(u"check", u"1"), hr::Ok); });
    {
        auto store = openStore();
        expectDefaults(*loaded(*store)); // a marker of the wrong type counts as none
    }
    // The stored values have not been rewritten since the first line of the test, so the marker
    // alone makes them count now.
    put(1, [](VlxConfigMgr& s) { ASSERT_EQ(s.SetNumber(u"check", 1), hr::Ok); });
    auto store = openStore();
    auto s = loaded(*store);
    EXPECT_EQ(s->GetRecordSeconds(), 12u);
    EXPECT_FALSE(s->GetVibrate());
    EXPECT_TRUE(s->GetTagOnStartup());
    EXPECT_EQ(s->GetAppService(), u"tagging");
}

TEST_F(SettingsTest, EverySettingSurvivesASaveAndTheNextStart) {
    {
        auto store = openStore();
        auto s = loaded(*store);
        s->SetSetupState(1);
        s->SetDeviceId(u"device-7");
        s->SetDeviceModelName(u"Model Z");
        s->SetAppService(u"cn=App,cn=services");
        s->SetChartList(u"chart-uk");
        // An empty text and no text are different states: the empty one is stored as an enciphered
        // value, while none deletes the entry.
        s->SetSimilarList(u"");
        s->SetSearchUrl(u"http://localhost:8080/search?q=%s");
        s->SetPortalUrl(u"http://localhost:8080/");
        s->SetNoAdvertScreens(1 | 8);
        // Both expiry times need more than 32 bits and have different low halves, so a truncated
        // time or two swapped times would fail the comparison after reloading.
        s->SetConfigExpiry(0x01D9F00012345678ull);
        s->SetChartExpiry(0x01D9F00087654321ull);
        s->SetRecordSeconds(8);
        s->SetTagOnStartup(true);
        s->SetVibrate(false);
        ASSERT_EQ(s->Save(1 | 2 | 4 | 16), hr::Ok);
    }
    // The enciphered values are not in the file as plain text.
    const std::string file = fileText();
    EXPECT_EQ(file.find("device-7"), std::string::npos);
    EXPECT_EQ(file.find("chart-uk"), std::string::npos);
    // The model name is stored in the clear. Finding it proves that plain text is searchable in
    // this file, without which the two checks above would also pass on an empty or differently
    // encoded file.
    EXPECT_NE(file.find("Model Z"), std::string::npos);

    auto store = openStore();
    auto s = loaded(*store);
    EXPECT_EQ(s->GetSetupState(), 1u);
    EXPECT_EQ(s->GetDeviceId(), u"device-7");
    EXPECT_EQ(s->GetDeviceIdText(), u"device-7");
    EXPECT_EQ(s->GetDeviceModelName(), u"Model Z");
    EXPECT_EQ(s->GetAppService(), u"cn=App,cn=services");
    EXPECT_EQ(s->GetChartList(), u"chart-uk");
    EXPECT_EQ(s->GetSimilarList(), u""); // empty, not none
    EXPECT_EQ(s->GetSearchUrl(), u"http://localhost:8080/search?q=%s");
    EXPECT_EQ(s->GetPortalUrl(), u"http://localhost:8080/");
    EXPECT_EQ(s->GetNoAdvertScreens(), 9u);
    EXPECT_EQ(s->GetConfigExpiry(), 0x01D9F00012345678ull);
    EXPECT_EQ(s->GetChartExpiry(), 0x01D9F00087654321ull);
    EXPECT_EQ(s->GetRecordSeconds(), 8u);
    EXPECT_TRUE(s->GetTagOnStartup());
    EXPECT_FALSE(s->GetVibrate());
    EXPECT_EQ(s->GetSettingsVersion(), u"2.1.0.B5276");
    EXPECT_TRUE(s->IsSettingsVersionCurrent());
}

TEST_F(SettingsTest, SaveClearsTheMarkerFirstAndWritesGroupsInOrder) {
    auto store = openStore();
    RecordingConfig recorder(*store);
    VlxAppSettings s(recorder, variant(), counting());
    ASSERT_EQ(s.Load(), hr::Ok);
    s.SetDeviceId(u"id");
    s.SetAppService(u"app");
    // Drops what Load logged when it opened groups, so that the comparison covers the save alone.
    recorder.log.clear();
    ASSERT_EQ(s.Save(1 | 2 | 4 | 16), hr::Ok);
    // The zero marker gets its own commit before any other group is touched, and the one comes in
    // a separate commit after the rest. Stopping anywhere between leaves a store that the next
    // load ignores. Groups follow in the order 4, 2, 16, 1, not by number. Settings without a
    // value appear as deletions, and "ver" shares the last commit with the marker, so a valid
    // store also carries the version that wrote it.
    const std::vector<std::string> expected = {"open 1",
                                               "number check=0",
                                               "commit",
                                               "open 4",
                                               "bytes id",
                                               "commit",
                                               "open 2",
                                               "delete configexp",
                                               "delete model",
                                               "bytes app",
                                               "number secs=10",
                                               "delete chart",
                                               "delete brain",
                                               "delete searchurl",
                                               "delete portalurl",
                                               "number sda=0",
                                               "commit",
                                               "open 16",
                                               "number startuptag=0",
                                               "number vibrate=1",
                                               "commit",
                                               "open 1",
                                               "number user=0",
                                               "delete chartexp",
                                               "commit",
                                               "open 1",
                                               "text ver",
                                               "number check=1",
                                               "commit"};
    EXPECT_EQ(recorder.log, expected);
}

TEST_F(SettingsTest, AnInterruptedSaveLeavesTheMarkerAtZero) {
    {
        auto store = openStore();
        auto s = loaded(*store);
        s->SetAppService(u"app");
        // Leaves a complete store with its marker at 1. The defaults seen at the end can then only
        // come from the second save having cleared the marker, not from a store that never had
        // one.
        ASSERT_EQ(s->Save(2), hr::Ok);
    }
    {
        auto store = openStore();
        RecordingConfig failing(*store);
        // In the write order "sda" is the last value of group 2, so the new "app" has already been
        // passed to the store when the failure comes.
        failing.failOn = u"sda"; // the disk fills up in the middle of group 2
        VlxAppSettings s(failing, variant(), counting());
        ASSERT_EQ(s.Load(), hr::Ok);
        s.SetAppService(u"other");
        EXPECT_EQ(s.Save(2), 0x80070070u);
    }
    auto store = openStore();
    auto s = loaded(*store);
    // Neither "app" nor "other" may appear: the old configuration is given up together with the
    // half-written new one.
    expectDefaults(*s);
}

TEST_F(SettingsTest, NoneValuesAreDeletedFromTheStore) {
    auto store = openStore();
    auto s = loaded(*store);
    s->SetSearchUrl(u"http://x/");
    s->SetDeviceId(u"d");
    // The first save makes sure the entries exist; otherwise finding them absent later would prove
    // nothing about deletion.
    ASSERT_EQ(s->Save(2 | 4), hr::Ok);
    s->SetSearchUrl(std::nullopt);
    s->SetDeviceId(std::nullopt);
    ASSERT_EQ(s->Save(2 | 4), hr::Ok);
    auto check = openStore();
    Text t;
    uint32_t size = 0;
    ASSERT_EQ(check->OpenGroup(2), hr::Ok);
    EXPECT_EQ(check->GetText(u"searchurl", t), hr::FileNotFound);
    ASSERT_EQ(check->OpenGroup(4), hr::Ok);
    EXPECT_EQ(check->GetBinary(u"id", nullptr, &size), hr::FileNotFound);
}

TEST_F(SettingsTest, RecordSecondsAreKeptBetweenEightAndTwelve) {
    auto store = openStore();
    VlxAppSettings s(*store, variant(), counting());
    // A value out of range becomes 10 and is not moved to the nearest limit: 7 gives 10, not 8,
    // and 13 gives 10, not 12. The limits 8 and 12 themselves are kept.
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 10},  {7, 10},  {8, 8},          {10, 10},
                                                   {12, 12}, {13, 10}, {0xFFFFFFFF, 10}};
    for (const auto& [in, out] : cases) {
        s.SetRecordSeconds(in);
        EXPECT_EQ(s.GetRecordSeconds(), out) << in;
    }
}

// The limits hold for values read from the store too, not only for those passed to the setter.
TEST_F(SettingsTest, StoredZeroSecondsLoadAsTen) {
    put(1, [](VlxConfigMgr& s) { ASSERT_EQ(s.SetNumber(u"check", 1), hr::Ok); });
    put(2, [](VlxConfigMgr& s) { ASSERT_EQ(s.SetNumber(u"secs", 0), hr::Ok); });
    auto store = openStore();
    EXPECT_EQ(loaded(*store)->GetRecordSeconds(), 10u);
}

// The sizes fit two bytes per character plus a two-byte terminator, rounded up to a multiple of 8.
// Three characters need 6 + 2 = 8 bytes, four need 10 and take 16, seven need exactly 16, and
// eight need 18 and take 24. Even the empty text takes one block of 8.
TEST_F(SettingsTest, EncipheredSizesFollowTheTextLength) {
    VlxSettingsCipher cipher(counting());
    const std::pair<std::u16string, size_t> cases[] = {
        {u"", 8}, {u"abc", 8}, {u"abcd", 16}, {u"abcdefg", 16}, {u"abcdefgh", 24}};
    for (const auto& [plain, size] : cases) {
        std::vector<uint8_t> data;
        ASSERT_EQ(cipher.Encipher(plain, data), hr::Ok);
        EXPECT_EQ(data.size(), size) << text::toUtf8(plain);
        Text back;
        ASSERT_EQ(cipher.Decipher(data, back), hr::Ok);
        EXPECT_EQ(back, plain);
    }
    // And as stored by a save.
    auto store = openStore();
    auto s = loaded(*store);
    s->SetDeviceId(u"abc");
    s->SetAppService(u"abcd");
    ASSERT_EQ(s->Save(2 | 4), hr::Ok);
    uint32_t size = 0;
    // A null buffer asks for the stored size only. The group has to be opened again, since Save
    // finishes with group 1 open.
    ASSERT_EQ(store->OpenGroup(4), hr::Ok);
    ASSERT_EQ(store->GetBinary(u"id", nullptr, &size), hr::Ok);
    EXPECT_EQ(size, 8u);
    ASSERT_EQ(store->OpenGroup(2), hr::Ok);
    ASSERT_EQ(store->GetBinary(u"app", nullptr, &size), hr::Ok);
    EXPECT_EQ(size, 16u);
}

TEST_F(SettingsTest, TheCipherKeyFoldsTheDeviceValue) {
    const auto key = VlxSettingsCipher(counting()).Key();
    // Byte i is the XOR of device bytes i, i + 8 and i + 16 (the last only for i < 4).
    const std::array<uint8_t, 8> expected = {0 ^ 8 ^ 16, 1 ^ 9 ^ 17, 2 ^ 10 ^ 18, 3 ^ 11 ^ 19,
                                             4 ^ 12,     5 ^ 13,     6 ^ 14,      7 ^ 15};
    EXPECT_EQ(key, expected);
    std::vector<uint8_t> data;
    ASSERT_EQ(VlxSettingsCipher(counting()).Encipher(u"abc", data), hr::Ok);
    // The bytes listed are "abc" as UTF-16 with its terminator, exactly one block, so equality
    // would mean the text had been stored unenciphered.
    EXPECT_NE(data, (std::vector<uint8_t>{'a', 0, 'b', 0, 'c', 0, 0, 0}));
}

TEST_F(SettingsTest, UndecipherableValuesAreIgnored) {
    put(1, [](VlxConfigMgr& s) { ASSERT_EQ(s.SetNumber(u"check", 1), hr::Ok); });
    put(2, [&](VlxConfigMgr& s) {
        auto twelve = enciphered(u"abcdefg");
        // Seven characters encipher to 16 bytes; cutting them to 12 leaves a length that is not a
        // multiple of the 8-byte block.
        twelve.resize(12);
        ASSERT_EQ(s.SetBinary(u"app", twelve.data(), 12), hr::Ok);
        // This value and the next have a type other than binary. Such entries must not make Load
        // fail, which loaded() checks.
        ASSERT_EQ(s.SetText(u"chart", u"plain text is not enciphered"), hr::Ok);
        ASSERT_EQ(s.SetNumber(u"brain", 5), hr::Ok);
        ASSERT_EQ(s.SetText(u"model", u"Model Z"), hr::Ok);
    });
    put(4, [](VlxConfigMgr& s) {
        // The pointer is valid but the length is 0. That is not an empty text, which would take 8
        // bytes, so the device id must load as none.
        const uint8_t empty = 0;
        ASSERT_EQ(s.SetBinary(u"id", &empty, 0), hr::Ok);
    });
    auto store = openStore();
    auto s = loaded(*store);
    EXPECT_FALSE(s->GetAppService().has_value());
    EXPECT_FALSE(s->GetDeviceId().has_value());
    EXPECT_EQ(s->GetDeviceIdText(), u"unknown");
    EXPECT_EQ(s->GetDeviceModelName(), u"Model Z"); // the rest still loads
}

TEST_F(SettingsTest, ApplicationIdentifierWithAndWithoutChannel) {
    {
        put(1, [](VlxConfigMgr& s) { ASSERT_EQ(s.SetText(u"channel", u"x"), hr::Ok); });
        auto store = openStore();
        EXPECT_EQ(loaded(*store)->GetApplicationIdentifier(), u"VellixId_Halvane_Zelt__2.1.0/x");
    }
    auto store = openStore();
    ASSERT_EQ(store->OpenGroup(1), hr::Ok);
    // The deletion is not committed, so the following loads use this same store and not a new one.
    // Each case also needs a new settings object, because the identifier is built once and then
    // kept.
    ASSERT_EQ(store->DeleteValue(u"channel"), hr::Ok);
    EXPECT_EQ(loaded(*store)->GetApplicationIdentifier(), u"VellixId_Halvane_Zelt__2.1.0/MSFT");
    auto noDefault = variant();
    noDefault.defaultChannel.clear();
    EXPECT_EQ(loaded(*store, noDefault)->GetApplicationIdentifier(),
              u"VellixId_Halvane_Zelt__2.1.0");
}

TEST_F(SettingsTest, ConfigIsNeededWithoutExpiryAndFromTheExpiryInstantOn) {
    FixedClock clock;
    // The clock is replaced for the whole process and is a local variable here, so the last line
    // must take it out again. The checks in between are EXPECT, which carry on after a failure; an
    // ASSERT would return early and leave a dangling pointer behind.
    Clock::setCurrent(&clock);
    auto store = openStore();
    VlxAppSettings s(*store, variant(), counting());
    clock.now = 1000;
    EXPECT_TRUE(s.ConfigNeeded());
    s.SetConfigExpiry(5000);
    clock.now = 4999;
    EXPECT_FALSE(s.ConfigNeeded());
    // The expiry instant itself already counts as expired: 4999 is still valid, 5000 is not.
    clock.now = 5000;
    EXPECT_TRUE(s.ConfigNeeded());
    clock.now = 5001;
    EXPECT_TRUE(s.ConfigNeeded());
    Clock::setCurrent(nullptr);
}

TEST_F(SettingsTest, VersionCheckIsExact) {
    auto store = openStore();
    {
        auto s = loaded(*store);
        EXPECT_FALSE(s->IsSettingsVersionCurrent()); // nothing saved yet
        // Saving only the options is enough to record the version, because each successful save
        // ends by writing "ver" with the marker.
        ASSERT_EQ(s->Save(16), hr::Ok);
        EXPECT_TRUE(s->IsSettingsVersionCurrent());
    }
    auto newer = variant();
    newer.versionBuild = 1;
    EXPECT_FALSE(loaded(*store, newer)->IsSettingsVersionCurrent());
    auto otherCase = variant();
    // Differs only in the case of one letter, and that already makes the stored version a
    // different one.
    otherCase.buildTag = u"b5276";
    EXPECT_FALSE(loaded(*store, otherCase)->IsSettingsVersionCurrent());
    auto longTag = variant();
    longTag.buildTag = u"B5276-experimental";
    // "2.1.0." takes 6 of the 14 characters, which leaves 8 for the tag: "B5276-ex".
    EXPECT_EQ(loaded(*store, longTag)->CurrentVersionText(), u"2.1.0.B5276-ex");
}

TEST_F(SettingsTest, ResetServerConfigKeepsIdentityAndExpiry) {
    auto store = openStore();
    // No Load is needed, since the setters and the reset work on memory alone. Each field is first
    // given a value other than its default, so that both clearing and keeping can be seen.
    VlxAppSettings s(*store, variant(), counting());
    s.SetAppService(u"a");
    s.SetChartList(u"c");
    s.SetSimilarList(u"s");
    s.SetSearchUrl(u"u");
    s.SetPortalUrl(u"p");
    s.SetRecordSeconds(12);
    s.SetNoAdvertScreens(63);
    s.SetDeviceModelName(u"m");
    s.SetDeviceId(u"d");
    s.SetConfigExpiry(7);
    s.SetChartExpiry(8);
    s.ResetServerConfig();
    EXPECT_FALSE(s.GetAppService() || s.GetChartList() || s.GetSimilarList() || s.GetSearchUrl() ||
                 s.GetPortalUrl());
    EXPECT_EQ(s.GetRecordSeconds(), 10u);
    EXPECT_EQ(s.GetSampleRate(), 8000u);
    EXPECT_EQ(s.GetNoAdvertScreens(), 0u);
    EXPECT_EQ(s.GetDeviceModelName(), u"m");
    EXPECT_EQ(s.GetDeviceId(), u"d");
    EXPECT_EQ(s.GetConfigExpiry(), 7u);
    EXPECT_EQ(s.GetChartExpiry(), 8u);
}

TEST_F(SettingsTest, InstalledServerAddressAndSecrets) {
    {
        auto store = openStore();
        auto s = loaded(*store);
        EXPECT_EQ(s->GetServerHostName(), u"localhost:8080");
        EXPECT_EQ(s->GetKeyDerivationKey(), pivra::DefaultKeyDerivationKey);
        EXPECT_EQ(s->GetKeyMaterial(), pivra::DefaultKeyMaterial);
        EXPECT_EQ(s->GetConfigServiceName(), u"cn=V4,cn=Config");
    }
    const std::array<uint8_t, 8> key = {1, 2, 3, 4, 5, 6, 7, 8};
    put(1, [&](VlxConfigMgr& s) {
        ASSERT_EQ(s.SetText(u"pivrahost", u"127.0.0.1:9000"), hr::Ok);
        ASSERT_EQ(s.SetBinary(u"kdkey", key.data(), 8), hr::Ok);
        // The key material needs 32 bytes and gets 8, while the derivation key beside it has its
        // right size. One is replaced by its default and the other kept, so each is judged on its
        // own.
        ASSERT_EQ(s.SetBinary(u"keymat", key.data(), 8), hr::Ok); // too short: ignored
    });
    auto store = openStore();
    // No save has taken place yet, so there is no marker; the installed values load all the same.
    auto s = loaded(*store);
    EXPECT_EQ(s->GetServerHostName(), u"127.0.0.1:9000");
    EXPECT_EQ(s->GetKeyDerivationKey(), key);
    EXPECT_EQ(s->GetKeyMaterial(), pivra::DefaultKeyMaterial);
    // A save leaves the installed values as they were.
    ASSERT_EQ(s->Save(1 | 2 | 4 | 16), hr::Ok);
    auto again = openStore();
    auto reloaded = loaded(*again);
    EXPECT_EQ(reloaded->GetServerHostName(), u"127.0.0.1:9000");
    EXPECT_EQ(reloaded->GetKeyDerivationKey(), key);
}

TEST_F(SettingsTest, DeleteAllGroupsMakesTheNextStartUseDefaults) {
    {
        auto store = openStore();
        auto s = loaded(*store);
        s->SetAppService(u"a");
        s->SetVibrate(false);
        ASSERT_EQ(s->Save(2 | 16), hr::Ok);
        // The groups are deleted after a successful save, so the marker goes together with the
        // values. The next store, opened on the same file, must find neither.
        ASSERT_EQ(store->DeleteAllGroups(), hr::Ok);
    }
    auto store = openStore();
    expectDefaults(*loaded(*store));
}

TEST_F(SettingsTest, TheDeviceValueIsTakenFromTheMachine) {
    auto store = openStore();
    // Uses the constructor that asks the machine for its value. Two objects must agree, or
    // settings saved in one run could not be deciphered in the next.
    VlxAppSettings a(*store, variant());
    VlxAppSettings b(*store, variant());
    EXPECT_EQ(a.GetDeviceUniqueId(), b.GetDeviceUniqueId());
    // Holds only on a machine that has an identity; without one the value stays all zero and this
    // check fails.
    EXPECT_NE(a.GetDeviceUniqueId(), DeviceUniqueIdBytes{});
}
