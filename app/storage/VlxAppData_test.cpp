#include "storage/VlxAppData.h"

#include "storage/testing/StorageTestSupport.h"
#include "storage/VlxStorageMgrImpl.h"
#include "tests/support/TestPng.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

using PropertyType = VlxStorageMgr::PropertyType;
using SortDirection = VlxStorageMgr::SortDirection;

// The tests that check every database loop over this list, so a database added to VlxAppData has
// to be added here too or those loops pass without looking at it.
const char16_t* const kAllDatabases[] = {VlxAppData::MyTags,         VlxAppData::ChartTracks,
                                         VlxAppData::TryTheseTracks, VlxAppData::ArtImages,
                                         VlxAppData::AddOns,         VlxAppData::IconSets};

// Fixtures: a small PNG of one colour, as bytes and as the Base64 text a
// reply carries.
std::vector<uint8_t> solidPng(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
    // The braces pick the vector's iterator-range constructor, because string iterators do not
    // convert to uint8_t; each char of the PNG becomes one byte.
    const std::string png = testpng::solid(width, height, r, g, b);
    return {png.begin(), png.end()};
}

// Encodes three bytes at a time as four characters of six bits each. For example {1, 2, 3} packs
// into 0x010203, whose six-bit groups are 0, 16, 8 and 3, giving "AQID"; {4, 5, 6} gives "BAUG".
Text base64(const std::vector<uint8_t>& bytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    Text out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Bytes past the end count as zero, so the last group can be packed without reading
        // outside the vector. The padding below marks which of its characters carry no data.
        const uint32_t v = (bytes[i] << 16) | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                           (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += static_cast<char16_t>(kAlphabet[(v >> 18) & 63]);
        out += static_cast<char16_t>(kAlphabet[(v >> 12) & 63]);
        // One byte left over ends in two '=' signs and two bytes in one, which is how a decoder
        // learns the true length.
        out += i + 1 < bytes.size() ? static_cast<char16_t>(kAlphabet[(v >> 6) & 63]) : u'=';
        out += i + 2 < bytes.size() ? static_cast<char16_t>(kAlphabet[v & 63]) : u'=';
        if (out.size() % 77 == 76) {
            out += u"\r\n"; // replies wrap their Base64 text
        }
    }
    return out;
}

// Makes a track with one artist, whose number is derived from the track's so that different tracks
// get different artists. A tagTime of 0 means the tag time is left unset, not set to zero.
VlxTrack makeTrack(uint32_t trackId, const char16_t* title, uint64_t tagTime = 0) {
    VlxTrack track;
    track.SetTrackId(trackId);
    track.SetStringProperty(VlxTrack::PropTitle, Text(title));
    track.AddArtist(trackId * 10).name = u"Artist";
    if (tagTime != 0) {
        track.SetTagTime(tagTime);
    }
    return track;
}

// Makes an add-on that has taken no count of its own: iconSet should be an identifier from
// addIconSet, whose call already counted one user, and this add-on becomes that user. The caption
// is deliberately present but empty, so a test can check that empty text does not come back as a
// missing value.
VlxAddOn makeAddOn(uint32_t addOnId, const char16_t* provider, uint32_t iconSet = 0) {
    VlxAddOn addOn;
    addOn.addOnId = addOnId;
    addOn.providerName = provider;
    addOn.typeId = 1;
    addOn.typeName = u"buy";
    addOn.caption = u"";
    addOn.url = u"http://localhost/buy";
    addOn.iconSet = iconSet;
    return addOn;
}

// Gives each test its own volume, storage manager and data layer. The helpers below either bypass
// the data layer (count) or go through it (addIconSet).
class AppData : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs on a volume that
    // was not set up.
    void SetUp() override { ASSERT_EQ(data.Initialise(), hr::Ok); }

    // Counts records through a store of its own, closed again on return, so the answer comes from
    // the volume and not from a cache of the data layer. A store that cannot be opened gives 9999,
    // a number no test expects, so the comparison fails visibly.
    uint32_t count(const char16_t* database) {
        std::unique_ptr<VlxStorageMgr::RecordStore> store;
        if (storage
                .OpenStore(database, 0, PropertyType::Unknown, &store,
                           VlxStorageMgr::ReadMode::Plain, SortDirection::Ascending)
                .failed()) {
            return 9999;
        }
        return store->GetRecordCount();
    }
    // Every call counts as one more user of the set, also when an equal one is already stored and
    // its identifier is returned. A test that calls this twice for the same provider and version
    // therefore starts from a count of 2. The plain icon is red and the focus icon blue, so a
    // mix-up of the two shows.
    uint32_t addIconSet(const char16_t* provider, uint32_t version, bool withIcons = true) {
        VlxIconSet icons;
        icons.refCount = 1;
        icons.providerName = provider;
        icons.version = version;
        if (withIcons) {
            icons.plainData = base64(solidPng(4, 4, 255, 0, 0));
            icons.focusData = base64(solidPng(4, 4, 0, 0, 255));
        }
        // Has to start at 0, as AddIconSet requires of its caller.
        uint32_t id = 0;
        EXPECT_EQ(data.AddIconSet(icons, &id), hr::Ok);
        EXPECT_NE(id, 0u);
        return id;
    }

    // The order of these three members matters: they are built from top to bottom and destroyed in
    // reverse. The data layer keeps a reference to the storage manager, so it has to go first, and
    // the temporary home outlives both.
    TempDataHome home;
    VlxStorageMgrImpl storage;
    VlxAppData data{storage};
};

TEST_F(AppData, InitialiseMakesTheSixDatabasesOnAFreshVolume) {
    for (const char16_t* name : kAllDatabases) {
        EXPECT_TRUE(storage.DatabaseExists(name)) << text::toUtf8(name);
        EXPECT_EQ(count(name), 0u);
    }
    EXPECT_EQ(data.myTagCount(), 0u);
    // Running it again changes nothing and counts the tags.
    VlxTrack track = makeTrack(1, u"One");
    uint32_t id = 0;
    ASSERT_EQ(data.AddMyTag(track, &id), hr::Ok);
    EXPECT_EQ(data.myTagCount(), 1u);
    // A second data layer on the same storage has added nothing itself, so the 1 it reports can
    // only have been counted from the volume by Initialise.
    VlxAppData again(storage);
    EXPECT_EQ(again.Initialise(), hr::Ok);
    EXPECT_EQ(again.myTagCount(), 1u);
}

TEST_F(AppData, AnOlderMyTagsIsUpgradedAndKeepsItsRecords) {
    // SetUp has already made MyTags with the current properties, so it is removed before the
    // shorter one can take its place.
    ASSERT_EQ(storage.DeleteDatabase(VlxAppData::MyTags), hr::Ok);
    VlxTrack current;
    const VlxStorageMgr::RecordSpec& full = current.GetRecordSpec();
    VlxStorageMgr::RecordSpec older; // the same, before property 15 existed
    for (uint32_t i = 0; i < full.count(); ++i) {
        if (full.id(i) != VlxTrack::PropSubGenre) {
            ASSERT_TRUE(older.AddProperty(full.id(i), full.type(i), full.notNull(i)));
        }
    }
    ASSERT_EQ(older.count(), 14u);
    const uint32_t sorts[] = {1, 5, 4, 2};
    ASSERT_EQ(storage.CreateDatabase(VlxAppData::MyTags, older, sorts), hr::Ok);
    VlxTrack old = makeTrack(42, u"Old Song");
    old.SetStringProperty(VlxTrack::PropGenre, Text(u"Rock"));
    // The store writes by the 14 properties its database declares, so this value has nowhere to
    // go. After the upgrade the property must read as missing, not as this text.
    old.SetStringProperty(VlxTrack::PropSubGenre, Text(u"never stored"));
    uint32_t id = 0;
    {
        // The inner block closes this store before the upgrade, which has to rebuild the database
        // underneath it.
        std::unique_ptr<VlxStorageMgr::RecordStore> store;
        ASSERT_EQ(storage.OpenStore(VlxAppData::MyTags, 0, PropertyType::Unknown, &store,
                                    VlxStorageMgr::ReadMode::Plain, SortDirection::Ascending),
                  hr::Ok);
        ASSERT_EQ(store->spec()->count(), 14u);
        ASSERT_EQ(store->AddRecord(&old, &id), hr::Ok);
    }

    VlxAppData upgraded(storage);
    ASSERT_EQ(upgraded.Initialise(), hr::Ok);
    EXPECT_EQ(upgraded.myTagCount(), 1u);
    VlxAppData::RecordStore* tags = upgraded.OpenMyTags(1, SortDirection::Descending);
    ASSERT_NE(tags, nullptr);
    ASSERT_NE(tags->spec(), nullptr);
    ASSERT_EQ(tags->spec()->count(), 15u);
    // Positions count from 0, so index 14 is the fifteenth property: the added one comes after
    // those that were there.
    EXPECT_EQ(tags->spec()->id(14), static_cast<uint32_t>(VlxTrack::PropSubGenre));
    EXPECT_EQ(tags->spec()->type(14), PropertyType::String);
    VlxTrack back;
    // An identifier of 0 asks ReadRecord for the next record in the store's order and receives
    // that record's identifier. A nonzero one, as further down, names the record to read. Getting
    // the old identifier back here shows that the upgrade did not renumber the tags.
    uint32_t readId = 0;
    ASSERT_EQ(tags->ReadRecord(&readId, &back), hr::Ok);
    EXPECT_EQ(readId, id);
    EXPECT_EQ(back.trackId(), 42u);
    EXPECT_EQ(back.title(), OptText(u"Old Song"));
    EXPECT_EQ(back.genre(), OptText(u"Rock"));
    EXPECT_FALSE(back.subGenre().has_value());
    EXPECT_EQ(back.GetArtistsText(), OptText(u"Artist"));
    // New tags carry the new property.
    VlxTrack fresh = makeTrack(43, u"New");
    fresh.SetStringProperty(VlxTrack::PropSubGenre, Text(u"Grunge"));
    ASSERT_EQ(upgraded.AddMyTag(fresh, &id), hr::Ok);
    readId = id;
    ASSERT_EQ(tags->ReadRecord(&readId, &back), hr::Ok);
    EXPECT_EQ(back.subGenre(), OptText(u"Grunge"));
}

TEST_F(AppData, MyTagsListNewestFirst) {
    std::vector<uint32_t> ids;
    for (uint32_t n = 0; n < 5; ++n) {
        // The times are 10,000,000 units apart and rise with n, so no two tags tie and the order
        // by tag time is fully determined.
        VlxTrack track = makeTrack(n + 1, u"T", 0x01DA000000000000ull + n * 10'000'000ull);
        uint32_t id = 0;
        ASSERT_EQ(data.AddMyTag(track, &id), hr::Ok);
        ids.push_back(id);
    }
    EXPECT_EQ(data.myTagCount(), 5u);
    VlxAppData::RecordStore* tags =
        data.OpenMyTags(VlxTrack::PropTagTime, SortDirection::Descending);
    ASSERT_NE(tags, nullptr);
    std::vector<uint32_t> seen;
    VlxTrack track;
    // Setting id back to 0 after each pass is what moves the loop on; left at the identifier just
    // read, it would ask for that same record again. The loop ends at the first read that is not
    // hr::Ok, which is the end of the list.
    for (uint32_t id = 0; tags->ReadRecord(&id, &track) == hr::Ok; id = 0) {
        seen.push_back(id);
        // The record is already counted in seen here, so the first pass expects 5 - 1 + 1 = 5 and
        // the fifth 5 - 5 + 1 = 1.
        EXPECT_EQ(track.trackId(), 5 - seen.size() + 1);
    }
    EXPECT_EQ(seen, std::vector<uint32_t>(ids.rbegin(), ids.rend()));
    data.CloseMyTags();
    EXPECT_EQ(data.OpenMyTags(99, SortDirection::Ascending), nullptr); // no such property
}

TEST_F(AppData, SimilarTracksAreListedAndEmptiedWithTheirImages) {
    for (uint32_t n = 1; n <= 3; ++n) {
        VlxTrack track = makeTrack(n, u"Similar", 0x01DA000000000000ull + n);
        VlxArtImage thumbnail;
        thumbnail.data = base64(solidPng(2, 2, 9, 9, 9));
        uint32_t imageId = 0;
        // Each track gets an image record of its own; images are not shared as icon sets are, so
        // three equal thumbnails make three records.
        ASSERT_EQ(data.AddArtImage(thumbnail, &imageId), hr::Ok);
        track.SetThumbnailImage(imageId);
        uint32_t id = 0;
        ASSERT_EQ(data.AddTryTheseTrack(track, &id), hr::Ok);
    }
    VlxAppData::RecordStore* list = data.OpenTryTheseTracks();
    ASSERT_NE(list, nullptr);
    std::vector<uint32_t> order;
    VlxTrack track;
    for (uint32_t id = 0; list->ReadRecord(&id, &track) == hr::Ok; id = 0) {
        order.push_back(track.trackId());
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(count(VlxAppData::ArtImages), 3u);
    // Emptying closes the cache it used and makes the database again.
    ASSERT_EQ(data.DeleteAllTryTheseTracks(), hr::Ok);
    EXPECT_TRUE(storage.DatabaseExists(VlxAppData::TryTheseTracks));
    EXPECT_EQ(count(VlxAppData::TryTheseTracks), 0u);
    EXPECT_EQ(count(VlxAppData::ArtImages), 0u);
    ASSERT_NE(data.OpenTryTheseTracks(), nullptr);
    data.CloseTryTheseTracks();
}

TEST_F(AppData, EachThreadHasCachesOfItsOwn) {
    VlxTrack track = makeTrack(1, u"One");
    uint32_t id = 0;
    ASSERT_EQ(data.AddMyTag(track, &id), hr::Ok);
    VlxAppData::RecordStore* mine = data.OpenMyTags(1, SortDirection::Descending);
    ASSERT_NE(mine, nullptr);
    bool workerGotItsOwn = false;
    std::thread worker([&] {
        // Closing on another thread leaves this thread's cache alone.
        data.CloseMyTags();
        VlxAppData::RecordStore* theirs = data.OpenMyTags(1, SortDirection::Ascending);
        workerGotItsOwn = theirs != nullptr && theirs != mine;
        VlxTrack more = makeTrack(2, u"Two");
        uint32_t added = 0;
        EXPECT_EQ(data.AddMyTag(more, &added), hr::Ok);
        data.CloseMyTags();
    });
    // The worker writes workerGotItsOwn, a plain bool, so it may be read only after the join.
    worker.join();
    EXPECT_TRUE(workerGotItsOwn);
    EXPECT_TRUE(mine->isOpen());
    VlxTrack read;
    uint32_t readId = 0;
    // This store was opened before the worker stored its tag, yet its first read must return that
    // tag: an open cache follows the volume and is not a snapshot.
    ASSERT_EQ(mine->ReadRecord(&readId, &read), hr::Ok);
    EXPECT_EQ(read.trackId(), 2u); // the newest first, added by the worker
    EXPECT_EQ(data.myTagCount(), 2u);
}

TEST_F(AppData, ArtImagesKeepTheirBytesAndRefuseBadInput) {
    const std::vector<uint8_t> png = solidPng(6, 5, 10, 20, 30);
    VlxArtImage image;
    image.data = base64(png);
    uint32_t id = 0;
    ASSERT_EQ(data.AddArtImage(image, &id), hr::Ok);
    ASSERT_NE(id, 0u);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(data.LoadArtImage(id, &bytes), hr::Ok);
    EXPECT_EQ(bytes, png);
    EXPECT_EQ(data.LoadArtImage(id, nullptr), hr::InvalidArg);

    VlxArtImage empty;
    // Missing data and empty text are both refused as a bad argument, while text that is present
    // but cannot be decoded is bad data. The count below shows that none of the three left a
    // record behind.
    EXPECT_EQ(data.AddArtImage(empty, &id), hr::InvalidArg);
    empty.data = u"";
    EXPECT_EQ(data.AddArtImage(empty, &id), hr::InvalidArg);
    empty.data = u"not*base64!";
    EXPECT_EQ(data.AddArtImage(empty, &id), hr::InvalidData);
    EXPECT_EQ(count(VlxAppData::ArtImages), 1u);

    // Bytes that are no image are stored and handed out as received: whoever
    // shows them finds out.
    const std::vector<uint8_t> junkBytes = {1, 2, 3, 4, 5, 6};
    VlxArtImage junk;
    junk.data = base64(junkBytes);
    uint32_t junkId = 0;
    ASSERT_EQ(data.AddArtImage(junk, &junkId), hr::Ok);
    ASSERT_EQ(data.LoadArtImage(junkId, &bytes), hr::Ok);
    EXPECT_EQ(bytes, junkBytes);
    // A failed load must also empty the caller's vector, which still holds the junk bytes at this
    // point, so that old bytes cannot be taken for the image asked for.
    EXPECT_EQ(data.LoadArtImage(9999, &bytes), hr::NotFound);
    EXPECT_TRUE(bytes.empty());

    // A record without bytes loads as nothing.
    std::unique_ptr<VlxStorageMgr::RecordStore> store;
    // AddArtImage refuses an image without data, so a record without bytes can only be made by
    // writing to the store directly.
    ASSERT_EQ(storage.OpenStore(VlxAppData::ArtImages, 0, PropertyType::Unknown, &store,
                                VlxStorageMgr::ReadMode::Plain, SortDirection::Ascending),
              hr::Ok);
    VlxArtImage bare;
    uint32_t bareId = 0;
    ASSERT_EQ(store->AddRecord(&bare, &bareId), hr::Ok);
    store.reset();
    // Filled beforehand so that the empty result proves LoadArtImage cleared the vector, rather
    // than finding it empty already.
    bytes = png;
    ASSERT_EQ(data.LoadArtImage(bareId, &bytes), hr::Ok);
    EXPECT_TRUE(bytes.empty());
    ASSERT_EQ(data.DeleteArtImage(id), hr::Ok);
    EXPECT_EQ(data.LoadArtImage(id, &bytes), hr::NotFound);
}

TEST_F(AppData, IconSetsAreSharedByProviderAndVersion) {
    const uint32_t first = addIconSet(u"Shop", 3);
    const uint32_t same = addIconSet(u"Shop", 3);
    const uint32_t newer = addIconSet(u"Shop", 4);
    const uint32_t other = addIconSet(u"Other", 3);
    EXPECT_EQ(same, first);
    EXPECT_NE(newer, first);
    EXPECT_NE(other, first);
    // The two calls for Shop 3 share one record with two users. Shop 4 differs in version and
    // Other 3 in provider, so each has a record of its own, three in all.
    EXPECT_EQ(data.GetIconSetRefCount(first), 2u);
    EXPECT_EQ(data.GetIconSetRefCount(newer), 1u);
    EXPECT_EQ(count(VlxAppData::IconSets), 3u);

    VlxIconSet loaded;
    ASSERT_EQ(data.LoadIconSetImages(first, loaded, VlxAppData::Icons::Both), hr::Ok);
    EXPECT_EQ(loaded.plainImage, solidPng(4, 4, 255, 0, 0));
    EXPECT_EQ(loaded.focusImage, solidPng(4, 4, 0, 0, 255));

    // Icons given as addresses have no bytes until they are downloaded.
    VlxIconSet byAddress;
    byAddress.refCount = 1;
    byAddress.providerName = u"Remote";
    // With this encoding the data fields hold addresses instead of Base64 text, so AddIconSet must
    // accept them without decoding them.
    byAddress.encoding = u"URL";
    byAddress.plainUrl = byAddress.plainData = u"http://localhost/plain.png";
    byAddress.focusUrl = byAddress.focusData = u"http://localhost/focus.png";
    uint32_t remote = 0;
    ASSERT_EQ(data.AddIconSet(byAddress, &remote), hr::Ok);
    VlxIconSet remoteIcons;
    ASSERT_EQ(data.LoadIconSetImages(remote, remoteIcons, VlxAppData::Icons::Both), hr::Ok);
    EXPECT_TRUE(remoteIcons.plainImage.empty());
    EXPECT_TRUE(remoteIcons.focusImage.empty());
    const auto plain = solidPng(2, 2, 0, 255, 0);
    // A call that gives neither icon has nothing to write and is refused; giving just one is
    // allowed and leaves the other as it was.
    EXPECT_EQ(data.WriteIconSetImages(remote, nullptr, 0, nullptr, 0), hr::InvalidArg);
    ASSERT_EQ(data.WriteIconSetImages(remote, plain.data(), static_cast<uint32_t>(plain.size()),
                                      nullptr, 0),
              hr::Ok);
    ASSERT_EQ(data.LoadIconSetImages(remote, remoteIcons, VlxAppData::Icons::Both), hr::Ok);
    EXPECT_EQ(remoteIcons.plainImage, plain);
    EXPECT_TRUE(remoteIcons.focusImage.empty());

    // Through the cache the track details screen keeps, ordered by provider.
    ASSERT_NE(data.OpenIconSets(VlxIconSet::PropProviderName, SortDirection::Ascending), nullptr);
    VlxIconSet cached;
    // Only the focus icon is asked for, so the plain slot of this fresh object stays empty
    // although the record has a plain icon. Sets are still found by identifier while the open
    // cache is ordered by provider.
    ASSERT_EQ(data.LoadIconSetImages(newer, cached, VlxAppData::Icons::Focus), hr::Ok);
    EXPECT_TRUE(cached.plainImage.empty());
    EXPECT_EQ(cached.focusImage, solidPng(4, 4, 0, 0, 255));
    EXPECT_EQ(data.GetIconSetRefCount(first), 2u);
    data.CloseIconSets();

    // Returns the count being replaced, the 2 from the two Shop 3 calls, and not the new one.
    EXPECT_EQ(data.SetIconSetRefCount(first, 7), 2u);
    EXPECT_EQ(data.GetIconSetRefCount(first), 7u);
    EXPECT_EQ(data.GetIconSetRefCount(9999), 0u);

    VlxIconSet broken;
    broken.providerName = u"Broken";
    broken.plainData = u"%%%";
    uint32_t brokenId = 0;
    EXPECT_EQ(data.AddIconSet(broken, &brokenId), hr::InvalidData);
    // Shop 3, Shop 4, Other 3 and Remote make four; the set that could not be decoded was not
    // stored.
    EXPECT_EQ(count(VlxAppData::IconSets), 4u);
}

TEST_F(AppData, AddOnSetsAreCountedAcrossTrackListsAndReleaseTheirIcons) {
    const uint32_t shopIcons = addIconSet(u"Shop", 1);
    const uint32_t lyricsIcons = addIconSet(u"Lyrics", 1);
    // A tag of track 100 with two add-ons.
    VlxTrack tag = makeTrack(100, u"Tagged");
    VlxArtImage cover;
    cover.data = base64(solidPng(3, 3, 1, 2, 3));
    uint32_t coverId = 0;
    ASSERT_EQ(data.AddArtImage(cover, &coverId), hr::Ok);
    tag.SetCoverArtImage(coverId);
    uint32_t tagId = 0;
    ASSERT_EQ(data.AddMyTag(tag, &tagId), hr::Ok);
    std::vector<VlxAddOn> reply = {makeAddOn(1, u"Shop", shopIcons),
                                   makeAddOn(2, u"Lyrics", lyricsIcons)};
    // No add-ons existed for track 100, so the new set starts with one user, the tag.
    ASSERT_EQ(data.ReplaceAddOns(100, reply), hr::Ok);
    EXPECT_TRUE(data.HasAddOns(100));
    EXPECT_FALSE(data.HasAddOns(101));
    EXPECT_EQ(data.GetAddOnRefCount(100), 1u);

    // The same track in the chart, whose reply brings the icon sets again.
    VlxTrack charted = makeTrack(100, u"Tagged");
    uint32_t chartId = 0;
    ASSERT_EQ(data.AddChartTrack(charted, &chartId), hr::Ok);
    // The reply takes its icon sets before the old add-ons let go of theirs. Shop therefore goes
    // from 1 to 2 here and back to 1 inside ReplaceAddOns. In the opposite order the count would
    // reach 0, the icon set would be deleted, and the identifier in the new add-on would point at
    // nothing.
    std::vector<VlxAddOn> chartReply = {makeAddOn(1, u"Shop", addIconSet(u"Shop", 1)),
                                        makeAddOn(2, u"Lyrics", addIconSet(u"Lyrics", 1))};
    // The old set had one user, the tag, and the chart track adds one, so the replacement carries
    // 1 + 1 = 2 in each of its add-ons.
    ASSERT_EQ(data.ReplaceAddOns(100, chartReply), hr::Ok);
    EXPECT_EQ(data.GetAddOnRefCount(100), 2u);
    // The old set released its icons and the new one took them again.
    EXPECT_EQ(data.GetIconSetRefCount(shopIcons), 1u);
    std::vector<std::unique_ptr<VlxAddOn>> addOns;
    ASSERT_EQ(data.GetAddOns(100, &addOns), hr::Ok);
    ASSERT_EQ(addOns.size(), 2u);
    EXPECT_EQ(addOns[0]->addOnId, 1u);
    EXPECT_EQ(addOns[1]->addOnId, 2u);
    EXPECT_EQ(addOns[0]->refCount, 2u);
    EXPECT_EQ(addOns[1]->caption, OptText(u""));
    EXPECT_EQ(data.GetAddOns(100, nullptr), hr::InvalidArg);

    // Deleting the tag takes its image and leaves the add-ons to the chart.
    ASSERT_EQ(data.DeleteMyTag(tagId), hr::Ok);
    EXPECT_EQ(count(VlxAppData::MyTags), 0u);
    EXPECT_EQ(count(VlxAppData::ArtImages), 0u);
    EXPECT_EQ(data.GetAddOnRefCount(100), 1u);
    EXPECT_EQ(count(VlxAppData::AddOns), 2u);

    // Emptying the chart deletes them and their icon sets.
    ASSERT_EQ(data.DeleteAllChartTracks(), hr::Ok);
    EXPECT_TRUE(storage.DatabaseExists(VlxAppData::ChartTracks));
    EXPECT_EQ(count(VlxAppData::ChartTracks), 0u);
    EXPECT_FALSE(data.HasAddOns(100));
    EXPECT_EQ(count(VlxAppData::AddOns), 0u);
    EXPECT_EQ(count(VlxAppData::IconSets), 0u);

    // A tag whose record is already gone deletes nothing and succeeds.
    EXPECT_EQ(data.DeleteMyTag(tagId), hr::Ok);
    EXPECT_EQ(data.DeleteMyTag(0), hr::Ok);
}

TEST_F(AppData, ATrackNoListKeptGivesBackItsImagesAndAddOnUse) {
    const uint32_t icons = addIconSet(u"Shop", 1);
    VlxTrack kept = makeTrack(200, u"Kept");
    uint32_t keptId = 0;
    ASSERT_EQ(data.AddChartTrack(kept, &keptId), hr::Ok);
    std::vector<VlxAddOn> reply = {makeAddOn(1, u"Shop", icons)};
    ASSERT_EQ(data.ReplaceAddOns(200, reply), hr::Ok);
    // A tag of the same track stored its images and a second use of the
    // add-ons, but its own record never made it into My Tags.
    VlxTrack orphan = makeTrack(200, u"Kept");
    for (int n = 0; n < 2; ++n) {
        VlxArtImage image;
        image.data = base64(solidPng(2, 2, 4, 5, 6));
        uint32_t imageId = 0;
        ASSERT_EQ(data.AddArtImage(image, &imageId), hr::Ok);
        n == 0 ? orphan.SetCoverArtImage(imageId) : orphan.SetThumbnailImage(imageId);
    }
    // The same exchange as between a tag and the chart: the icon set rises to 2 and returns to 1
    // when the old add-on is replaced, while the add-on set's count goes from 1 to 2.
    std::vector<VlxAddOn> again = {makeAddOn(1, u"Shop", addIconSet(u"Shop", 1))};
    ASSERT_EQ(data.ReplaceAddOns(200, again), hr::Ok);
    ASSERT_EQ(data.GetAddOnRefCount(200), 2u);
    ASSERT_EQ(count(VlxAppData::ArtImages), 2u);

    // Works from the track object alone, since there is no record to look up: the two image
    // identifiers set above and the track identifier are all it needs.
    ASSERT_EQ(data.ReleaseTrack(orphan), hr::Ok);
    EXPECT_EQ(count(VlxAppData::ArtImages), 0u);
    EXPECT_EQ(data.GetAddOnRefCount(200), 1u); // the chart's use stays
    EXPECT_EQ(count(VlxAppData::IconSets), 1u);
    // The last user gives back the add-ons and their icons too.
    ASSERT_EQ(data.ReleaseTrack(kept), hr::Ok);
    EXPECT_FALSE(data.HasAddOns(200));
    EXPECT_EQ(count(VlxAppData::IconSets), 0u);
}

TEST_F(AppData, DeleteAllStopsAtAMissingDatabaseAndStartsOver) {
    VlxTrack tag = makeTrack(5, u"Kept?");
    uint32_t id = 0;
    ASSERT_EQ(data.AddMyTag(tag, &id), hr::Ok);
    ASSERT_EQ(data.AddChartTrack(tag, &id), hr::Ok);
    std::vector<VlxAddOn> reply = {makeAddOn(1, u"Shop", addIconSet(u"Shop", 1))};
    ASSERT_EQ(data.ReplaceAddOns(5, reply), hr::Ok);
    // Leaves a cache open on purpose, so that DeleteAll has to cope with a store in use on a
    // database it removes.
    ASSERT_NE(data.OpenMyTags(1, SortDirection::Descending), nullptr);
    ASSERT_EQ(storage.DeleteDatabase(VlxAppData::ArtImages), hr::Ok);

    // The counts below follow from the order of deletion: MyTags is emptied before the missing
    // ArtImages stops the work, and the other three still hold their record. All six databases
    // exist again even though the call reports a failure, which is why the second call can
    // succeed.
    EXPECT_EQ(data.DeleteAll(), hr::FileNotFound);
    for (const char16_t* name : kAllDatabases) {
        EXPECT_TRUE(storage.DatabaseExists(name)) << text::toUtf8(name);
    }
    EXPECT_EQ(count(VlxAppData::MyTags), 0u);
    EXPECT_EQ(count(VlxAppData::ArtImages), 0u);
    EXPECT_EQ(count(VlxAppData::AddOns), 1u);
    EXPECT_EQ(count(VlxAppData::IconSets), 1u);
    EXPECT_EQ(count(VlxAppData::ChartTracks), 1u);
    EXPECT_EQ(data.myTagCount(), 0u);

    EXPECT_EQ(data.DeleteAll(), hr::Ok);
    for (const char16_t* name : kAllDatabases) {
        EXPECT_EQ(count(name), 0u) << text::toUtf8(name);
    }
}

TEST_F(AppData, SeveralOperationsMadeOneChangeAreStoredTogetherOrNotAtAll) {
    struct Case {
        const char* what;
        bool commit;
        uint32_t records; // in each of the five databases afterwards
    };
    const Case cases[] = {{"committed", true, 1}, {"ended without a commit", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both rounds use the same volume, so each starts by clearing what the other left.
        ASSERT_EQ(data.DeleteAll(), hr::Ok);
        ASSERT_EQ(data.myTagCount(), 0u);
        {
            // The enclosing block decides the outcome: a change not committed by its closing brace
            // is undone by the destructor.
            VlxAppData::Change change(data);
            ASSERT_EQ(change.result(), hr::Ok);
            VlxArtImage cover;
            cover.data = base64(solidPng(2, 2, 9, 9, 9));
            uint32_t coverId = 0;
            ASSERT_EQ(data.AddArtImage(cover, &coverId), hr::Ok);
            // A refused operation does not spoil the change around it.
            VlxArtImage broken;
            broken.data = Text(u"****");
            uint32_t brokenId = 0;
            // The refused operation is a change nested in the outer one, and only that inner part
            // is given up; the cover stored just before must still be there after the commit.
            EXPECT_EQ(data.AddArtImage(broken, &brokenId), hr::InvalidData);
            std::vector<VlxAddOn> reply = {makeAddOn(1, u"Shop", addIconSet(u"Shop", 1))};
            ASSERT_EQ(data.ReplaceAddOns(40, reply), hr::Ok);
            VlxTrack tag = makeTrack(40, u"Together");
            tag.SetCoverArtImage(coverId);
            uint32_t tagId = 0;
            ASSERT_EQ(data.AddMyTag(tag, &tagId), hr::Ok);
            // The tag count already includes the uncommitted tag. In the round without a commit it
            // has to fall back to 0 once the change is undone, which is checked after the block.
            EXPECT_EQ(data.myTagCount(), 1u);
            // The list screen's thread sees nothing of it before the commit.
            uint32_t seenByOtherThread = 9999;
            // The thread is joined while the change is still open, so a read that waited for the
            // change would hang the test here.
            std::thread([&] { seenByOtherThread = count(VlxAppData::MyTags); }).join();
            EXPECT_EQ(seenByOtherThread, 0u);
            if (c.commit) {
                ASSERT_EQ(change.Commit(), hr::Ok);
                EXPECT_EQ(change.Commit(), hr::Fail);
            }
        }
        // These are the four databases the change writes to, each with exactly one record, so a
        // single expected number serves for all of them.
        for (const char16_t* name : {VlxAppData::MyTags, VlxAppData::ArtImages, VlxAppData::AddOns,
                                     VlxAppData::IconSets}) {
            EXPECT_EQ(count(name), c.records) << text::toUtf8(name);
        }
        EXPECT_EQ(data.myTagCount(), c.records);
        // One use after the commit, and 0 when the track has no add-ons, so the same number fits
        // here too.
        EXPECT_EQ(data.GetAddOnRefCount(40), c.records);
    }
}

TEST_F(AppData, AChangeOnOneThreadHoldsUpTheOthersChangeNotItsReads) {
    VlxTrack first = makeTrack(1, u"First");
    uint32_t firstId = 0;
    ASSERT_EQ(data.AddMyTag(first, &firstId), hr::Ok);
    // Held by pointer so that the change can be ended at a chosen point while the screen thread is
    // still running.
    auto change = std::make_unique<VlxAppData::Change>(data);
    ASSERT_EQ(change->result(), hr::Ok);
    VlxTrack second = makeTrack(2, u"Second");
    uint32_t secondId = 0;
    // Runs inside the open change, since it is on the same thread; the lock is recursive, so the
    // operation does not wait for its own caller.
    ASSERT_EQ(data.AddMyTag(second, &secondId), hr::Ok);

    // Atomic because this thread reads it while the screen thread may be writing it. The two
    // results are plain values and are read only after the join.
    std::atomic<bool> deleted{false};
    HResult readResult = hr::Fail;
    HResult deleteResult = hr::Fail;
    std::thread screen([&] {
        // Reads go on at once and see the committed tag only.
        VlxAppData::RecordStore* list = data.OpenMyTags(1, SortDirection::Descending);
        VlxTrack track;
        uint32_t id = 0;
        readResult = list == nullptr ? HResult(hr::Fail) : list->ReadRecord(&id, &track);
        // The list is read newest first, so if the uncommitted second tag were visible it would be
        // the one returned here.
        if (readResult.succeeded() && track.trackId() != 1) {
            readResult = hr::Unexpected;
        }
        data.CloseMyTags();
        // A delete waits for the other change to end.
        deleteResult = data.DeleteMyTag(firstId);
        deleted = true;
    });
    // Gives the screen thread time to reach its delete. On a slow machine it may not get that far,
    // but then deleted is still false, so the delay can weaken the check but not make it fail
    // wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(deleted.load());
    ASSERT_EQ(change->Commit(), hr::Ok);
    // The change has to end before the join, because the screen thread's delete is waiting for it
    // and joining first would hang.
    change.reset();
    screen.join();
    EXPECT_EQ(readResult, hr::Ok);
    EXPECT_EQ(deleteResult, hr::Ok);
    // Two tags were stored and the first deleted once the change had ended, so only the second is
    // left.
    EXPECT_EQ(count(VlxAppData::MyTags), 1u);
}

} // namespace
