#pragma once
// The application's data layer: the six databases of the volume and the
// operations the rest of the program needs on them (tags, the chart, similar
// tracks, cover art, add-ons and icon sets).
//
// It hides two reference-counting schemes: tracks in different lists share
// one set of add-ons (keyed by the service's trackId, each add-on carrying
// the number of track records that use the set), and add-ons share icon sets
// (keyed by provider and version, each set carrying the number of add-ons
// pointing at it).
//
// Stores opened by the Open... operations stay open as caches until the
// matching Close... on the same thread; other operations on that thread use
// the cache of their database when there is one and otherwise open a store
// for the length of the call. The user-interface thread and a worker may use
// the data layer at the same time; each thread sees only its own caches, and
// changes to the shared add-ons and icon sets are made one at a time.

#include "storage/RecordStore.h"
#include "storage/VlxAddOn.h"
#include "storage/VlxArtImage.h"
#include "storage/VlxIconSet.h"
#include "storage/VlxTrack.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class VlxAppData {
public:
    using RecordStore = VlxStorageMgr::RecordStore;
    using SortDirection = VlxStorageMgr::SortDirection;

    enum class Icons { Plain = 1, Focus = 2, Both = 3 };

    // Several operations made one change: Commit makes it permanent; a
    // change that ends without (a failure on the way, an early return, the
    // process killed) leaves the volume as it was before it. Every operation
    // below that adds, deletes or rewrites records is one change of its own,
    // inside the caller's change when there is one, so a tagging flow can
    // store a track with its images and add-ons as one. Changes of the two
    // threads are made one after the other, and a change holds the volume's
    // write lock: it must never wait for the network or the user.
    class Change {
    public:
        explicit Change(VlxAppData& data);
        ~Change();
        Change(const Change&) = delete;
        Change& operator=(const Change&) = delete;

        // Whether the change could begin (the volume is mounted and its write
        // lock came free).
        HResult result() const { return m_begun; }
        // Commits; the flushes asked for inside are made here, once.
        // hr::Fail when the change did not begin or is committed already.
        HResult Commit();

    private:
        VlxAppData& m_data;
        std::unique_lock<std::recursive_mutex> m_lock;
        std::unique_ptr<VlxStorageMgr::Transaction> m_transaction;
        HResult m_begun;
        bool m_outermost;
    };

    explicit VlxAppData(VlxStorageMgr& storage);
    ~VlxAppData();
    // The process-wide data layer on the user's volume, made on first request.
    static VlxAppData& instance();
    VlxAppData(const VlxAppData&) = delete;
    VlxAppData& operator=(const VlxAppData&) = delete;

    // Creates the databases that are missing and upgrades the ones that
    // declare fewer or other properties than their record type has now.
    HResult Initialise();
    // Removes all stored data and starts empty.
    HResult DeleteAll();

    // Track lists. The added record's identifier goes to *recordId.
    HResult AddMyTag(VlxTrack& track, uint32_t* recordId);
    HResult AddChartTrack(VlxTrack& track, uint32_t* recordId);
    HResult AddTryTheseTrack(VlxTrack& track, uint32_t* recordId);
    // Opens "MyTags" ordered by a track property, reading with auto-increment,
    // and keeps it as the cache. Null when it cannot be opened.
    RecordStore* OpenMyTags(uint32_t sortId, SortDirection direction);
    RecordStore* OpenChartTracks();
    RecordStore* OpenTryTheseTracks();
    void CloseMyTags();
    void CloseChartTracks();
    void CloseTryTheseTracks();
    void SetMyTagCount(uint32_t count) { m_myTagCount = count; }
    uint32_t myTagCount() const { return m_myTagCount; }
    // Deletes the tag with its images, and its share of the add-ons.
    HResult DeleteMyTag(uint32_t recordId);
    // Gives back what a track took that no list ended up keeping (its record
    // could not be added): its images and its use of the add-ons, as one change.
    HResult ReleaseTrack(const VlxTrack& track);
    // Rewrites a chart or similar track (its details arrived); hr::NotFound
    // when the record is gone, as after the list was fetched again.
    HResult WriteChartTrack(uint32_t recordId, VlxTrack& track);
    HResult WriteTryTheseTrack(uint32_t recordId, VlxTrack& track);
    HResult DeleteAllChartTracks();
    HResult DeleteAllTryTheseTracks();

    // Images. AddArtImage stores image.data, Base64 text, as the image bytes.
    HResult AddArtImage(VlxArtImage& image, uint32_t* recordId);
    // The image bytes as stored (PNG or JPEG, as the service sent them; the
    // screens decode them): empty, and success, when the record has none.
    HResult LoadArtImage(uint32_t recordId, std::vector<uint8_t>* bytes);
    HResult DeleteArtImage(uint32_t recordId);
    RecordStore* OpenArtImages();
    void CloseArtImages();

    // Add-ons, looked up by the service's track identifier.
    RecordStore* OpenAddOns();
    HResult AddAddOn(VlxAddOn& addOn);
    bool HasAddOns(uint32_t trackId);
    // 0 when there is none.
    uint32_t GetAddOnRefCount(uint32_t trackId);
    // Writes count into every add-on of the track; returns the previous count.
    uint32_t SetAddOnRefCount(uint32_t trackId, uint32_t count);
    // Deletes every add-on of the track and releases their icon sets.
    HResult DeleteAddOns(uint32_t trackId);
    // Appends the track's add-ons, in record order.
    HResult GetAddOns(uint32_t trackId, std::vector<std::unique_ptr<VlxAddOn>>* list);
    void CloseAddOns();
    // Replaces the track's add-on set with the given add-ons; the set keeps
    // counting every track record that already used it, plus the new one.
    HResult ReplaceAddOns(uint32_t trackId, std::vector<VlxAddOn>& addOns);

    // Icon sets.
    RecordStore* OpenIconSets(uint32_t sortId, SortDirection direction);
    // Shares an icon set of the same provider and version (counting one more
    // user) or stores this one with its Base64 icons. The caller passes 0 in
    // *recordId.
    HResult AddIconSet(VlxIconSet& iconSet, uint32_t* recordId);
    uint32_t GetIconSetRefCount(uint32_t recordId);
    uint32_t SetIconSetRefCount(uint32_t recordId, uint32_t count);
    // Reads the stored icon bytes into iconSet.plainImage / focusImage; an
    // icon with no stored bytes leaves its slot empty.
    HResult LoadIconSetImages(uint32_t recordId, VlxIconSet& iconSet, Icons which);
    // Replaces the stored icons that are given (after downloading them).
    HResult WriteIconSetImages(uint32_t recordId, const uint8_t* plainBytes, uint32_t plainLength,
                               const uint8_t* focusBytes, uint32_t focusLength);
    HResult DeleteIconSet(uint32_t recordId);
    void CloseIconSets();

    // Database names, as the volume keeps them.
    static constexpr const char16_t* MyTags = u"MyTags";
    static constexpr const char16_t* ChartTracks = u"ChartTracks";
    static constexpr const char16_t* TryTheseTracks = u"TryTheseTracks";
    static constexpr const char16_t* ArtImages = u"ArtImages";
    static constexpr const char16_t* AddOns = u"AddOns";
    static constexpr const char16_t* IconSets = u"IconSets";

private:
    enum Database {
        MyTagsDb,
        ChartTracksDb,
        TryTheseTracksDb,
        ArtImagesDb,
        AddOnsDb,
        IconSetsDb,
        DatabaseCount
    };
    class StoreUse;

    RecordStore* openCache(Database db, uint32_t sortId, SortDirection direction);
    void closeCache(Database db);
    HResult createDatabase(Database db);
    enum class Flush { Yes, No };
    // One operation as a change of its own on one store (opened with where,
    // as a StoreUse): when the operation succeeds the store is flushed (if
    // asked) and the change committed, and committed(store) runs after a
    // commit that succeeded. The result is the first failure, or the result
    // of closing a store of its own.
    template <typename Operation, typename Committed, typename... Where>
    HResult changeOneStore(Flush flush, Operation operation, Committed committed, Where... where);
    HResult addTrack(Database db, VlxTrack& track, uint32_t* recordId);
    HResult deleteAllTracks(Database db);
    // Deletes the track's images and releases its share of the add-ons.
    HResult releaseTrack(const VlxTrack& track);
    HResult releaseIconSet(uint32_t iconSetId);
    // myTagCount from the volume, after a change that added tags was undone.
    void recountMyTags();

    VlxStorageMgr& m_storage;
    std::atomic<uint32_t> m_myTagCount{0};
    // Caches belong to the thread that opened them: an operation on another
    // thread never uses or closes them, it opens a store of its own, so the
    // list screen's store cannot be closed under it by a worker's flow.
    struct Cache {
        std::thread::id owner;
        std::unique_ptr<RecordStore> store;
    };
    RecordStore* cacheOfThisThread(Database db);
    void closeCaches(Database db, bool allThreads);

    std::mutex m_cacheMutex;
    // Held by the operations that read and rewrite shared reference counts
    // (add-on sets, icon sets) and by the deletes that release them, so that
    // a worker storing a tag's add-ons and the user deleting a tag cannot
    // interleave: a count read by one and rewritten after the other's change
    // would delete data still in use, or keep data forever.
    // Also held for the length of every Change, which is what serialises the
    // changes of the two threads. It is always taken before the volume's
    // write lock, never while waiting for it, so the two cannot deadlock;
    // readers take neither.
    std::recursive_mutex m_sharedDataMutex;
    // Under m_sharedDataMutex: how deep the open changes are nested, and
    // whether the outermost one added tags (myTagCount counts them already).
    int m_changeDepth = 0;
    bool m_myTagsAdded = false;
    std::array<std::vector<Cache>, DatabaseCount> m_caches;
};
