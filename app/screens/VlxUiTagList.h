#pragma once
// The scrolling track list of the tag list screen (My Tags, the chart, similar
// tracks): one row per track with its thumbnail, display title, artists and
// either the tag date or the position number.
//
// What it is for: lists of any length. It never asks its source for more than
// a window of rows (windowRows, 30 or two screenfuls); the window follows the
// scroll position, and a loader thread fetches the thumbnails of the window's
// rows off the user-interface thread. Scrolling is an ease-out animation of
// 500 ms driven by the frame loop, started by keys, by selecting a row and by
// flicking the pen; dragging follows the pen directly.
//
// What it is not for: storage. Rows come from a TrackListSource; the source
// owns the tracks and thumbnails and guards them with its own lock, because the
// loader thread asks it for thumbnails while the user-interface thread paints.

#include "toolkit/UiBitmap.h"
#include "toolkit/UiComponent.h"
#include "toolkit/UiFont.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <string>
#include <thread>

class VlxTrack;

class VlxUiTagList : public UiComponent {
public:
    class TrackListSource {
    public:
        virtual ~TrackListSource() = default;
        virtual uint32_t GetCount() = 0;
        // Makes rows first ... first + count - 1 the window; may end early at
        // the end of the underlying list. User-interface thread only.
        virtual void LoadRange(uint32_t first, uint32_t count) = 0;
        // The row's track, or null outside the window. The track stays valid
        // until the next LoadRange or RemoveRow (user-interface thread only).
        virtual const VlxTrack* GetTrack(uint32_t index) = 0;
        // The row's thumbnail, or null outside the window; with cachedOnly a
        // thumbnail not yet loaded gives null, otherwise it is loaded (the
        // loader thread calls it so). Valid as GetTrack's track.
        virtual const UiBitmap* GetThumbnail(uint32_t index, bool cachedOnly) = 0;
    };
    class EventHandler {
    public:
        virtual ~EventHandler() = default;
        virtual void OnSelectionChanged(int32_t index) = 0;
        virtual void OnItemActivated(int32_t index) = 0;
    };
    struct Style {
        const UiFont* titleFont = nullptr;
        const UiFont* artistsFont = nullptr;
        const UiFont* dateFont = nullptr;
        UiColour titleColour = 0xFFFFFF;
        UiColour artistsColour = 0xFFFFFF;
        UiColour dateColour = 0x808080;
        UiColour selectionColour = 0x333333;
        // Shown while a row's thumbnail is still loading (not owned).
        const UiBitmap* placeholder = nullptr;
        int32_t thumbnailSize = 48;
    };

    static constexpr uint32_t AnimationMs = 500;
    static constexpr int32_t ScrollSlack = 20;
    static constexpr uint32_t DefaultWindowRows = 30;

    VlxUiTagList(int32_t x, int32_t y, int32_t width, int32_t height, const Style& style,
                 TrackListSource& source);
    ~VlxUiTagList() override;

    void setListEventHandler(EventHandler* handler) { m_listHandler = handler; }
    void SetShowNumbers(bool on) { m_showNumbers = on; }
    void SetShowDates(bool on) { m_showDates = on; }
    void SetWrapAround(bool on) { m_wrapAround = on; }
    // 150 ms on the device models that repeat arrow keys too fast, 0 elsewhere.
    void SetKeyRepeatDelay(uint32_t ms) { m_keyRepeatDelay = ms; }
    static uint32_t keyRepeatDelayFor(const std::string& oemInfo);

    // Drops the window and loads the list again from its first row.
    void Reload();
    // Empties the list (no rows, no selection) and stops the loader.
    void Reset();
    void SetCount(uint32_t count);
    // direction: the way the list moves for the window that follows (-1 up,
    // +1 down, 0 by the position).
    void Select(int32_t index, bool scrollIntoView, int direction, bool animated = true);
    // The row was removed from the source's list (the source already dropped
    // it from its window): the rows below move up one.
    void RowRemoved(uint32_t index);

    void paint(UiCanvas& canvas) override;
    bool animate() override;
    bool onKey(uint32_t key, bool isDown) override;
    bool onPointer(int32_t x, int32_t y, PenPhase phase) override;
    void onResized(int32_t width, int32_t height) override;
    void onFocusGained(UiComponent*) override { repaint(); }
    void onFocusLost(UiComponent*) override { repaint(); }

    int32_t selected() const { return m_selected; }
    uint32_t rowCount() const { return m_rowCount; }
    int32_t rowHeight() const { return m_rowHeight; }
    int32_t scrollOffset() const { return m_scrollOffset; }
    uint32_t windowStart() const { return m_windowStart; }
    uint32_t windowRows() const { return m_windowRows; }
    uint32_t windowCount() const { return m_windowCount; }
    bool isAnimating() const { return m_animDirection != 0; }
    int32_t pageRows() const;
    int32_t totalHeight() const { return static_cast<int32_t>(m_rowCount) * m_rowHeight; }
    // The loader is done with the current window (tests, benchmarks).
    bool loaderIdle() const { return m_loaderDone.load(); }
    // Waits until the loader is done with the current window.
    void waitForLoader();

private:
    void loadWindow(uint32_t start, int direction);
    void startLoader(int direction);
    void stopLoader();
    void scrollTo(int32_t target, bool animated);
    // Moves the window when the view left it; after each scroll step.
    void followScroll(int direction);
    int32_t maxScroll() const;
    void setScroll(int32_t offset);
    void paintRow(UiCanvas& canvas, uint32_t index, int32_t top);

    Style m_style;
    TrackListSource& m_source;
    EventHandler* m_listHandler = nullptr;
    int32_t m_rowHeight = 0;
    int32_t m_margin = 0;
    bool m_showNumbers = false;
    bool m_showDates = true;
    bool m_wrapAround = false;
    uint32_t m_rowCount = 0;
    uint32_t m_windowRows = DefaultWindowRows;
    uint32_t m_windowStart = 0;
    uint32_t m_windowCount = 0;
    int32_t m_windowTop = 0;
    int32_t m_selected = -1;
    int32_t m_scrollOffset = 0;

    // Animation.
    int m_animDirection = 0;
    int32_t m_animFrom = 0;
    int32_t m_animTo = 0;
    uint32_t m_animStart = 0;
    uint32_t m_keyRepeatDelay = 0;

    // Pen.
    int32_t m_penLastY = 0;
    int32_t m_penAnchorY = 0;
    int32_t m_penDownY = 0;
    int32_t m_penDownX = 0;
    uint32_t m_penAnchorTime = 0;
    uint32_t m_penDownTime = 0;
    bool m_penIsDown = false;
    bool m_dragging = false;
    int m_penDirection = 0;
    uint32_t m_lastFlickTime = 0;
    int32_t m_tapRow = -1;

    // The loader: one thread for the life of the list, given each new window
    // as a job. A newer job (generation) makes it drop the old one at the
    // next row, so moving the window never waits for a thumbnail being read.
    void loaderLoop();
    std::thread m_loader;
    std::mutex m_loaderMutex;
    std::condition_variable m_loaderWake;
    std::condition_variable m_loaderIdle;
    bool m_loaderStop = false;
    uint32_t m_jobFirst = 0;
    uint32_t m_jobCount = 0;
    int m_jobDirection = 1;
    std::atomic<uint32_t> m_loaderGeneration{0};
    uint32_t m_loaderFinished = 0; // the generation last done, under the mutex
    std::atomic<bool> m_loaderDone{true};
    int m_loaderDirection = 1;
};
