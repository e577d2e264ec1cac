/*
 * Keeps track lists, images, add-ons and icon sets as records in six databases, and keeps the
 * references between them in step. Record writes run inside a Change, which holds the shared lock
 * and a transaction. Changes nest, so larger operations are built from single ones: releasing a
 * track deletes its images and counts down its add-ons, and deleting add-ons counts down their
 * icon sets. StoreUse hands each operation the calling thread's cached store or opens one for it.
 * Initialise comes before other use, since it creates missing databases and extends older ones.
 */
#include "storage/VlxAppData.h"

#include "wire/Base64.h"
#include "storage/VlxStorageMgrImpl.h"

#include <span>

namespace {

using PropertyType = VlxStorageMgr::PropertyType;
using ReadMode = VlxStorageMgr::ReadMode;
using SortDirection = VlxStorageMgr::SortDirection;
using SeekMatch = VlxStorageMgr::SeekMatch;
using SeekValue = VlxStorageMgr::SeekValue;
using StreamMode = VlxStorageMgr::StreamMode;

// Images and icons move through streams in pieces of this size.
constexpr uint32_t kChunk = 1024;

// The sort orders each database keeps, in the order they are declared.
constexpr uint32_t kTrackSorts[] = {VlxTrack::PropTagTime, VlxTrack::PropArtists,
                                    VlxTrack::PropTitle, VlxTrack::PropTrackId};
constexpr uint32_t kArtImageSorts[] = {VlxArtImage::PropCreated, VlxArtImage::PropName};
// The add-on operations find a set by seeking in trackId order, so that order has to stay
// declared.
constexpr uint32_t kAddOnSorts[] = {VlxAddOn::PropTrackId, VlxAddOn::PropAddOnId};
// AddIconSet seeks in provider name order and compares the versions itself.
constexpr uint32_t kIconSetSorts[] = {VlxIconSet::PropProviderName, VlxIconSet::PropVersion};

struct DatabaseInfo {
    const char16_t* name;
    std::span<const uint32_t> sorts;
};

// Both arguments are evaluated before the call, so a later step passed as next has run even when
// an earlier one failed. Only the reported result is the first failure.
HResult firstFailure(HResult sofar, HResult next) {
    return sofar.failed() ? sofar : next;
}

// Opens the store's stream and reads all of it in pieces.
HResult readStream(VlxStorageMgr::RecordStore& store, uint32_t property,
                   std::vector<uint8_t>* bytes) {
    bytes->clear();
    if (HResult h = store.OpenStream(property, StreamMode::Read); h.failed()) {
        return h;
    }
    HResult result = hr::Ok;
    for (;;) {
        const size_t at = bytes->size();
        // Makes room for a whole piece, then cuts back to what arrived. With full reads, 2500
        // bytes come as 1024, 1024 and 452, and a fourth read of 0 ends the loop. A failed read
        // adds nothing, but the pieces before it stay in the vector, so callers clear it on
        // failure.
        bytes->resize(at + kChunk);
        uint32_t read = 0;
        result = store.ReadStream(bytes->data() + at, kChunk, &read);
        bytes->resize(at + (result.succeeded() ? read : 0));
        if (result.failed() || read == 0) {
            break;
        }
    }
    // The stream is closed after a failed read too, and a failing close is reported when the
    // reading itself went well.
    const HResult closed = store.CloseStream();
    return firstFailure(result, closed);
}

HResult writeStream(VlxStorageMgr::RecordStore& store, uint32_t property, const uint8_t* bytes,
                    size_t length) {
    if (HResult h = store.OpenStream(property, StreamMode::Write); h.failed()) {
        return h;
    }
    // The old bytes go first, as a shorter image would otherwise be followed by the tail of the
    // longer one it replaces.
    store.TruncateStream().ignore();
    HResult result = hr::Ok;
    // For 2500 bytes the pieces start at 0, 1024 and 2048 and hold 1024, 1024 and 452 bytes. A
    // length of 0 writes nothing, and the first failed write ends the loop.
    for (size_t at = 0; at < length && result.succeeded(); at += kChunk) {
        const auto n = static_cast<uint32_t>(std::min<size_t>(kChunk, length - at));
        uint32_t written = 0;
        result = store.WriteStream(bytes + at, n, &written);
    }
    // A failed commit leaves the record's stream as it was before.
    const HResult closed = store.CloseStream();
    return firstFailure(result, closed);
}

// Base64 text to bytes; false for text that is not valid Base64.
bool decodeBase64(const Text& text, std::vector<uint8_t>* bytes) {
    // The buffer starts at the upper bound for the text's length and is cut to the decoded size
    // afterwards.
    bytes->assign(DecodedSizeBound(text.size()), 0);
    const size_t n = Base64Decode(text.data(), text.size(), bytes->data(), bytes->size());
    bytes->resize(n);
    // Text that decodes to no bytes counts as invalid, and that includes an empty text.
    return n != 0;
}

// True for "url" in upper or lower case. No encoding at all gives false, so AddIconSet then treats
// the icon data as Base64.
bool isUrlEncoding(const OptText& encoding) {
    if (!encoding || encoding->size() != 3) {
        return false;
    }
    const Text& e = *encoding;
    // Setting bit 0x20 turns an upper-case ASCII letter into its lower-case form: U is 0x55 and
    // becomes 0x75, which is u.
    return (e[0] | 0x20) == u'u' && (e[1] | 0x20) == u'r' && (e[2] | 0x20) == u'l';
}

SeekValue trackKey(uint32_t trackId) {
    return SeekValue::ofULong(VlxAddOn::PropTrackId, trackId);
}

// For a change with nothing more to do once it is committed.
void nothingMore(VlxStorageMgr::RecordStore&) {}

} // namespace

// The store an operation works on: its database's cache when there is one,
// else a store of its own, closed when the operation ends.
class VlxAppData::StoreUse {
public:
    // The order and mode arguments count only when a store has to be opened. A cached store keeps
    // the order it was opened with, so an operation that seeks by value depends on the cache
    // having the matching order, as OpenAddOns provides for trackId.
    StoreUse(VlxAppData& data, Database db, uint32_t sortId, PropertyType sortType, ReadMode mode)
        : m_store(data.cacheOfThisThread(db)) {
        if (m_store == nullptr) {
            // Indexed by Database, so the names must stand in the same order as in kDatabases.
            static constexpr const char16_t* kNames[] = {
                VlxAppData::MyTags,    VlxAppData::ChartTracks, VlxAppData::TryTheseTracks,
                VlxAppData::ArtImages, VlxAppData::AddOns,      VlxAppData::IconSets};
            m_result = data.m_storage.OpenStore(kNames[db], sortId, sortType, &m_own, mode,
                                                SortDirection::Ascending);
            // Stays null when opening gave no store, which is what ok and result test for.
            m_store = m_own.get();
        }
    }
    // A store of its own regardless of the cache (for a fixed order).
    StoreUse(VlxAppData& data, const char16_t* name, uint32_t sortId, PropertyType sortType,
             ReadMode mode) {
        m_result = data.m_storage.OpenStore(name, sortId, sortType, &m_own, mode,
                                            SortDirection::Ascending);
        m_store = m_own.get();
    }
    // Covers the early returns that never reach finish. After finish there is no own store left to
    // close. A cached store is left open, because it belongs to the cache.
    ~StoreUse() {
        if (m_own) {
            m_own->Close().ignore();
        }
    }
    StoreUse(const StoreUse&) = delete;
    StoreUse& operator=(const StoreUse&) = delete;

    bool ok() const { return m_store != nullptr && m_result.succeeded(); }
    HResult result() const {
        // A missing store without an error code is still reported as a failure, so a caller that
        // returns result after ok was false never returns success.
        return m_store == nullptr && m_result.succeeded() ? HResult(hr::Fail) : m_result;
    }
    RecordStore& operator*() { return *m_store; }
    RecordStore* operator->() { return m_store; }

    // The operation's result, or the result of closing an own store when the
    // operation succeeded.
    HResult finish(HResult h) {
        // An own store is closed here rather than in the destructor so that a failing close can be
        // reported. The StoreUse cannot be used afterwards. A cached store stays open and the
        // result passes through unchanged.
        if (m_own) {
            const HResult closed = m_own->Close();
            m_own.reset();
            m_store = nullptr;
            return firstFailure(h, closed);
        }
        return h;
    }

private:
    // Points to the cached store or to the one in m_own; it owns nothing itself.
    RecordStore* m_store = nullptr;
    std::unique_ptr<RecordStore> m_own;
    HResult m_result = hr::Ok;
};

// Holds the shared lock for as long as the change lives. Operations inside a change start changes
// of their own on the same thread, so the mutex has to allow the same thread to lock it again. The
// depth tells the outermost change from the nested ones.
VlxAppData::Change::Change(VlxAppData& data)
    : m_data(data), m_lock(data.m_sharedDataMutex), m_outermost(data.m_changeDepth++ == 0) {
    if (m_outermost) {
        // Only the outermost change resets the flag. A nested one doing so would forget tags added
        // earlier in the same outer change.
        m_data.m_myTagsAdded = false;
    }
    m_begun = m_data.m_storage.BeginTransaction(&m_transaction);
}

VlxAppData::Change::~Change() {
    // Has to be read before the reset. Commit clears the pointer when it succeeds, so one that is
    // still set means the work is about to be rolled back.
    const bool undone = m_transaction != nullptr;
    // Rolls back what was not committed.
    m_transaction.reset();
    // A nested AddMyTag has already raised the count when its own part was committed. If the outer
    // change is then undone, those tags are gone again, so the count is read afresh, after the
    // rollback and still under the lock.
    if (m_outermost && undone && m_data.m_myTagsAdded) {
        m_data.recountMyTags();
    }
    --m_data.m_changeDepth;
}

// Fails when the transaction never began or was already committed. After a failed commit the
// transaction is kept, so the destructor rolls it back.
HResult VlxAppData::Change::Commit() {
    if (!m_transaction) {
        return hr::Fail;
    }
    const HResult h = m_transaction->Commit();
    if (h.succeeded()) {
        m_transaction.reset();
    }
    return h;
}

// The frame for a change to one store: begin, open, run the operation, flush if asked, commit,
// then call committed. The where arguments choose the StoreUse constructor, so a Database allows
// the cache while a name forces a store of its own. If any step up to the commit fails, nothing is
// committed and the change is rolled back on return.
template <typename Operation, typename Committed, typename... Where>
HResult VlxAppData::changeOneStore(Flush flush, Operation operation, Committed committed,
                                   Where... where) {
    Change change(*this);
    if (change.result().failed()) {
        return change.result();
    }
    // Declared after the change and therefore destroyed before it, so an own store is closed
    // before any rollback, on the early returns too.
    StoreUse store(*this, where...);
    if (!store.ok()) {
        return store.result();
    }
    HResult h = operation(*store);
    // The flush comes before the commit, so a failed flush still undoes the change.
    if (h.succeeded() && flush == Flush::Yes) {
        h = store->Flush();
    }
    if (h.succeeded()) {
        h = change.Commit();
    }
    if (h.succeeded()) {
        // Runs only once the commit has succeeded and while the store is still open, since
        // addTrack reads the record count from it. Values for the caller, such as a new record id,
        // are handed out here so that a change that was undone gives none.
        committed(*store);
    }
    // A close that fails here is reported although the change is already committed.
    return store.finish(h);
}

namespace {

// Indexed by Database. The order must match kNames in StoreUse and the specs array in Initialise,
// or records would be opened or created under another database's name or layout.
const DatabaseInfo kDatabases[] = {
    {VlxAppData::MyTags, kTrackSorts},         {VlxAppData::ChartTracks, kTrackSorts},
    {VlxAppData::TryTheseTracks, kTrackSorts}, {VlxAppData::ArtImages, kArtImageSorts},
    {VlxAppData::AddOns, kAddOnSorts},         {VlxAppData::IconSets, kIconSetSorts},
};

} // namespace

VlxAppData::VlxAppData(VlxStorageMgr& storage) : m_storage(storage) {}

VlxAppData& VlxAppData::instance() {
    static VlxAppData data(VlxStorageMgrImpl::instance());
    return data;
}

VlxAppData::~VlxAppData() {
    // Closes the stores of all threads, so no other thread may still be using one at this point.
    for (int db = 0; db < DatabaseCount; ++db) {
        closeCaches(static_cast<Database>(db), true);
    }
}

// ---- life cycle ------------------------------------------------------------------

HResult VlxAppData::createDatabase(Database db) {
    // A live instance holds each type's shared spec for the call.
    VlxTrack track;
    VlxArtImage image;
    VlxAddOn addOn;
    VlxIconSet iconSet;
    const VlxStorageMgr::RecordSpec* spec = nullptr;
    switch (db) {
    case ArtImagesDb:
        spec = &image.GetRecordSpec();
        break;
    case AddOnsDb:
        spec = &addOn.GetRecordSpec();
        break;
    case IconSetsDb:
        spec = &iconSet.GetRecordSpec();
        break;
    // The three track lists share one record layout.
    default:
        spec = &track.GetRecordSpec();
        break;
    }
    return m_storage.CreateDatabase(kDatabases[db].name, *spec, kDatabases[db].sorts);
}

HResult VlxAppData::Initialise() {
    // Taken directly rather than through a Change, so the steps here are not one transaction
    // unless the caller has one open, as DeleteAll does. In that case the lock is taken a second
    // time by the same thread.
    std::lock_guard shared(m_sharedDataMutex);
    VlxTrack track;
    VlxArtImage image;
    VlxAddOn addOn;
    VlxIconSet iconSet;
    // One entry for each Database value, in the order of kDatabases; the three track lists come
    // first and share the track's spec.
    const VlxStorageMgr::RecordSpec* specs[] = {&track.GetRecordSpec(), &track.GetRecordSpec(),
                                                &track.GetRecordSpec(), &image.GetRecordSpec(),
                                                &addOn.GetRecordSpec(), &iconSet.GetRecordSpec()};
    HResult result = hr::Ok;
    for (int i = 0; i < DatabaseCount; ++i) {
        const auto db = static_cast<Database>(i);
        const DatabaseInfo& info = kDatabases[db];
        HResult step = hr::Ok;
        if (!m_storage.DatabaseExists(info.name)) {
            step = m_storage.CreateDatabase(info.name, *specs[db], info.sorts);
            if (db == MyTagsDb) {
                m_myTagCount = 0;
            }
        } else {
            std::unique_ptr<RecordStore> store;
            if (db == MyTagsDb) {
                // My tags are opened newest first, and the same store supplies the record count
                // below. The other databases are opened only to compare their stored layout.
                step =
                    m_storage.OpenStore(info.name, VlxTrack::PropTagTime, PropertyType::FileTime,
                                        &store, ReadMode::AutoIncrement, SortDirection::Descending);
            } else {
                step = m_storage.OpenStore(info.name, 0, PropertyType::Unknown, &store,
                                           ReadMode::Plain, SortDirection::Ascending);
            }
            if (step.succeeded()) {
                if (db == MyTagsDb) {
                    m_myTagCount = store->GetRecordCount();
                }
                // Properties are only ever added, so an older database is
                // one that declares fewer of them (added ones come last).
                const bool differs =
                    store->spec() == nullptr || store->spec()->count() != specs[db]->count();
                // The store is closed before the update, so the database is not changed while this
                // store is open on it. If closing fails, the update is skipped.
                step = store->Close();
                // An older database declares fewer properties: add the new ones.
                if (step.succeeded() && differs) {
                    step = m_storage.UpdateDatabase(info.name, *specs[db], info.sorts);
                }
            }
        }
        // Every database gets its chance; the first failure is reported.
        result = firstFailure(result, step);
    }
    return result;
}

HResult VlxAppData::DeleteAll() {
    // One change: a failure (or a kill) on the way leaves the volume as it
    // was, rather than some databases gone.
    Change change(*this);
    if (change.result().failed()) {
        return change.result();
    }
    for (Database db :
         {MyTagsDb, ArtImagesDb, AddOnsDb, IconSetsDb, ChartTracksDb, TryTheseTracksDb}) {
        // The databases go away: no thread may keep a store on them.
        closeCaches(db, true);
    }
    HResult result = hr::Ok;
    for (Database db :
         {MyTagsDb, ArtImagesDb, AddOnsDb, IconSetsDb, ChartTracksDb, TryTheseTracksDb}) {
        result = m_storage.DeleteDatabase(kDatabases[db].name);
        if (result.failed()) {
            break;
        }
    }
    // Runs after a failed delete as well. Databases that are gone are created again, and those
    // that were not reached are checked as on any start.
    HResult initialised = Initialise();
    // A database that was missing stops the deletes but not the change:
    // what was deleted stays deleted and the volume is complete again.
    if (initialised.succeeded()) {
        // The commit depends on Initialise alone. A failed delete is still returned to the caller
        // even though the change was committed.
        initialised = change.Commit();
    }
    return firstFailure(result, initialised);
}

// ---- caches ------------------------------------------------------------------------

VlxAppData::RecordStore* VlxAppData::openCache(Database db, uint32_t sortId,
                                               SortDirection direction) {
    // The thread's earlier cache is closed first, so each thread has at most one cached store for
    // a database. A pointer from an earlier open call is no longer valid after this.
    closeCache(db);
    PropertyType type = PropertyType::Unknown;
    ReadMode mode = ReadMode::Plain;
    switch (db) {
    case MyTagsDb:
    case ChartTracksDb:
    case TryTheseTracksDb:
        // The store has to be told the value type of the sort property, and a temporary record
        // object can supply it.
        type = VlxTrack().GetPropertyType(sortId);
        mode = ReadMode::AutoIncrement;
        break;
    case ArtImagesDb:
        type = VlxArtImage().GetPropertyType(sortId);
        mode = ReadMode::AutoIncrement;
        break;
    case AddOnsDb:
        type = VlxAddOn().GetPropertyType(sortId);
        break;
    case IconSetsDb:
        type = VlxIconSet().GetPropertyType(sortId);
        break;
    default:
        return nullptr;
    }
    std::unique_ptr<RecordStore> store;
    if (m_storage.OpenStore(kDatabases[db].name, sortId, type, &store, mode, direction).failed()) {
        return nullptr;
    }
    // The pointer is taken before the ownership moves into the cache list. The list keeps the
    // store, so the caller must not delete it and may use it only until the cache is closed.
    RecordStore* opened = store.get();
    std::lock_guard lock(m_cacheMutex);
    m_caches[db].push_back(Cache{std::this_thread::get_id(), std::move(store)});
    return opened;
}

// Caches are kept by thread, so one thread never picks up another's store and its read position.
// Null means the operation opens its own store.
VlxAppData::RecordStore* VlxAppData::cacheOfThisThread(Database db) {
    std::lock_guard lock(m_cacheMutex);
    for (const Cache& cache : m_caches[db]) {
        if (cache.owner == std::this_thread::get_id()) {
            return cache.store.get();
        }
    }
    return nullptr;
}

void VlxAppData::closeCaches(Database db, bool allThreads) {
    // The stores are moved out under the cache lock and closed after it is released, so other
    // threads do not wait for the closing when they look up their own caches.
    std::vector<std::unique_ptr<RecordStore>> closing;
    {
        std::lock_guard lock(m_cacheMutex);
        auto& caches = m_caches[db];
        for (auto it = caches.begin(); it != caches.end();) {
            if (allThreads || it->owner == std::this_thread::get_id()) {
                closing.push_back(std::move(it->store));
                // erase returns the entry after the removed one, so the iterator advances only in
                // the other branch.
                it = caches.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& store : closing) {
        store->Close().ignore();
    }
}

void VlxAppData::closeCache(Database db) {
    closeCaches(db, false);
}

VlxAppData::RecordStore* VlxAppData::OpenMyTags(uint32_t sortId, SortDirection direction) {
    return openCache(MyTagsDb, sortId, direction);
}
VlxAppData::RecordStore* VlxAppData::OpenChartTracks() {
    return openCache(ChartTracksDb, VlxTrack::PropTagTime, SortDirection::Ascending);
}
VlxAppData::RecordStore* VlxAppData::OpenTryTheseTracks() {
    return openCache(TryTheseTracksDb, VlxTrack::PropTagTime, SortDirection::Ascending);
}
void VlxAppData::CloseMyTags() {
    closeCache(MyTagsDb);
}
void VlxAppData::CloseChartTracks() {
    closeCache(ChartTracksDb);
}
void VlxAppData::CloseTryTheseTracks() {
    closeCache(TryTheseTracksDb);
}
VlxAppData::RecordStore* VlxAppData::OpenArtImages() {
    return openCache(ArtImagesDb, 0, SortDirection::Ascending);
}
void VlxAppData::CloseArtImages() {
    closeCache(ArtImagesDb);
}
// Opened in trackId order because the operations that look up a set use this cache in place of a
// store of their own and seek by trackId in it.
VlxAppData::RecordStore* VlxAppData::OpenAddOns() {
    return openCache(AddOnsDb, VlxAddOn::PropTrackId, SortDirection::Ascending);
}
void VlxAppData::CloseAddOns() {
    closeCache(AddOnsDb);
}
VlxAppData::RecordStore* VlxAppData::OpenIconSets(uint32_t sortId, SortDirection direction) {
    return openCache(IconSetsDb, sortId, direction);
}
void VlxAppData::CloseIconSets() {
    closeCache(IconSetsDb);
}

// ---- track lists ---------------------------------------------------------------------

HResult VlxAppData::addTrack(Database db, VlxTrack& track, uint32_t* recordId) {
    // The lists differ only in the database and in the count that is kept for my tags.
    return changeOneStore(
        Flush::Yes, [&](RecordStore& store) { return store.AddRecord(&track, recordId); },
        [&](RecordStore& store) {
            if (db == MyTagsDb) {
                // The count is taken after the commit. The flag lets an enclosing change correct
                // it if that change is undone later.
                m_myTagCount = store.GetRecordCount();
                m_myTagsAdded = true;
            }
        },
        db, 0u, PropertyType::Unknown, ReadMode::AutoIncrement);
}

// Called when an outer change was undone. If no store can be opened, the count keeps its last
// value.
void VlxAppData::recountMyTags() {
    StoreUse store(*this, MyTagsDb, 0, PropertyType::Unknown, ReadMode::AutoIncrement);
    if (store.ok()) {
        m_myTagCount = store->GetRecordCount();
    }
    store.finish(hr::Ok).ignore();
}

HResult VlxAppData::AddMyTag(VlxTrack& track, uint32_t* recordId) {
    return addTrack(MyTagsDb, track, recordId);
}
HResult VlxAppData::AddChartTrack(VlxTrack& track, uint32_t* recordId) {
    return addTrack(ChartTracksDb, track, recordId);
}
HResult VlxAppData::AddTryTheseTrack(VlxTrack& track, uint32_t* recordId) {
    return addTrack(TryTheseTracksDb, track, recordId);
}

HResult VlxAppData::WriteChartTrack(uint32_t recordId, VlxTrack& track) {
    return changeOneStore(
        Flush::Yes, [&](RecordStore& store) { return store.WriteRecord(recordId, &track); },
        [](RecordStore&) {}, ChartTracksDb, 0u, PropertyType::Unknown, ReadMode::AutoIncrement);
}
HResult VlxAppData::WriteTryTheseTrack(uint32_t recordId, VlxTrack& track) {
    return changeOneStore(
        Flush::Yes, [&](RecordStore& store) { return store.WriteRecord(recordId, &track); },
        [](RecordStore&) {}, TryTheseTracksDb, 0u, PropertyType::Unknown, ReadMode::AutoIncrement);
}

// Gives up what one track record refers to: its two images, and its share in the add-on set of its
// trackId. It begins no change around the steps, so the caller decides whether a failed part
// undoes the rest.
HResult VlxAppData::releaseTrack(const VlxTrack& track) {
    HResult result = hr::Ok;
    if (track.coverArtImage() != 0) {
        result = firstFailure(result, DeleteArtImage(track.coverArtImage()));
    }
    // Runs even when the cover image could not be deleted; image id 0 means the track has none.
    if (track.thumbnailImage() != 0) {
        result = firstFailure(result, DeleteArtImage(track.thumbnailImage()));
    }
    // With a count of 3 the set stays and gets 2; with 1 this was the last track using it, so the
    // set is deleted. A count of 0 means no set was found, and nothing is done.
    const uint32_t users = GetAddOnRefCount(track.trackId());
    if (users == 1) {
        result = firstFailure(result, DeleteAddOns(track.trackId()));
    } else if (users > 1) {
        SetAddOnRefCount(track.trackId(), users - 1);
    }
    return result;
}

HResult VlxAppData::ReleaseTrack(const VlxTrack& track) {
    // Makes the release all or nothing: if any reported part fails, the return comes without a
    // commit and the parts that had succeeded are rolled back too. DeleteMyTag is more lenient and
    // goes on.
    Change change(*this);
    if (change.result().failed()) {
        return change.result();
    }
    const HResult released = releaseTrack(track);
    return released.failed() ? released : change.Commit();
}

HResult VlxAppData::DeleteMyTag(uint32_t recordId) {
    HResult result = hr::Ok;
    const HResult deleted = changeOneStore(
        Flush::Yes,
        [&](RecordStore& store) {
            VlxTrack track;
            // A copy, because ReadRecord takes the id by pointer and the original is needed again
            // for the delete.
            uint32_t id = recordId;
            // A tag whose record is gone has nothing left to release.
            if (recordId != 0 && store.ReadRecord(&id, &track).succeeded()) {
                result = releaseTrack(track);
            }
            // A part of the release that failed was undone by itself and does
            // not stop the tag's deletion; a tag that cannot be deleted keeps
            // all it had.
            return store.DeleteRecord(recordId);
        },
        nothingMore, MyTagsDb, 0u, PropertyType::Unknown, ReadMode::AutoIncrement);
    // A failed release is reported even when the tag itself was deleted, so a failure here does
    // not prove that the tag is still there.
    return firstFailure(result, deleted);
}

HResult VlxAppData::deleteAllTracks(Database db) {
    // One change: the list is emptied with everything its tracks own, or not
    // at all, and the database is never missing afterwards.
    Change change(*this);
    if (change.result().failed()) {
        return change.result();
    }
    HResult result = hr::Ok;
    {
        // The inner block ends the use of the store before the database is deleted below.
        StoreUse store(*this, db, 0, PropertyType::Unknown, ReadMode::AutoIncrement);
        if (store.ok()) {
            if (store->SeekFirst().succeeded()) {
                VlxTrack track;
                for (;;) {
                    uint32_t id = 0;
                    // With id 0 and auto-increment each read takes the next record, and NotFound
                    // is the normal end of the list. Any other failure is kept as the result and
                    // ends the walk.
                    const HResult read = store->ReadRecord(&id, &track);
                    if (read.failed()) {
                        if (read != hr::NotFound) {
                            result = firstFailure(result, read);
                        }
                        break;
                    }
                    // Tracks sharing a trackId count their set down one by one. If three of them
                    // are here and the count is 3, it goes to 2, then to 1, and the third track
                    // deletes the set.
                    result = firstFailure(result, releaseTrack(track));
                }
            }
            result = store.finish(result);
        }
        // Without a store the records cannot be walked; the database is
        // deleted and made again all the same.
    }
    // finish leaves a cached store open, so this thread's cache has to be closed separately before
    // its database goes away.
    closeCache(db);
    HResult deleted = m_storage.DeleteDatabase(kDatabases[db].name);
    if (deleted.succeeded()) {
        deleted = createDatabase(db);
    }
    if (deleted.succeeded()) {
        deleted = change.Commit();
    }
    // Only the delete, the creation and the commit decide whether the list is emptied. A failure
    // while releasing tracks is reported but does not keep the list.
    return firstFailure(result, deleted);
}

HResult VlxAppData::DeleteAllChartTracks() {
    return deleteAllTracks(ChartTracksDb);
}
HResult VlxAppData::DeleteAllTryTheseTracks() {
    return deleteAllTracks(TryTheseTracksDb);
}

// ---- images ------------------------------------------------------------------------------

HResult VlxAppData::AddArtImage(VlxArtImage& image, uint32_t* recordId) {
    if (!image.data || image.data->empty()) {
        return hr::InvalidArg;
    }
    std::vector<uint8_t> bytes;
    // Decoded before the change begins, so bad text never starts a transaction or touches the
    // store.
    if (!decodeBase64(*image.data, &bytes)) {
        return hr::InvalidData;
    }
    // The record and its bytes are one change: no record without its image.
    uint32_t id = 0;
    return changeOneStore(
        Flush::Yes,
        [&](RecordStore& store) {
            HResult h = store.AddRecord(&image, &id);
            if (h.succeeded()) {
                // The bytes go into the stream of the record just added. If writing them fails,
                // the whole change is undone and the record goes with it.
                h = writeStream(store, VlxArtImage::PropImage, bytes.data(), bytes.size());
            }
            return h;
        },
        [&](RecordStore&) {
            if (recordId != nullptr) {
                *recordId = id;
            }
        },
        ArtImagesDb, 0u, PropertyType::Unknown, ReadMode::AutoIncrement);
}

HResult VlxAppData::LoadArtImage(uint32_t recordId, std::vector<uint8_t>* bytes) {
    if (bytes == nullptr) {
        return hr::InvalidArg;
    }
    // Cleared at the start and again on a failed seek or read, so the caller gets neither old
    // bytes nor part of an image.
    bytes->clear();
    StoreUse store(*this, ArtImagesDb, 0, PropertyType::Unknown, ReadMode::AutoIncrement);
    if (!store.ok()) {
        return store.result();
    }
    // A stream belongs to the record the store stands on, so the seek has to come before the read.
    HResult h = store->SeekToRecord(recordId, nullptr);
    if (h.succeeded()) {
        h = readStream(*store, VlxArtImage::PropImage, bytes);
        if (h == hr::AccessDenied) {
            h = hr::Ok; // no stored bytes
        }
    }
    if (h.failed()) {
        bytes->clear();
    }
    return store.finish(h);
}

// Images carry no use count here; the record is deleted whoever still refers to it.
HResult VlxAppData::DeleteArtImage(uint32_t recordId) {
    return changeOneStore(
        Flush::Yes, [&](RecordStore& store) { return store.DeleteRecord(recordId); }, nothingMore,
        ArtImagesDb, 0u, PropertyType::Unknown, ReadMode::AutoIncrement);
}

// ---- add-ons -------------------------------------------------------------------------------

HResult VlxAppData::AddAddOn(VlxAddOn& addOn) {
    return changeOneStore(
        Flush::Yes, [&](RecordStore& store) { return store.AddRecord(&addOn, nullptr); },
        nothingMore, AddOnsDb, 0u, PropertyType::Unknown, ReadMode::Plain);
}

// A plain false can also mean that the store could not be opened or closed, not only that the
// track has no add-ons.
bool VlxAppData::HasAddOns(uint32_t trackId) {
    StoreUse store(*this, AddOnsDb, VlxAddOn::PropTrackId, PropertyType::ULong, ReadMode::Plain);
    if (!store.ok()) {
        return false;
    }
    const SeekValue key[] = {trackKey(trackId)};
    const bool found = store->SeekByValue(SeekMatch::First, key, nullptr).succeeded();
    return store.finish(hr::Ok).succeeded() && found;
}

// Reads just the first add-on, since all add-ons of a set carry the same count. The result is 0
// when there is no set and also when the store or the read fails.
uint32_t VlxAppData::GetAddOnRefCount(uint32_t trackId) {
    StoreUse store(*this, AddOnsDb, VlxAddOn::PropTrackId, PropertyType::ULong, ReadMode::Plain);
    if (!store.ok()) {
        return 0;
    }
    const SeekValue key[] = {trackKey(trackId)};
    VlxAddOn addOn;
    uint32_t count = 0;
    if (store->SeekByValue(SeekMatch::First, key, nullptr).succeeded() &&
        store->ReadRecord(nullptr, &addOn).succeeded()) {
        count = addOn.refCount;
    }
    return store.finish(hr::Ok).succeeded() ? count : 0;
}

// Returns the count found before, taken from the last add-on read, or 0 when none was read. The
// return value does not say whether the new count was stored.
uint32_t VlxAppData::SetAddOnRefCount(uint32_t trackId, uint32_t count) {
    // Every add-on of the set gets the count, or none does.
    uint32_t previous = 0;
    changeOneStore(
        Flush::No,
        [&](RecordStore& store) {
            const SeekValue key[] = {trackKey(trackId)};
            VlxAddOn addOn;
            // Only the count changes, not the trackId the store is sorted by, so rewriting a
            // record leaves it in its place and the seek can go on to the next one.
            for (HResult h = store.SeekByValue(SeekMatch::First, key, nullptr); h.succeeded();
                 h = store.SeekByValue(SeekMatch::Next, key, nullptr)) {
                uint32_t id = 0;
                if (store.ReadRecord(&id, &addOn).failed()) {
                    break;
                }
                previous = addOn.refCount;
                addOn.refCount = count;
                if (store.WriteRecord(id, &addOn).failed()) {
                    // Returning a failure prevents the commit, so the add-ons already rewritten
                    // get their old count back.
                    return HResult(hr::Fail);
                }
            }
            return HResult(hr::Ok);
        },
        nothingMore, AddOnsDb, VlxAddOn::PropTrackId, PropertyType::ULong, ReadMode::Plain)
        .ignore();
    return previous;
}

// Works like the add-on count: with 3 users the count becomes 2, and the last user deletes the
// record. A count of 0 changes nothing and is reported as success.
HResult VlxAppData::releaseIconSet(uint32_t iconSetId) {
    const uint32_t users = GetIconSetRefCount(iconSetId);
    if (users == 1) {
        return DeleteIconSet(iconSetId);
    }
    if (users > 1) {
        SetIconSetRefCount(iconSetId, users - 1);
    }
    return hr::Ok;
}

HResult VlxAppData::DeleteAddOns(uint32_t trackId) {
    HResult result = hr::Ok;
    const HResult deleted = changeOneStore(
        Flush::No,
        [&](RecordStore& store) {
            const SeekValue key[] = {trackKey(trackId)};
            // The set goes whole or stays whole; an icon set that could not
            // be released (that part undone by itself) does not keep it.
            uint32_t lastId = 0;
            for (;;) {
                uint32_t id = 0;
                // Each round seeks the first match again instead of the next, because the record
                // the store stood on has just been deleted.
                HResult h = store.SeekByValue(SeekMatch::First, key, &id);
                if (h == hr::NotFound) {
                    return HResult(hr::Ok); // the normal end: none left
                }
                // Finding the same id again means the delete had no effect. Failing here keeps the
                // loop from running forever and undoes the whole deletion.
                if (h.failed() || id == lastId) {
                    return h.failed() ? h : HResult(hr::Fail);
                }
                lastId = id;
                VlxAddOn addOn;
                uint32_t readId = 0;
                if (store.ReadRecord(&readId, &addOn).succeeded() && addOn.iconSet != 0) {
                    // One share is given up for each add-on. Two add-ons with the same icon set
                    // lower its count by two, so each add-on must have been counted when it was
                    // stored.
                    result = firstFailure(result, releaseIconSet(addOn.iconSet));
                }
                if (h = store.DeleteRecord(id); h.failed()) {
                    return h;
                }
            }
        },
        nothingMore, AddOnsDb, VlxAddOn::PropTrackId, PropertyType::ULong, ReadMode::Plain);
    return firstFailure(result, deleted);
}

// Appends to the list without clearing it first. After a failure the add-ons read so far remain in
// it.
HResult VlxAppData::GetAddOns(uint32_t trackId, std::vector<std::unique_ptr<VlxAddOn>>* list) {
    if (list == nullptr) {
        return hr::InvalidArg;
    }
    StoreUse store(*this, AddOnsDb, VlxAddOn::PropTrackId, PropertyType::ULong, ReadMode::Plain);
    if (!store.ok()) {
        return store.result();
    }
    const SeekValue key[] = {trackKey(trackId)};
    HResult result = hr::Ok;
    // NotFound is the normal end, so a track without add-ons gives success and adds nothing. Other
    // seek failures enter the loop and are returned as the result.
    for (HResult h = store->SeekByValue(SeekMatch::First, key, nullptr); h != hr::NotFound;
         h = store->SeekByValue(SeekMatch::Next, key, nullptr)) {
        if (h.failed()) {
            result = h;
            break;
        }
        auto addOn = std::make_unique<VlxAddOn>();
        if (HResult r = store->ReadRecord(nullptr, addOn.get()); r.failed()) {
            result = r;
            break;
        }
        list->push_back(std::move(addOn));
    }
    return store.finish(result);
}

HResult VlxAppData::ReplaceAddOns(uint32_t trackId, std::vector<VlxAddOn>& addOns) {
    // The old set is replaced by the new one, or stays as it was.
    Change change(*this);
    if (change.result().failed()) {
        return change.result();
    }
    // Opens this thread's cache so that the calls below share one store instead of each opening
    // their own. If that fails they still work, each with its own store. An add-on cache the
    // thread had before is replaced here and is gone after CloseAddOns.
    OpenAddOns();
    uint32_t users = 1;
    HResult result = hr::Ok;
    if (HasAddOns(trackId)) {
        // The new set counts one user more than the old one: a set with count 2 is replaced by one
        // with 3, and a first set starts at 1. The count has to be read before DeleteAddOns
        // removes it.
        users = GetAddOnRefCount(trackId) + 1;
        result = DeleteAddOns(trackId);
    }
    for (VlxAddOn& addOn : addOns) {
        // Both fields are overwritten in the caller's objects, whatever they held, so the whole
        // set carries the same trackId and count.
        addOn.trackId = trackId;
        addOn.refCount = users;
        result = firstFailure(result, AddAddOn(addOn));
    }
    // Reached on success and failure alike, so the cache never outlives this call. It is closed
    // before the commit.
    CloseAddOns();
    if (result.succeeded()) {
        result = change.Commit();
    }
    return result;
}

// ---- icon sets ---------------------------------------------------------------------------

HResult VlxAppData::AddIconSet(VlxIconSet& iconSet, uint32_t* recordId) {
    // A new icon set and its icons are one change.
    uint32_t id = 0;
    return changeOneStore(
        Flush::Yes,
        [&](RecordStore& store) {
            // Look for the same provider's icons in the same version.
            const SeekValue key[] = {
                SeekValue::ofString(VlxIconSet::PropProviderName, iconSet.providerName)};
            // Passing the name IconSets instead of the Database value gives this operation its own
            // store in provider name order. The thread's cache may be sorted differently, and this
            // search would not work in it.
            VlxIconSet stored;
            bool found = false;
            for (HResult h = store.SeekByValue(SeekMatch::First, key, &id); h.succeeded();
                 h = store.SeekByValue(SeekMatch::Next, key, &id)) {
                if (store.ReadRecord(nullptr, &stored).failed()) {
                    break;
                }
                // All sets of a provider follow one another in this order, so stepping through
                // them finds the version if it is stored.
                if (stored.version == iconSet.version) {
                    found = true;
                    break;
                }
            }
            if (found) {
                // The stored set gains a user and the given icons are not written: a count of 2
                // becomes 3, and the caller receives the existing record's id. A new set is stored
                // with the count the caller put into it.
                ++stored.refCount;
                return store.WriteRecord(id, &stored);
            }
            // Icons given as addresses have no bytes yet; they are written once
            // downloaded (WriteIconSetImages).
            std::vector<uint8_t> plain;
            std::vector<uint8_t> focus;
            const bool asAddresses = isUrlEncoding(iconSet.encoding);
            // Both icons are decoded before the record is added, so invalid text in either one is
            // found before anything is written. An icon that is absent is skipped.
            if (!asAddresses &&
                ((iconSet.plainData && !decodeBase64(*iconSet.plainData, &plain)) ||
                 (iconSet.focusData && !decodeBase64(*iconSet.focusData, &focus)))) {
                return HResult(hr::InvalidData);
            }
            HResult h = store.AddRecord(&iconSet, &id);
            if (h.succeeded() && !asAddresses && iconSet.plainData) {
                h = writeStream(store, VlxIconSet::PropPlainImage, plain.data(), plain.size());
            }
            if (h.succeeded() && !asAddresses && iconSet.focusData) {
                // Moves back to the new record explicitly, so the focus icon does not depend on
                // where writing the plain icon left the store.
                if (h = store.SeekToRecord(id, nullptr); h.succeeded()) {
                    h = writeStream(store, VlxIconSet::PropFocusImage, focus.data(), focus.size());
                }
            }
            return h;
        },
        [&](RecordStore&) {
            if (recordId != nullptr) {
                *recordId = id;
            }
        },
        IconSets, VlxIconSet::PropProviderName, PropertyType::String, ReadMode::Plain);
}

uint32_t VlxAppData::GetIconSetRefCount(uint32_t recordId) {
    StoreUse store(*this, IconSetsDb, 0, PropertyType::Unknown, ReadMode::Plain);
    // Id 0 means no icon set, as in an add-on's iconSet field. A failed open, read or close also
    // gives 0, which releaseIconSet takes as nothing to do.
    if (!store.ok() || recordId == 0) {
        return 0;
    }
    VlxIconSet iconSet;
    uint32_t id = recordId;
    const bool read = store->ReadRecord(&id, &iconSet).succeeded();
    return store.finish(hr::Ok).succeeded() && read ? iconSet.refCount : 0;
}

// Returns the count the record had before, or 0 when it could not be read. As with the add-on
// count, failure to store the new one is not visible to the caller.
uint32_t VlxAppData::SetIconSetRefCount(uint32_t recordId, uint32_t count) {
    uint32_t previous = 0;
    changeOneStore(
        Flush::No,
        [&](RecordStore& store) {
            if (recordId == 0) {
                return HResult(hr::Fail);
            }
            VlxIconSet iconSet;
            uint32_t id = recordId;
            if (HResult h = store.ReadRecord(&id, &iconSet); h.failed()) {
                return h;
            }
            previous = iconSet.refCount;
            iconSet.refCount = count;
            return store.WriteRecord(recordId, &iconSet);
        },
        nothingMore, IconSetsDb, 0u, PropertyType::Unknown, ReadMode::Plain)
        .ignore();
    return previous;
}

// Fills only the requested image vectors; the set's other fields are not read from the record. A
// vector that was not requested keeps its content.
HResult VlxAppData::LoadIconSetImages(uint32_t recordId, VlxIconSet& iconSet, Icons which) {
    StoreUse store(*this, IconSetsDb, 0, PropertyType::Unknown, ReadMode::Plain);
    if (!store.ok()) {
        return store.result();
    }
    HResult result = hr::Ok;
    auto load = [&](uint32_t property, std::vector<uint8_t>* slot) {
        slot->clear();
        // Each icon seeks its record anew, so the second load does not depend on where the first
        // one left the store.
        if (HResult h = store->SeekToRecord(recordId, nullptr); h.failed()) {
            return h;
        }
        HResult h = readStream(*store, property, slot);
        if (h == hr::AccessDenied) {
            return HResult(hr::Ok); // this icon is not stored
        }
        if (h.failed()) {
            slot->clear();
        }
        return h;
    };
    if ((static_cast<int>(which) & static_cast<int>(Icons::Plain)) != 0) {
        result = load(VlxIconSet::PropPlainImage, &iconSet.plainImage);
    }
    if ((static_cast<int>(which) & static_cast<int>(Icons::Focus)) != 0) {
        // The values of Icons are tested as bits, so one call can ask for both. The focus icon is
        // loaded even if the plain one failed, and the first failure is returned.
        result = firstFailure(result, load(VlxIconSet::PropFocusImage, &iconSet.focusImage));
    }
    return store.finish(result);
}

// A null pointer leaves that icon as it is stored; at least one must be given. A pointer with
// length 0 is different: it empties the stored icon.
HResult VlxAppData::WriteIconSetImages(uint32_t recordId, const uint8_t* plainBytes,
                                       uint32_t plainLength, const uint8_t* focusBytes,
                                       uint32_t focusLength) {
    if (plainBytes == nullptr && focusBytes == nullptr) {
        return hr::InvalidArg;
    }
    // Both icons are replaced, or neither.
    return changeOneStore(
        Flush::No,
        [&](RecordStore& store) {
            HResult h = hr::Ok;
            if (plainBytes != nullptr) {
                if (h = store.SeekToRecord(recordId, nullptr); h.succeeded()) {
                    h = writeStream(store, VlxIconSet::PropPlainImage, plainBytes, plainLength);
                }
            }
            // Not tried after a failure with the plain icon, since the change will be undone
            // anyway.
            if (h.succeeded() && focusBytes != nullptr) {
                if (h = store.SeekToRecord(recordId, nullptr); h.succeeded()) {
                    h = writeStream(store, VlxIconSet::PropFocusImage, focusBytes, focusLength);
                }
            }
            return h;
        },
        nothingMore, IconSetsDb, 0u, PropertyType::Unknown, ReadMode::Plain);
}

// Deletes the record without looking at its count. releaseIconSet is the way to give up one use of
// a set that others may share.
HResult VlxAppData::DeleteIconSet(uint32_t recordId) {
    return changeOneStore(
        Flush::Yes, [&](RecordStore& store) { return store.DeleteRecord(recordId); }, nothingMore,
        IconSetsDb, 0u, PropertyType::Unknown, ReadMode::Plain);
}
