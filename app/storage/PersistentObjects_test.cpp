/*
 * Exercises the track, art image, add-on and icon set records through the numbered property calls
 * a record store uses, and through the display texts a track derives from its fields. The tests
 * share a fixture that installs a clock with a settable time, so time stamps can be compared
 * exactly. Most expected results sit in tables, and a new track is built for each row so that
 * nothing cached from one row reaches the next. Specs are compared entry by entry, so the order of
 * properties counts as well as their types.
 */
#include "storage/VlxAddOn.h"
#include "storage/VlxArtImage.h"
#include "storage/VlxIconSet.h"
#include "storage/VlxTrack.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

namespace {

using PropertyType = VlxStorageMgr::PropertyType;
using RecordSpec = VlxStorageMgr::RecordSpec;

class FixedClock : public Clock {
public:
    uint32_t tickCount() const override { return 0; }
    uint64_t fileTimeNow() const override { return now; }
    int32_t utcOffsetSeconds(uint64_t) const override { return 0; }
    // Time stands still until a test changes this, so two stamps differ only if the test moved the
    // clock between them.
    uint64_t now = 0x01D9000000000000ull;
};

class PersistentObjects : public ::testing::Test {
protected:
    // Must run before a test builds a track, because a new track takes its tag time from the
    // current clock.
    void SetUp() override { Clock::setCurrent(&clock); }
    // The clock is a member of the fixture, so its address is withdrawn before the fixture is
    // destroyed.
    void TearDown() override { Clock::setCurrent(nullptr); }
    FixedClock clock;
};

struct Entry {
    uint32_t number;
    PropertyType type;
    bool notNull;
};

void expectSpec(const RecordSpec& spec, const std::vector<Entry>& expected) {
    // A wrong count leaves this helper at once, which keeps expected[i] below from reading past
    // the end. It returns only from the helper; the calling test goes on to its next check.
    ASSERT_EQ(spec.count(), expected.size());
    for (uint32_t i = 0; i < spec.count(); ++i) {
        EXPECT_EQ(spec.id(i), expected[i].number) << "entry " << i;
        EXPECT_EQ(spec.type(i), expected[i].type) << "entry " << i;
        EXPECT_EQ(spec.notNull(i), expected[i].notNull) << "entry " << i;
    }
}

constexpr auto U = PropertyType::ULong;
constexpr auto S = PropertyType::String;
constexpr auto F = PropertyType::FileTime;
constexpr auto B = PropertyType::Stream;

TEST_F(PersistentObjects, RecordSpecsFollowTheDeclarationOrders) {
    VlxTrack track;
    // Position matters here, not number: 15 stands between 9 and 10. In the add-on spec below, 10
    // likewise comes before 7.
    expectSpec(track.GetRecordSpec(), {{1, F, true},
                                       {2, U, true},
                                       {3, U, true},
                                       {4, S, true},
                                       {5, S, true},
                                       {6, S, false},
                                       {7, S, false},
                                       {8, S, false},
                                       {9, S, false},
                                       {15, S, false},
                                       {10, U, false},
                                       {11, U, false},
                                       {12, U, false},
                                       {13, S, false},
                                       {14, S, false}});
    VlxArtImage image;
    expectSpec(image.GetRecordSpec(), {{1, F, false}, {2, S, false}, {3, B, false}});
    VlxAddOn addOn;
    expectSpec(addOn.GetRecordSpec(), {{1, U, true},
                                       {2, U, true},
                                       {3, U, true},
                                       {4, S, true},
                                       {5, U, true},
                                       {6, S, true},
                                       {10, S, true},
                                       {7, S, false},
                                       {8, S, false},
                                       {9, U, false}});
    VlxIconSet icons;
    expectSpec(icons.GetRecordSpec(), {{1, U, true},
                                       {2, S, true},
                                       {3, U, true},
                                       {4, S, false},
                                       {5, S, false},
                                       {6, B, false},
                                       {7, S, false},
                                       {8, B, false}});
    // The track's numbers run from 1 to 15, so 16 and 0 are the nearest ones outside on either
    // side.
    EXPECT_EQ(track.GetPropertyType(16), PropertyType::Unknown);
    EXPECT_EQ(track.GetPropertyType(0), PropertyType::Unknown);
}

TEST_F(PersistentObjects, SharedSpecIsDroppedWithTheLastInstanceAndRebuilt) {
    // A copy rather than a reference, since it is compared after both tracks that shared the spec
    // are gone.
    RecordSpec before;
    {
        VlxTrack a;
        VlxTrack b(a);
        // The copy constructor has to count its new object too, because the destructor of that
        // object will take one off.
        EXPECT_EQ(VlxTrack::liveInstances(), 2u);
        EXPECT_EQ(&a.GetRecordSpec(), &b.GetRecordSpec());
        before = a.GetRecordSpec();
        // Assignment makes no new object, so the count must stay at 2.
        b = a;
        EXPECT_EQ(VlxTrack::liveInstances(), 2u);
    }
    EXPECT_EQ(VlxTrack::liveInstances(), 0u);
    VlxTrack again;
    EXPECT_EQ(VlxTrack::liveInstances(), 1u);
    // Compares contents, not addresses: a spec built again may lie elsewhere but must hold the
    // same entries in the same order.
    EXPECT_TRUE(again.GetRecordSpec() == before);
}

TEST_F(PersistentObjects, ArtistsSerialiseAndReadBack) {
    VlxTrack track;
    track.AddArtist(7).name = u"A";
    track.AddArtist(0).name = u"B";
    OptText stored;
    track.GetStringProperty(VlxTrack::PropArtists, &stored);
    // The stored form is name, tab, id, with a carriage return between artists and none at the
    // end. An id of 0 is written out, not left off.
    EXPECT_EQ(stored, OptText(u"A\t7\rB\t0"));
    EXPECT_EQ(track.GetArtistsText(), OptText(u"A / B"));

    VlxTrack back;
    back.SetStringProperty(VlxTrack::PropArtists, stored);
    ASSERT_EQ(back.artistList().size(), 2u);
    EXPECT_EQ(back.artistList()[0].name, OptText(u"A"));
    EXPECT_EQ(back.artistList()[0].artistId, 7u);
    EXPECT_EQ(back.artistList()[1].name, OptText(u"B"));
    EXPECT_EQ(back.artistList()[1].artistId, 0u);
    EXPECT_EQ(back.GetArtistsText(), OptText(u"A / B"));
}

TEST_F(PersistentObjects, ArtistTextsOfEveryShape) {
    struct Case {
        Text stored;
        std::vector<std::pair<Text, uint32_t>> expected;
    };
    // Empty entries around carriage returns are skipped, so the second row yields one artist. A
    // missing or non-numeric id becomes 0, ids above the signed 32-bit range are kept, and -1
    // wraps to 0xFFFFFFFF. Text after a second tab is ignored.
    const Case cases[] = {
        {u"Solo Name", {{u"Solo Name", 0}}},
        {u"\r\rX\t12\r\r", {{u"X", 12}}},
        {u"X\t4000000000", {{u"X", 4000000000u}}},
        {u"X\t-1", {{u"X", 0xFFFFFFFFu}}},
        {u"X\tabc", {{u"X", 0}}},
        {u"X\t5\tY", {{u"X", 5}}},
        {u"", {}},
    };
    for (const Case& c : cases) {
        VlxTrack track;
        track.SetStringProperty(VlxTrack::PropArtists, c.stored);
        ASSERT_EQ(track.artistList().size(), c.expected.size()) << text::toUtf8(c.stored);
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(track.artistList()[i].name, OptText(c.expected[i].first));
            EXPECT_EQ(track.artistList()[i].artistId, c.expected[i].second);
        }
    }
    VlxTrack empty;
    // Starts with a text so that the check proves the getter wrote none, rather than left the
    // place alone.
    OptText stored = u"x";
    empty.GetStringProperty(VlxTrack::PropArtists, &stored);
    EXPECT_FALSE(stored.has_value());
    EXPECT_FALSE(empty.GetArtistsText().has_value());
}

TEST_F(PersistentObjects, DisplayTitleJoinsTheSubtitle) {
    struct Case {
        OptText title;
        OptText subtitle;
        OptText expected;
    };
    // A subtitle already in round or square brackets is joined with a space only; others get round
    // brackets. A present but empty subtitle still counts and gives "Song ()", while a missing
    // title gives no text whatever the subtitle.
    const Case cases[] = {
        {u"Song", std::nullopt, u"Song"},
        {u"Song", u"(Live)", u"Song (Live)"},
        {u"Song", u"[Remix]", u"Song [Remix]"},
        {u"Song", u"Radio Edit", u"Song (Radio Edit)"},
        {u"Song", u"", u"Song ()"},
        {std::nullopt, u"Radio Edit", std::nullopt},
    };
    for (const Case& c : cases) {
        VlxTrack track;
        track.SetStringProperty(VlxTrack::PropTitle, c.title);
        track.SetStringProperty(VlxTrack::PropSubtitle, c.subtitle);
        EXPECT_EQ(track.GetDisplayTitle(), c.expected);
    }
    // The cached text follows a changed subtitle.
    VlxTrack track;
    track.SetStringProperty(VlxTrack::PropTitle, Text(u"Song"));
    // This read fills the cache, so the setter that follows has to invalidate it.
    EXPECT_EQ(track.GetDisplayTitle(), OptText(u"Song"));
    track.SetStringProperty(VlxTrack::PropSubtitle, Text(u"Live"));
    EXPECT_EQ(track.GetDisplayTitle(), OptText(u"Song (Live)"));
}

TEST_F(PersistentObjects, DisplayGenrePrefersAKnownSubGenre) {
    struct Case {
        OptText genre;
        OptText subGenre;
        OptText expected;
    };
    // The word "unknown" counts as no genre in any letter case, but only as the whole text, so
    // "UNKNOWNS" passes as a real sub-genre. If the sub-genre is unknown or missing, the genre is
    // used under the same test.
    const Case cases[] = {
        {u"Rock", u"unKnown", u"Rock"},           {u"Rock", u"Grunge", u"Grunge"},
        {u"UNKNOWN", u"UNKNOWN", std::nullopt},   {std::nullopt, std::nullopt, std::nullopt},
        {u"unknown", std::nullopt, std::nullopt}, {std::nullopt, u"Jazz", u"Jazz"},
        {u"Rock", u"UNKNOWNS", u"UNKNOWNS"},
    };
    for (const Case& c : cases) {
        VlxTrack track;
        track.SetStringProperty(VlxTrack::PropGenre, c.genre);
        track.SetStringProperty(VlxTrack::PropSubGenre, c.subGenre);
        EXPECT_EQ(track.GetDisplayGenre(), c.expected);
    }
}

TEST_F(PersistentObjects, ClearAndCopyRules) {
    VlxTrack track;
    EXPECT_EQ(track.tagTime(), clock.now);
    track.SetTrackId(5);
    track.SetRequestId(6);
    track.SetDetailsPending(true);
    track.SetRecordId(9);
    track.SetStringProperty(VlxTrack::PropTitle, Text(u"T"));
    track.AddArtist(3).name = u"N";
    track.dateText[0] = u'1';
    (void)track.GetArtistsText();

    VlxTrack copy(track);
    EXPECT_EQ(copy.recordId(), 9u);
    EXPECT_EQ(copy.title(), OptText(u"T"));
    EXPECT_EQ(copy.GetArtistsText(), OptText(u"N"));
    // The date text is not carried over by copying, although the source's first character was set
    // above.
    EXPECT_EQ(copy.dateText[0], u'\0');
    track.AddArtist(4).name = u"M";
    // The copy owns its own artist list, so adding to the source leaves it at one entry.
    EXPECT_EQ(copy.artistList().size(), 1u);
    // The text was read before the second artist was added, so it must be built afresh here.
    EXPECT_EQ(track.GetArtistsText(), OptText(u"N / M"));

    uint32_t pending = 0;
    track.GetULongProperty(VlxTrack::PropDetailsPending, &pending);
    EXPECT_EQ(pending, 1u);
    // The flag travels as a number: true reads out as 1, and a nonzero value such as 7 is taken as
    // true.
    track.SetULongProperty(VlxTrack::PropDetailsPending, 7);
    EXPECT_TRUE(track.detailsPending());

    // Moves the time on so that the stamp set by Clear can be told from the one set at
    // construction.
    clock.now += 100;
    track.Clear();
    EXPECT_EQ(track.tagTime(), clock.now);
    EXPECT_EQ(track.trackId(), 0u);
    EXPECT_EQ(track.recordId(), 0u);
    EXPECT_FALSE(track.detailsPending());
    EXPECT_FALSE(track.title().has_value());
    EXPECT_TRUE(track.artistList().empty());
    EXPECT_FALSE(track.GetArtistsText().has_value());

    VlxIconSet attached;
    VlxAddOn addOn;
    // Present but empty, so the check below shows that Clear leaves no text rather than an empty
    // one.
    addOn.caption = u"";
    addOn.loadedIconSet = &attached;
    addOn.Clear();
    EXPECT_FALSE(addOn.caption.has_value());
    // Clear only drops the pointer; the icon set is a local of this test and must not be deleted
    // through the add-on.
    EXPECT_EQ(addOn.loadedIconSet, nullptr);

    VlxArtImage image;
    image.data = u"AAAA";
    image.url = u"http://localhost/x";
    clock.now += 1;
    image.Clear();
    EXPECT_EQ(image.created, clock.now);
    EXPECT_FALSE(image.data.has_value());
    EXPECT_FALSE(image.url.has_value());
}

TEST_F(PersistentObjects, UnknownNumbersAndMissingOutPlacesDoNothing) {
    VlxAddOn addOn;
    addOn.SetULongProperty(11, 5);
    addOn.SetStringProperty(11, Text(u"x"));
    // The number is valid but there is no place to write to; the call must simply return.
    addOn.GetULongProperty(VlxAddOn::PropAddOnId, nullptr);
    // A marker value: it survives only if the getter writes nothing on a type mismatch.
    uint32_t value = 77;
    addOn.GetULongProperty(4, &value); // a text property asked as a number
    EXPECT_EQ(value, 77u);
    OptText textValue = u"keep";
    addOn.GetStringProperty(1, &textValue);
    EXPECT_EQ(textValue, OptText(u"keep"));

    VlxIconSet icons;
    icons.SetULongProperty(VlxIconSet::PropVersion, 3);
    icons.SetStringProperty(VlxIconSet::PropProviderName, Text(u"P"));
    icons.SetStringProperty(VlxIconSet::PropPlainImage, Text(u"not a text property"));
    OptText provider;
    icons.GetStringProperty(VlxIconSet::PropProviderName, &provider);
    // The text refused just above must not have landed in this field either.
    EXPECT_EQ(provider, OptText(u"P"));
    uint32_t version = 0;
    icons.GetULongProperty(VlxIconSet::PropVersion, &version);
    EXPECT_EQ(version, 3u);
}

} // namespace
