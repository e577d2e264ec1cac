/*
 * Keeps landmarks of tracks and answers queries on them, either from tables in memory or from a
 * folder of segment files that a manifest names. A change in a folder writes its new tracks as a
 * new segment or notes a removed copy, opens the result, may merge the newest segments, and then
 * replaces the manifest. Readers load a shared pointer to the current state and keep it while they
 * work, so a change swaps the pointer and leaves running queries alone. Writers take m_writeLock,
 * then the folder's lock file, then m_refreshLock, and refresh before they build on the current
 * state.
 */
#include "service/index/SvcTrackIndex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>

#include "platform/UniqueFd.h"
#include "service/index/SvcIndexFiles.h"
#include "service/index/SvcMappedIndex.h"
#include "service/index/SvcMatcher.h"
#include "service/index/SvcPostingSource.h"
#include "service/index/SvcTrackLandmarkTables.h"

namespace fs = std::filesystem;

namespace {

// Time decides first, so the last landmark of a sorted list has the latest time; addMany() reads a
// track's length from it.
bool byTimeThenFrequency(const SvcLandmark& a, const SvcLandmark& b) {
    return a.time != b.time ? a.time < b.time : a.frequency < b.frequency;
}

SvcLandmarks sortedCopy(const SvcLandmarks& landmarks) {
    // A list already in order costs one pass and a copy, not a sort.
    if (std::is_sorted(landmarks.begin(), landmarks.end(), byTimeThenFrequency))
        return landmarks;
    SvcLandmarks copy = landmarks;
    std::sort(copy.begin(), copy.end(), byTimeThenFrequency);
    return copy;
}

// The steady clock does not jump when the wall clock is set, so the pause between refreshes stays
// true. The value means something only as a difference from another one.
int64_t nowMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string indexFolder(const std::string& folder) {
    return folder + "/" + SvcTrackIndex::kFolderName;
}

// What identifies one version of the manifest file: a replaced file has
// another inode.
std::string stampOf(const std::string& path) {
    struct stat info;
    // An empty stamp differs from that of a file that was there, so refreshLocked() goes on to
    // read the manifest and gets the actual error from that.
    if (::stat(path.c_str(), &info) != 0)
        return {};
    // Size and modification time stand beside the inode because a file system may give a removed
    // file's inode number to a new file.
    return std::to_string(info.st_ino) + ":" + std::to_string(info.st_size) + ":" +
           std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
}

// Writers of one index folder take turns, in this process and across
// processes (two `add` commands at once).
class WriterLock {
public:
    // Waits without limit for the other writer, and starts again when a signal interrupts the
    // wait. Each object opens the file itself: flock() locks belong to an open file, so two
    // objects in one process exclude each other too. O_CLOEXEC keeps a program started meanwhile
    // from inheriting the descriptor, and the lock with it.
    explicit WriterLock(const std::string& folder)
        : m_fd(::open((folder + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (m_fd.valid())
            while (::flock(m_fd.get(), LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    bool held() const { return m_fd.valid(); }

private:
    // Holds the lock for as long as it is open; closing it is what lets the next writer in.
    UniqueFd m_fd;
};

std::string randomToken() {
    std::random_device device;
    char buffer[16];
    // Eight hex digits and the closing zero fit the buffer; 31 gives 0000001f.
    std::snprintf(buffer, sizeof buffer, "%08x", device());
    return buffer;
}

// A new segment's file name: the generation, a number never reused within
// it, and a random token, so that no two builds of an index share a name.
std::string segmentName(SvcIndexManifest& manifest) {
    // Generation 3 with nextSegment 7 gives seg-3-7-0000001f.vxs, for instance, and leaves
    // nextSegment at 8. The count advances in the caller's manifest, so it lasts only if that
    // manifest is written; after an abandoned change the same number comes again, with another
    // token.
    return "seg-" + std::to_string(manifest.generation) + "-" +
           std::to_string(manifest.nextSegment++) + "-" + randomToken() + ".vxs";
}

// Tells three failures apart: NothingFound when there is no manifest, Fail when it cannot be read,
// InvalidData when its text does not parse.
HResult readManifest(const std::string& folder, SvcIndexManifest& manifest, std::string& error) {
    const std::string path = indexFolder(folder) + "/" + SvcIndexManifest::kFileName;
    std::string text;
    bool missing = false;
    if (!SvcIndexFiles::readWhole(path, text, missing, error)) {
        if (!missing)
            return hr::Fail;
        error = "there is no landmark index in " + folder;
        if (fs::exists(folder + "/" + SvcTrackIndex::kEarlierFileName))
            error += " (" + std::string(SvcTrackIndex::kEarlierFileName) +
                     " is an index of an earlier format)";
        return hr::NothingFound;
    }
    if (!manifest.parse(text, error)) {
        // What parse() left in error becomes the end of the sentence, after the path.
        error = "the landmark index " + path + " " + error;
        return hr::InvalidData;
    }
    return hr::Ok;
}

// Names a segment file just written at the end of the manifest.
bool listSegment(const std::string& folder, const std::string& name, SvcIndexManifest& manifest,
                 std::string& error) {
    std::error_code ec;
    // The size goes into the manifest, where commit() later takes it as the segment's size in the
    // merge rule.
    const uint64_t bytes = fs::file_size(folder + "/" + name, ec);
    if (ec) {
        error = "cannot read " + folder + "/" + name + ": " + ec.message();
        return false;
    }
    manifest.segments.push_back({name, bytes});
    return true;
}

// Removes the segment files of the folder that the manifest does not name.
void removeUnlisted(const std::string& folder, const SvcIndexManifest& manifest) {
    // Call it only with the folder's WriterLock held: a segment another writer has just written is
    // not in a manifest yet and would be removed. If the folder cannot be listed the loop does not
    // run, and a file that cannot be removed is left for a later call.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        // Other files of the folder, such as the manifest and the lock, do not match and stay.
        const bool segment = name.ends_with(".vxs") || name.ends_with(".vxs.new");
        const bool listed =
            std::any_of(manifest.segments.begin(), manifest.segments.end(),
                        [&](const SvcIndexManifest::Segment& s) { return s.name == name; });
        if (segment && !listed)
            fs::remove(entry.path(), ec);
    }
}

} // namespace

SvcTrackIndex::SvcTrackIndex() = default;

SvcTrackIndex::~SvcTrackIndex() = default;

std::unique_ptr<SvcTrackIndex> SvcTrackIndex::createInMemory() {
    std::unique_ptr<SvcTrackIndex> index(new SvcTrackIndex());
    // Having m_tables is what marks an index in memory: the other methods test it first. m_folder
    // stays empty, which makes refresh() do nothing.
    index->m_tables = std::make_unique<SvcTrackLandmarkTables>();
    return index;
}

HResult SvcTrackIndex::open(const std::string& folder, const SvcIndexBinding& binding,
                            std::unique_ptr<SvcTrackIndex>& out, std::string& error,
                            SvcIndexSegment::Check check) {
    // The caller holds no index after a failure, not the one it passed in.
    out.reset();
    SvcIndexManifest manifest;
    // Taken before the manifest is read. If the file is replaced in between, the older stamp goes
    // with the newer content and the next refresh merely reads it once more; the other way round,
    // a new stamp could hide old content for good.
    const std::string stamp = stampOf(indexFolder(folder) + "/" + SvcIndexManifest::kFileName);
    HResult result = readManifest(folder, manifest, error);
    if (result != hr::Ok)
        return result;
    // Both parts of the binding must match, or the index would answer with track ids that mean
    // something else in this catalogue.
    if (manifest.catalogueIdentity != binding.catalogueIdentity) {
        error = "the landmark index in " + indexFolder(folder) +
                " belongs to another catalogue than the one beside it";
        return hr::InvalidData;
    }
    if (manifest.generation != binding.generation) {
        error = "the landmark index in " + indexFolder(folder) + " is of generation " +
                std::to_string(manifest.generation) + ", but its catalogue expects generation " +
                std::to_string(binding.generation);
        return hr::InvalidData;
    }
    std::shared_ptr<const SvcMappedIndex> state;
    // There is no earlier state, so no open segments are handed over; refreshLocked() and commit()
    // pass those of the state they start from.
    result = SvcMappedIndex::open(indexFolder(folder), manifest, {}, state, error, check);
    if (result.failed())
        return result;
    std::unique_ptr<SvcTrackIndex> index(new SvcTrackIndex());
    index->m_folder = folder;
    index->m_binding = binding;
    index->m_check = check;
    index->m_manifestStamp = stamp;
    // Counts opening as a refresh, so the first queries do not look at the manifest again until
    // the pause has passed.
    index->m_lastRefresh = nowMilliseconds();
    index->m_state.store(std::move(state));
    out = std::move(index);
    return hr::Ok;
}

HResult SvcTrackIndex::create(const std::string& folder, const SvcIndexBinding& binding,
                              std::unique_ptr<SvcTrackIndex>& out, std::string& error) {
    out.reset();
    // An index already in the folder is replaced: the new manifest names no segments, so the old
    // ones are removed as unlisted.
    const std::string where = indexFolder(folder);
    std::error_code ec;
    fs::create_directories(where, ec);
    if (ec) {
        error = "cannot make the index folder " + where + ": " + ec.message();
        return hr::Fail;
    }
    WriterLock lock(where);
    if (!lock.held()) {
        error = "cannot lock the index folder " + where;
        return hr::Fail;
    }
    SvcIndexManifest manifest;
    manifest.catalogueIdentity = binding.catalogueIdentity;
    manifest.generation = binding.generation;
    // Starting one gap in leaves free frames before the first track, as there are between tracks.
    manifest.nextBase = SvcPostingSource::kTrackGapFrames;
    if (!SvcIndexFiles::writeAtomically(where + "/" + SvcIndexManifest::kFileName,
                                        manifest.serialise(), error))
        return hr::Fail;
    // Comes after the new manifest is in place. Stopping between the two steps leaves only files
    // that nothing names.
    removeUnlisted(where, manifest);
    // The writer lock is still held, so no other writer can change the index before it is opened.
    // open() must not take that lock itself, or it would wait for this one.
    return open(folder, binding, out, error);
}

HResult SvcTrackIndex::refresh(std::string& error) const {
    if (m_folder.empty())
        return hr::Ok;
    // Waits for a refresh under way, while query() passes it by.
    std::lock_guard guard(m_refreshLock);
    return refreshLocked(error);
}

// The caller holds m_refreshLock, which keeps the stamp and the state in step.
HResult SvcTrackIndex::refreshLocked(std::string& error) const {
    // Set before anything can fail, so a failed try also starts the pause that query() keeps.
    m_lastRefresh = nowMilliseconds();
    const std::string path = indexFolder(m_folder) + "/" + SvcIndexManifest::kFileName;
    const std::string stamp = stampOf(path);
    // The usual case: an unchanged manifest costs one stat() and no reading.
    if (stamp == m_manifestStamp)
        return hr::Ok;
    SvcIndexManifest manifest;
    HResult result = readManifest(m_folder, manifest, error);
    // For an index already open, a manifest that has vanished is a failure rather than the answer
    // that there is none.
    if (result != hr::Ok)
        return result == hr::NothingFound ? HResult(hr::Fail) : result;
    if (manifest.catalogueIdentity != m_binding.catalogueIdentity ||
        manifest.generation != m_binding.generation) {
        error = "the landmark index in " + indexFolder(m_folder) +
                " was replaced by one of another catalogue or generation; the index as it was "
                "stays in use";
        return hr::InvalidData;
    }
    // Its open segments are offered to the new state, which shares most of them when little has
    // changed.
    const std::shared_ptr<const SvcMappedIndex> current = m_state.load();
    std::shared_ptr<const SvcMappedIndex> state;
    result = SvcMappedIndex::open(indexFolder(m_folder), manifest, current->segments(), state,
                                  error, m_check);
    if (result.failed())
        return result;
    m_state.store(std::move(state));
    // Stored only on success. After a failure the old stamp still differs from the file's, so the
    // next refresh tries again.
    m_manifestStamp = stamp;
    return hr::Ok;
}

HResult SvcTrackIndex::commit(SvcIndexManifest& manifest,
                              const std::shared_ptr<const SvcMappedIndex>& base,
                              std::string& error) {
    // The caller holds both writer locks, and manifest is base's manifest with the change made in
    // it. Up to the writing of the manifest the change exists only in this call's copies and in
    // files not yet named.
    const std::string where = indexFolder(m_folder);
    // Until the manifest is replaced, what this change wrote is named by
    // nothing: a failure takes it away again (no other writer runs, and
    // readers open only what a manifest names).
    auto abandon = [&](HResult result) {
        // Base's manifest is the one still in force, so its segments stay and the new files go.
        removeUnlisted(where, base->manifest());
        return result;
    };
    std::shared_ptr<const SvcMappedIndex> state;
    // Opened before it is published, so a manifest whose segments cannot be opened never replaces
    // the working one.
    HResult result = SvcMappedIndex::open(where, manifest, base->segments(), state, error);
    if (result.failed())
        return abandon(result);
    std::vector<SegmentSize> sizes;
    for (const SvcIndexManifest::Segment& segment : manifest.segments) {
        // The bytes are the whole file's, removed copies included, while the three counts take
        // live tracks only. A merge can therefore come out smaller than the files it replaces.
        SegmentSize size{segment.bytes, 0, 0, 0};
        for (const SvcMappedIndex::Stored& track : state->liveTracksOf({segment.name})) {
            const SvcIndexSegment::TrackRecord& record = track.segment->tracks()[track.index];
            ++size.tracks;
            size.points += record.landmarks;
            size.entries += record.entries;
        }
        sizes.push_back(size);
    }
    const size_t merging = segmentsToMerge(sizes);
    // A count of 1 is the newest segment alone, which needs no rewriting.
    if (merging >= 2) {
        result = mergeNewest(merging, manifest, state, error);
        if (result.failed())
            return abandon(result);
    }
    if (!SvcIndexFiles::writeAtomically(where + "/" + SvcIndexManifest::kFileName,
                                        manifest.serialise(), error))
        return hr::Fail;
    {
        // Without the lock, a query's refresh that had read the earlier manifest could store its
        // older state over this one.
        std::lock_guard guard(m_refreshLock);
        m_manifestStamp = stampOf(where + "/" + SvcIndexManifest::kFileName);
        m_state.store(state);
    }
    // Also removes the segments that a merge has replaced. States in use keep what they have open
    // or mapped, since removing a name does not take the file from its holders.
    removeUnlisted(where, manifest);
    return hr::Ok;
}

size_t SvcTrackIndex::segmentsToMerge(const std::vector<SegmentSize>& segments) {
    // The newest segments are merged while the last is at least half the
    // size of the one before it: the segments' sizes then fall by half or
    // more from the oldest, so there are few of them, and a track is
    // rewritten only as often as the index doubles. A merge's size is known
    // before it is written, so the run of merges this rule makes one pair
    // at a time is found first and written as one. The run stops short of
    // a merge larger than one segment can hold: the index then keeps its
    // largest segments side by side rather than refuse the change.
    if (segments.empty())
        return 0;
    // If merged files were exactly the sum of their parts, sizes 100, 30, 20 from the oldest would
    // go so: 20 doubled reaches 30, giving 50; 50 doubled reaches 100, giving 150; the result is
    // 3. With 101 in place of 100 the run would stop at 2.
    SegmentSize run = segments.back();
    size_t count = 1;
    while (count < segments.size()) {
        // Steps back from the newest: with three segments and a count of 1 this is index 1, the
        // middle one.
        const SegmentSize& before = segments[segments.size() - 1 - count];
        if (run.bytes * 2 < before.bytes)
            break;
        SegmentSize merged{0, run.tracks + before.tracks, run.points + before.points,
                           run.entries + before.entries};
        merged.bytes = SvcIndexSegment::fileBytesFor(merged.tracks, merged.points, merged.entries);
        // Zero is the answer for a segment that cannot be that large.
        if (merged.bytes == 0)
            break;
        run = merged;
        ++count;
    }
    return count;
}

HResult SvcTrackIndex::mergeNewest(size_t count, SvcIndexManifest& manifest,
                                   std::shared_ptr<const SvcMappedIndex>& state,
                                   std::string& error) {
    // Changes manifest and state in place. After a failure manifest may be half changed, so the
    // caller must drop it, as commit() does. The count must not exceed the number of segments.
    const std::string where = indexFolder(m_folder);
    std::vector<std::string> merged;
    for (size_t s = manifest.segments.size() - count; s < manifest.segments.size(); ++s)
        merged.push_back(manifest.segments[s].name);
    // The merged copy gets a fresh checksum: what it copies must be what
    // was written, not what damage made of it since.
    for (const std::string& name : merged) {
        const HResult checked = state->segments().at(name)->verify(error);
        if (checked.failed())
            return checked;
    }
    // Only live tracks are copied, and this is where the space of removed and replaced ones is
    // given back.
    std::vector<SvcIndexSegment::StoredTrack> tracks;
    for (const SvcMappedIndex::Stored& track : state->liveTracksOf(merged))
        tracks.push_back({track.segment, track.index});
    const std::string name = segmentName(manifest);
    HResult result = SvcIndexSegment::writeMerged(where + "/" + name, tracks, error);
    if (result.failed())
        return result;
    // The merged segments are read through and about to go: their pages
    // need not stay this process's memory beside the new segment's, which
    // its check reads next.
    for (const std::string& segment : merged)
        state->segments().at(segment)->releasePages();
    // The removed copies lived in the merged segments or in others; those
    // of the merged ones are gone with them.
    std::vector<SvcIndexManifest::Removed> removed;
    for (const SvcIndexManifest::Removed& r : manifest.removed) {
        bool inMerged = false;
        for (const std::string& segment : merged)
            for (const SvcIndexSegment::TrackRecord& record :
                 state->segments().at(segment)->tracks())
                inMerged |= record.id == r.id && record.base == r.base;
        if (!inMerged)
            removed.push_back(r);
    }
    manifest.removed = std::move(removed);
    // The merged segments are the last ones, so cutting the end and appending the new one keeps
    // the list ordered from oldest to newest, which segmentsToMerge() relies on.
    manifest.segments.resize(manifest.segments.size() - count);
    if (!listSegment(where, name, manifest, error))
        return hr::Fail;
    std::shared_ptr<const SvcMappedIndex> next;
    result = SvcMappedIndex::open(where, manifest, state->segments(), next, error);
    if (result.failed())
        return result;
    // Replaced last: the steps above still read the merged segments through the old state.
    state = std::move(next);
    return hr::Ok;
}

HResult SvcTrackIndex::add(uint32_t trackId, const SvcLandmarks& landmarks) {
    return addMany({{trackId, landmarks}});
}

HResult SvcTrackIndex::addMany(const std::vector<std::pair<uint32_t, SvcLandmarks>>& tracks) {
    // In a folder, the tracks of one call share a segment and a manifest change, so readers see
    // all of them or none.
    if (tracks.empty())
        return hr::Ok;
    for (const auto& [id, landmarks] : tracks)
        if (landmarks.empty())
            return hr::InvalidArg;
    if (m_tables) {
        std::unique_lock lock(m_lock);
        for (const auto& [id, landmarks] : tracks)
            if (!m_tables->add(id, sortedCopy(landmarks)))
                return hr::OutOfMemory;
        return hr::Ok;
    }
    std::lock_guard writing(m_writeLock);
    WriterLock lock(indexFolder(m_folder));
    std::string error;
    // The refresh must come after the lock. It takes in what other processes have written, and a
    // manifest built on an older state would drop their changes when it replaced the file.
    if (!lock.held() || refresh(error).failed())
        return hr::Fail;
    const std::shared_ptr<const SvcMappedIndex> base = m_state.load();
    SvcIndexManifest manifest = base->manifest();
    std::vector<SvcLandmarks> sorted;
    sorted.reserve(tracks.size());
    std::vector<SvcIndexSegment::NewTrack> writes;
    for (const auto& [id, landmarks] : tracks) {
        sorted.push_back(sortedCopy(landmarks));
        uint32_t old = 0;
        // Adding an id that is already there replaces it: the old copy is noted as removed by its
        // base, and the new one gets a base of its own.
        if (base->find(id, old))
            manifest.removed.push_back({id, old});
        // An id given twice in one call is refused. Only local copies have changed by now, so
        // there is nothing to undo.
        for (const SvcIndexSegment::NewTrack& earlier : writes)
            if (earlier.id == id)
                return hr::InvalidArg;
        // The list is sorted, so its last time is the latest; a last time of 999 makes 1000
        // frames. The sum is in 64 bits and cannot wrap.
        const uint64_t frames = uint64_t{sorted.back().back().time} + 1;
        // Tracks lie one after another on a single 32-bit line of frames, and a track must fit
        // with the gap behind it. OutOfMemory here means that this line is full, not the memory.
        if (frames >= (1u << 30) ||
            manifest.nextBase + frames + SvcPostingSource::kTrackGapFrames > UINT32_MAX)
            return hr::OutOfMemory;
        writes.push_back({id, static_cast<uint32_t>(manifest.nextBase), nullptr});
        // The next base only moves forward here, so frames of removed tracks are not handed out
        // again. From base 1000, a track of 500 frames puts the next one at 1500 plus the gap.
        manifest.nextBase += frames + SvcPostingSource::kTrackGapFrames;
    }
    // The pointers are taken once the list has stopped growing, so that no reallocation can leave
    // them dangling.
    for (size_t t = 0; t < writes.size(); ++t)
        writes[t].landmarks = &sorted[t];
    const std::string where = indexFolder(m_folder);
    const std::string name = segmentName(manifest);
    if (SvcIndexSegment::write(where + "/" + name, writes, error).failed() ||
        !listSegment(where, name, manifest, error))
        return hr::Fail;
    return commit(manifest, base, error);
}

HResult SvcTrackIndex::remove(uint32_t trackId) {
    if (m_tables) {
        std::unique_lock lock(m_lock);
        return m_tables->remove(trackId) ? HResult(hr::Ok) : HResult(hr::NothingFound);
    }
    std::lock_guard writing(m_writeLock);
    WriterLock lock(indexFolder(m_folder));
    std::string error;
    if (!lock.held() || refresh(error).failed())
        return hr::Fail;
    const std::shared_ptr<const SvcMappedIndex> base = m_state.load();
    // The base of the live copy, which together with the id names exactly the copy to hide.
    uint32_t at = 0;
    if (!base->find(trackId, at))
        return hr::NothingFound;
    SvcIndexManifest manifest = base->manifest();
    // No segment is rewritten for this: the copy is only hidden, and its bytes stay until a merge
    // leaves it out.
    manifest.removed.push_back({trackId, at});
    return commit(manifest, base, error);
}

bool SvcTrackIndex::contains(uint32_t trackId) const {
    if (m_tables) {
        std::shared_lock lock(m_lock);
        return m_tables->contains(trackId);
    }
    // Answers from the state as last refreshed, without looking at the folder. A change by another
    // process shows after a query's refresh, a call of refresh() or a write through this object.
    return m_state.load()->contains(trackId);
}

std::vector<uint32_t> SvcTrackIndex::trackIds() const {
    if (m_tables) {
        std::shared_lock lock(m_lock);
        return m_tables->trackIds();
    }
    return m_state.load()->trackIds();
}

SvcMatchResult SvcTrackIndex::query(const SvcLandmarks& landmarks,
                                    std::vector<SvcKeyRead>* reads) const {
    const SvcLandmarks sorted = sortedCopy(landmarks);
    if (m_tables) {
        std::shared_lock lock(m_lock);
        return m_tables->query(sorted, m_threshold, reads);
    }
    // Queries pick up other processes' changes this way, with at most one look at the manifest per
    // pause in the ordinary case.
    if (nowMilliseconds() - m_lastRefresh >= kRefreshMilliseconds) {
        // A failed refresh keeps the state before; the next try comes after
        // the same pause.
        std::unique_lock guard(m_refreshLock, std::try_to_lock);
        std::string error;
        // When another thread is refreshing, this query does not wait for it but goes on with the
        // state it finds.
        if (guard.owns_lock())
            refreshLocked(error).ignore();
    }
    // Loaded once and held to the end of the match, so a state swapped in meanwhile neither mixes
    // with this one nor frees it.
    const std::shared_ptr<const SvcMappedIndex> state = m_state.load();
    return SvcMatcher::match(*state, sorted, m_threshold, reads);
}

void SvcTrackIndex::setThreshold(double score) {
    // Takes effect for queries that read it from now on, in memory and in a folder alike; nothing
    // stored depends on it.
    m_threshold = score;
}

double SvcTrackIndex::threshold() const {
    return m_threshold;
}

SvcIndexStats SvcTrackIndex::stats() const {
    if (m_tables) {
        std::shared_lock lock(m_lock);
        return m_tables->stats();
    }
    // The temporary pointer lives to the end of the statement, so the state cannot go while it is
    // being counted.
    return m_state.load()->stats();
}
