/*
 * Shows a long stored track list through a window of loaded rows that follows one another in list
 * order. SetList picks the store and empties the window, LoadRange fills it, and the getters turn
 * a list index into a window slot through rowAt. m_lock guards only the rows and their start
 * index, while store reads and image decoding run outside it. When a read ends early, m_knownEnd
 * remembers where, and GetCount shortens the list to match.
 */
#include "screens/VlxTrackListWindow.h"

#include "screens/VlxStoredArt.h"
#include "screens/VlxTagDate.h"
#include "screens/VlxTrackDetailsContent.h"

using SeekOrigin = VlxStorageMgr::SeekOrigin;
using SeekDirection = VlxStorageMgr::SeekDirection;

VlxTrackListWindow::VlxTrackListWindow(VlxAppData& data, const UiBitmap* noArt)
    : m_data(data), m_noArt(noArt) {}

// m_data is held by reference and must outlive this object, because Clear still closes the stores
// through it.
VlxTrackListWindow::~VlxTrackListWindow() { Clear(); }

void VlxTrackListWindow::SetList(List list, bool showDates) {
    {
        std::lock_guard lock(m_lock);
        m_rows.clear();
        m_windowStart = 0;
    }
    m_list = list;
    m_showDates = showDates;
    // An end found in the previous list must not cap the length of the new one.
    m_knownEnd = -1;
    if (m_list == List::MyTags) {
        // Another program (the terminal client) may have added or deleted
        // tags since the count was taken: the store is the truth.
        if (VlxAppData::RecordStore* store = openStore()) {
            // GetCount takes the My Tags length from this count and not from the store, so it has
            // to be right before the list asks.
            const uint32_t stored = store->GetRecordCount();
            if (stored != m_data.myTagCount()) m_data.SetMyTagCount(stored);
        }
    }
}

void VlxTrackListWindow::Clear() {
    {
        std::lock_guard lock(m_lock);
        m_rows.clear();
        m_windowStart = 0;
    }
    m_data.CloseMyTags();
    m_data.CloseChartTracks();
    m_data.CloseTryTheseTracks();
}

// The cast relies on List and Mode sharing their numbers; renumbering one of them alone would open
// another list's store. Callers check the result for null.
VlxAppData::RecordStore* VlxTrackListWindow::openStore() {
    return VlxTrackDetailsContent::OpenCollection(
        m_data, static_cast<VlxTrackDetailsContent::Mode>(static_cast<uint32_t>(m_list)));
}

uint32_t VlxTrackListWindow::GetCount() {
    uint32_t count = 0;
    if (m_list == List::MyTags) {
        count = m_data.myTagCount();
    } else if (VlxAppData::RecordStore* store = openStore()) {
        count = store->GetRecordCount();
    }
    // The known end can only lower the count: 10 with a known end of 7 gives 7, and -1 means that
    // no read has ended early.
    if (m_knownEnd >= 0 && m_knownEnd < count) count = static_cast<uint32_t>(m_knownEnd);
    return count;
}

VlxTrackListWindow::Row* VlxTrackListWindow::rowAt(uint32_t index) {
    // The caller holds m_lock. The lower bound is tested first because the unsigned subtraction
    // would wrap below it. With a start of 20 and 10 rows, index 25 is slot 5 and index 30 gives
    // null.
    if (index < m_windowStart || index - m_windowStart >= m_rows.size()) return nullptr;
    return &m_rows[index - m_windowStart];
}

// Takes the old rows out, reads the new ones without the lock and then installs them. Until that
// last step the window is empty, so GetTrack returns null and RecordIdAt returns 0.
void VlxTrackListWindow::LoadRange(uint32_t first, uint32_t count) {
    std::vector<Row> old;
    {
        std::lock_guard lock(m_lock);
        old.swap(m_rows);
    }
    std::vector<Row> rows;
    rows.reserve(count);
    VlxAppData::RecordStore* store = count > 0 ? openStore() : nullptr;
    if (store && store->Seek(SeekOrigin::Beginning, SeekDirection::Forward,
                             static_cast<int32_t>(first)).succeeded()) {
        for (uint32_t i = 0; i < count; ++i) {
            auto track = std::make_unique<VlxTrack>();
            uint32_t recordId = 0;
            if (store->ReadRecord(&recordId, track.get()).failed()) break;
            track->SetRecordId(recordId);
            Row row;
            // A row the old window held keeps its thumbnail.
            for (Row& was : old) {
                // The image identifier must match as well: a record whose cover changed gets
                // neither the old thumbnail nor the old no-art mark.
                if (was.recordId == recordId && was.track &&
                    was.track->thumbnailImage() == track->thumbnailImage()) {
                    row.thumbnail = std::move(was.thumbnail);
                    row.noArt = was.noArt;
                    break;
                }
            }
            if (m_showDates) VlxTagDate::formatInto(track->tagTime(), track->dateText);
            row.track = std::move(track);
            row.recordId = recordId;
            rows.push_back(std::move(row));
        }
    }
    // A short read fixes the end of the list: asking for 10 rows from 20 and getting 7 sets it to
    // 27.
    if (count > 0 && rows.size() < count) m_knownEnd = static_cast<int64_t>(first) + rows.size();
    std::lock_guard lock(m_lock);
    m_windowStart = first;
    m_rows = std::move(rows);
    // The old rows not taken over go with `old`, outside the lock's users:
    // the loader never holds a row across the lock.
}

const VlxTrack* VlxTrackListWindow::GetTrack(uint32_t index) {
    std::lock_guard lock(m_lock);
    Row* row = rowAt(index);
    return row ? row->track.get() : nullptr;
}

uint32_t VlxTrackListWindow::RecordIdAt(uint32_t index) {
    std::lock_guard lock(m_lock);
    Row* row = rowAt(index);
    return row ? row->recordId : 0;
}

int32_t VlxTrackListWindow::IndexOf(uint32_t recordId) {
    return VlxTrackDetailsContent::IndexOf(
        m_data, static_cast<VlxTrackDetailsContent::Mode>(static_cast<uint32_t>(m_list)), recordId);
}

// Null means that nothing can be shown yet, while m_noArt is the answer for a row known to have no
// image. The row is looked up twice, since LoadRange or RemoveRow may change the window while the
// image is read.
const UiBitmap* VlxTrackListWindow::GetThumbnail(uint32_t index, bool cachedOnly) {
    uint32_t recordId = 0;
    uint32_t imageId = 0;
    {
        std::lock_guard lock(m_lock);
        Row* row = rowAt(index);
        if (!row) return nullptr;
        if (row->thumbnail) return row->thumbnail.get();
        if (row->noArt) return m_noArt;
        if (cachedOnly) return nullptr;
        recordId = row->recordId;
        imageId = row->track->thumbnailImage();
    }
    // Read and decode without the lock, so painting does not wait for it.
    std::unique_ptr<UiBitmap> bitmap;
    // The result is ignored because only the bitmap counts below. Without one the row is marked
    // noArt, so later calls do not read again for it.
    if (imageId != 0) (void)VlxStoredArt::loadArtImage(m_data, imageId, &bitmap);
    std::lock_guard lock(m_lock);
    Row* row = rowAt(index);
    if (!row || row->recordId != recordId) return nullptr; // the window moved meanwhile
    if (bitmap) {
        row->thumbnail = std::move(bitmap);
        ++m_thumbnailsLoaded;
        return row->thumbnail.get();
    }
    row->noArt = true;
    return m_noArt;
}

void VlxTrackListWindow::RemoveRow(uint32_t index) {
    // Declared before the lock guard, these are destroyed after it, so the track and its bitmap
    // are freed once the lock is released.
    std::unique_ptr<VlxTrack> gone;
    std::unique_ptr<UiBitmap> goneThumb;
    std::lock_guard lock(m_lock);
    if (index < m_windowStart || index - m_windowStart >= m_rows.size()) return;
    auto it = m_rows.begin() + (index - m_windowStart);
    gone = std::move(it->track);
    goneThumb = std::move(it->thumbnail);
    m_rows.erase(it);
    // The end counts records, so it drops with the removed one; -1 has to stay, as it stands for
    // no known end.
    if (m_knownEnd > 0) --m_knownEnd;
}
