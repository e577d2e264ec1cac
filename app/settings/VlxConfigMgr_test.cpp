/*
 * Tests the configuration store through its public methods, mostly on a registry file in a
 * temporary home. A test opens a group, writes and reads values in it, and where the file's
 * content matters looks again through a second WmRegistryFile or a second store. Where a read is
 * expected to fail, output variables start with values such as 77 or "keep", so that an unwanted
 * change would show.
 */
#include "settings/testing/TempConfigHome.h"
#include "settings/VlxConfigMgrImpl.h"

#include <gtest/gtest.h>

namespace {

// A new WmRegistryFile is built on the given path at each call, so two stores made here share what
// has reached the file and no registry object.
std::unique_ptr<VlxConfigMgrImpl> makeStore(const TempConfigHome& home) {
    return std::make_unique<VlxConfigMgrImpl>(
        u"Vellix",
        std::make_unique<WmRegistry>(std::make_shared<WmRegistryFile>(home.registryPath())));
}

} // namespace

TEST(VlxConfigMgr, GroupsMapToKeysBelowTheApplicationKey) {
    // The default registry is enough here: GroupPath does not use it, and OpenGroup(8) returns
    // before Create is reached.
    VlxConfigMgrImpl store;
    EXPECT_EQ(store.GroupPath(1), u"Software\\Vellix\\");
    EXPECT_EQ(store.GroupPath(2), u"Software\\Vellix\\vellix");
    EXPECT_EQ(store.GroupPath(4), u"Software\\Vellix\\reg");
    EXPECT_EQ(store.GroupPath(16), u"Software\\Vellix\\opts");
    EXPECT_EQ(store.GroupPath(8), u"");
    EXPECT_EQ(store.OpenGroup(8), hr::InvalidArg);
}

TEST(VlxConfigMgr, OpeningAGroupCreatesTheApplicationKeyToo) {
    TempConfigHome home;
    auto store = makeStore(home);
    ASSERT_EQ(store->OpenGroup(VlxConfigMgr::GroupService), hr::Ok);
    ASSERT_EQ(store->CommitGroup(), hr::Ok);
    // A separate reader on the same path shows that the keys reached the file and not merely the
    // store's memory.
    WmRegistryFile file(home.registryPath());
    EXPECT_TRUE(file.keyExists("Software\\Vellix"));
    EXPECT_TRUE(file.keyExists("Software\\Vellix\\vellix"));
}

TEST(VlxConfigMgr, ValueOperationsWithoutAGroupFailWithInvalidHandle) {
    TempConfigHome home;
    auto store = makeStore(home);
    uint32_t n = 5;
    Text t = u"keep";
    uint32_t size = 0;
    EXPECT_EQ(store->GetNumber(u"x", n), 0x80070006u);
    EXPECT_EQ(store->GetText(u"x", t), 0x80070006u);
    EXPECT_EQ(store->GetBinary(u"x", nullptr, &size), 0x80070006u);
    EXPECT_EQ(store->SetNumber(u"x", 1), 0x80070006u);
    EXPECT_EQ(store->SetText(u"x", u"y"), 0x80070006u);
    EXPECT_EQ(store->DeleteValue(u"x"), 0x80070006u);
    // Commit and close have nothing to do without a group and count as success, unlike the value
    // calls above.
    EXPECT_EQ(store->CommitGroup(), hr::Ok);
    EXPECT_EQ(store->CloseGroup(), hr::Ok);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(t, u"keep");
}

TEST(VlxConfigMgr, TypeMismatchFailsAndLeavesTheOutputAlone) {
    TempConfigHome home;
    auto store = makeStore(home);
    ASSERT_EQ(store->OpenGroup(1), hr::Ok);
    ASSERT_EQ(store->SetText(u"ver", u"2.1.0.B5276"), hr::Ok);
    ASSERT_EQ(store->SetNumber(u"check", 1), hr::Ok);
    const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(store->SetBinary(u"chartexp", eight, 8), hr::Ok);

    uint32_t n = 77;
    // Both values are longer than the four bytes GetNumber offers, 24 bytes for the text with its
    // terminator and 8 for the binary, and the size error has to come out as a type error.
    EXPECT_EQ(store->GetNumber(u"ver", n), hr::InvalidData);
    EXPECT_EQ(store->GetNumber(u"chartexp", n), hr::InvalidData);
    EXPECT_EQ(n, 77u);
    Text t = u"keep";
    EXPECT_EQ(store->GetText(u"check", t), hr::InvalidData);
    EXPECT_EQ(store->GetText(u"chartexp", t), hr::InvalidData);
    EXPECT_EQ(t, u"keep");
    EXPECT_EQ(store->GetNumber(u"missing", n), hr::FileNotFound);
    EXPECT_EQ(store->GetText(u"missing", t), hr::FileNotFound);

    EXPECT_EQ(store->GetNumber(u"check", n), hr::Ok);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(store->GetText(u"ver", t), hr::Ok);
    EXPECT_EQ(t, u"2.1.0.B5276");
}

TEST(VlxConfigMgr, BinaryReadsReportSizesAndSmallBuffers) {
    TempConfigHome home;
    auto store = makeStore(home);
    ASSERT_EQ(store->OpenGroup(2), hr::Ok);
    const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(store->SetBinary(u"configexp", eight, 8), hr::Ok);
    ASSERT_EQ(store->SetNumber(u"secs", 0x0A0B0C0D), hr::Ok);

    uint32_t size = 0;
    EXPECT_EQ(store->GetBinary(u"configexp", nullptr, &size), hr::Ok);
    EXPECT_EQ(size, 8u);

    uint8_t buffer[8] = {};
    // The same shortage gives two codes: 4 bytes offered for 8 of type Binary ask for more room, 2
    // offered for a 4-byte number report the wrong type.
    size = 4;
    EXPECT_EQ(store->GetBinary(u"configexp", buffer, &size), hr::MoreData);
    size = 2;
    EXPECT_EQ(store->GetBinary(u"secs", buffer, &size), hr::InvalidData);
    size = sizeof buffer;
    EXPECT_EQ(store->GetBinary(u"secs", buffer, &size), hr::Ok);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(buffer[0], 0x0D);
    EXPECT_EQ(buffer[3], 0x0A);
    size = sizeof buffer;
    EXPECT_EQ(store->GetBinary(u"configexp", buffer, &size), hr::Ok);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 8), std::vector<uint8_t>(eight, eight + 8));
}

TEST(VlxConfigMgr, ValuesPersistAcrossStores) {
    TempConfigHome home;
    {
        auto store = makeStore(home);
        ASSERT_EQ(store->OpenGroup(16), hr::Ok);
        // A stored zero has to be told apart from a missing value, which is why n starts at 9 in
        // the second store.
        ASSERT_EQ(store->SetNumber(u"vibrate", 0), hr::Ok);
        ASSERT_EQ(store->SetText(u"note", u"x"), hr::Ok);
        ASSERT_EQ(store->DeleteValue(u"note"), hr::Ok);
        EXPECT_EQ(store->DeleteValue(u"note"), hr::FileNotFound);
        ASSERT_EQ(store->CommitGroup(), hr::Ok);
    }
    auto store = makeStore(home);
    ASSERT_EQ(store->OpenGroup(16), hr::Ok);
    uint32_t n = 9;
    EXPECT_EQ(store->GetNumber(u"vibrate", n), hr::Ok);
    EXPECT_EQ(n, 0u);
    Text t;
    EXPECT_EQ(store->GetText(u"note", t), hr::FileNotFound);
}

TEST(VlxConfigMgr, DeleteGroupAndDeleteAllGroups) {
    TempConfigHome home;
    auto store = makeStore(home);
    for (uint32_t group : {1u, 2u, 4u, 16u}) {
        ASSERT_EQ(store->OpenGroup(group), hr::Ok);
        ASSERT_EQ(store->SetNumber(u"x", group), hr::Ok);
    }
    ASSERT_EQ(store->CommitAll(), hr::Ok);

    ASSERT_EQ(store->DeleteGroup(4), hr::Ok);
    uint32_t n = 0;
    EXPECT_EQ(store->GetNumber(u"x", n), 0x80070006u); // the group was closed
    // Reopening creates the key afresh, so the value is missing though the open succeeds.
    ASSERT_EQ(store->OpenGroup(4), hr::Ok);
    EXPECT_EQ(store->GetNumber(u"x", n), hr::FileNotFound);
    ASSERT_EQ(store->OpenGroup(2), hr::Ok);
    EXPECT_EQ(store->GetNumber(u"x", n), hr::Ok);

    ASSERT_EQ(store->DeleteAllGroups(), hr::Ok);
    // No commit precedes this look at the file: DeleteAllGroups itself has to take the key out of
    // it.
    WmRegistryFile file(home.registryPath());
    EXPECT_FALSE(file.keyExists("Software\\Vellix"));
    auto fresh = makeStore(home);
    for (uint32_t group : {1u, 2u, 4u, 16u}) {
        ASSERT_EQ(fresh->OpenGroup(group), hr::Ok);
        EXPECT_EQ(fresh->GetNumber(u"x", n), hr::FileNotFound) << group;
    }
}
