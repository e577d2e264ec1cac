#pragma once
// The rows of the tag list screen over the data layer: which store a mode
// reads (My Tags newest first, the chart and similar tracks in their stored
// order), and the window of loaded rows the list component asks for, each an
// owned track with its record identifier and its thumbnail once loaded.
//
// What it is for: the TrackListSource of VlxUiTagList. Reading a window is
// one seek and sequential reads; thumbnails are read and decoded by the list's
// loader thread without holding the window lock, so painting never waits for
// the disk. What it is not for: changing stored data; the lists are read-only
// here, deleting a tag is the data layer's (RemoveRow only follows it).

#include "screens/VlxUiTagList.h"
#include "storage/VlxAppData.h"
#include "toolkit/UiBitmap.h"

#include <memory>
#include <mutex>
#include <vector>

class VlxTrackListWindow final : public VlxUiTagList::TrackListSource {
public:
    // The same numbers as the screens' modes.
    enum class List : uint32_t { MyTags = 1, Chart = 2, Similar = 3 };

    // noArt: the thumbnail of a track without cover art (not owned; shared by
    // every such row).
    VlxTrackListWindow(VlxAppData& data, const UiBitmap* noArt);
    ~VlxTrackListWindow() override;

    // Empties the window and reads from the mode's store from now on. The
    // date text is formatted for each row while showDates is on.
    void SetList(List list, bool showDates);
    List list() const { return m_list; }
    // Drops the window and the store caches of this thread.
    void Clear();
    // Removes the row from the window (the record is already gone).
    void RemoveRow(uint32_t index);
    // The record identifier of a loaded row; 0 outside the window.
    uint32_t RecordIdAt(uint32_t index);
    // The row of a record in the list; -1 when the list does not hold it.
    int32_t IndexOf(uint32_t recordId);

    uint32_t GetCount() override;
    void LoadRange(uint32_t first, uint32_t count) override;
    const VlxTrack* GetTrack(uint32_t index) override;
    const UiBitmap* GetThumbnail(uint32_t index, bool cachedOnly) override;

    // Loaded thumbnails so far (tests, benchmarks).
    uint32_t thumbnailsLoaded() const { return m_thumbnailsLoaded.load(); }

private:
    struct Row {
        std::unique_ptr<VlxTrack> track;
        uint32_t recordId = 0;
        std::unique_ptr<UiBitmap> thumbnail;
        bool noArt = false; // shows the shared no-art image
    };
    VlxAppData::RecordStore* openStore();
    Row* rowAt(uint32_t index);

    VlxAppData& m_data;
    const UiBitmap* m_noArt;
    List m_list = List::MyTags;
    bool m_showDates = true;
    // Rows the store turned out to hold when a read ended early: the list
    // is shorter than the count said (rows deleted by another program).
    int64_t m_knownEnd = -1;

    std::mutex m_lock; // guards the window
    uint32_t m_windowStart = 0;
    std::vector<Row> m_rows;
    std::atomic<uint32_t> m_thumbnailsLoaded{0};
};
