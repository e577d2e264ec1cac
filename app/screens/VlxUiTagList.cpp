/*
 * Draws a list of fixed-height rows and moves a scroll offset over it, while the source holds just
 * the rows around the view. Keys, pen and Select change m_scrollOffset through setScroll, directly
 * or frame by frame in animate; followScroll then checks whether the view has left the window and
 * calls loadWindow. That reads rows with LoadRange and hands the same range to the loader thread,
 * which fills in thumbnails and posts repaints. Both threads share the job fields under
 * m_loaderMutex, and a generation counter tells the loader that its job is outdated. Reload has to
 * run before there are rows to show.
 */
#include "screens/VlxUiTagList.h"

#include "platform/Clock.h"
#include "storage/VlxTrack.h"
#include "toolkit/UiDraw.h"
#include "toolkit/UiScreen.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sys/resource.h>

namespace {
// Elapsed times are computed as uint32_t differences of these ticks, so they stay correct when the
// counter wraps.
uint32_t now() { return Clock::current().tickCount(); }

constexpr int32_t DragThreshold = 9;
constexpr int32_t TapDistance = 5;
// A flick may last up to and including this time, but its distance shrinks to 0 there.
constexpr uint32_t FlickWindowMs = 500;
constexpr uint32_t FlickGapMs = 49;
constexpr double FlickFactor = 0.006;

// Absent text becomes an empty string, so its line in the row stays blank and the lines below keep
// their places.
std::string utf8Of(const OptText& t) { return t ? text::toUtf8(*t) : std::string(); }
} // namespace

VlxUiTagList::VlxUiTagList(int32_t x, int32_t y, int32_t width, int32_t height, const Style& style,
                           TrackListSource& source)
    : UiComponent(x, y, width, height), m_style(style), m_source(source) {
    const int32_t title = m_style.titleFont ? m_style.titleFont->height() : 16;
    const int32_t artists = m_style.artistsFont ? m_style.artistsFont->height() : 14;
    const int32_t date = m_style.dateFont ? m_style.dateFont->height() : 14;
    // The 6 covers 2 pixels above the text, 1 after each of the first two lines and 2 left below.
    // Without fonts and with a 48 pixel thumbnail this is max(16 + 14 + 14 + 6, 52) = 52.
    m_rowHeight = std::max(title + artists + date + 6, m_style.thumbnailSize + 4);
    m_margin = m_style.artistsFont ? std::max(1, m_style.artistsFont->averageCharWidth()) : 6;
}

VlxUiTagList::~VlxUiTagList() {
    {
        // The flag is set under the mutex so that the loader cannot miss it between testing its
        // condition and going to sleep. The lock must be released before the join, because the
        // loader needs it to leave. The join still waits for a thumbnail being read, so the source
        // has to outlive the list.
        std::lock_guard lock(m_loaderMutex);
        m_loaderStop = true;
        m_loaderGeneration.fetch_add(1);
    }
    m_loaderWake.notify_all();
    if (m_loader.joinable()) m_loader.join();
}

uint32_t VlxUiTagList::keyRepeatDelayFor(const std::string& oemInfo) {
    static const char* const models[] = {"HTC Touch Pro T7272", "HTC-P4600", "HTC-P4605",
                                         "HTC_S710"};
    // The whole string has to match, including case and punctuation.
    for (const char* model : models)
        if (oemInfo == model) return 150;
    return 0;
}

int32_t VlxUiTagList::pageRows() const {
    // At least 5 rows even in a low view: 300 pixels with 100 pixel rows gives 5, not 3.
    return std::max<int32_t>(5, m_rowHeight > 0 ? height() / m_rowHeight : 5);
}

int32_t VlxUiTagList::maxScroll() const {
    // The slack leaves a gap under the last row. It also makes this positive for a list that just
    // fits: 630 pixels of rows in a 640 pixel view give 10. Callers therefore compare
    // totalHeight() with height() before they use it as a limit.
    return std::max(0, totalHeight() - height() + ScrollSlack);
}

// --- rows and the window ---

void VlxUiTagList::Reset() {
    stopLoader();
    m_rowCount = 0;
    m_windowStart = 0;
    m_windowCount = 0;
    m_windowTop = 0;
    m_selected = -1;
    m_scrollOffset = 0;
    m_animDirection = 0;
    m_dragging = false;
    m_penIsDown = false;
    repaint();
}

void VlxUiTagList::Reload() {
    stopLoader();
    // The count comes first, because loadWindow clamps its range to it.
    m_rowCount = m_source.GetCount();
    m_windowRows = DefaultWindowRows;
    // The window must cover the view. With 16 pixel rows in a 640 pixel view, 30 rows reach only
    // 480, so the window becomes 2 * 40 = 80 rows.
    if (m_rowHeight > 0 && static_cast<int64_t>(m_windowRows) * m_rowHeight < height())
        m_windowRows = 2 * static_cast<uint32_t>((height() + m_rowHeight - 1) / m_rowHeight);
    m_scrollOffset = 0;
    m_animDirection = 0;
    // Clearing the selection first makes Select(0) below see a change and tell the handler, even
    // if row 0 was selected before.
    m_selected = -1;
    loadWindow(0, 1);
    if (m_rowCount > 0) Select(0, false, 0, false);
    repaint();
}

void VlxUiTagList::SetCount(uint32_t count) {
    m_rowCount = count;
    // With a count of 0 this gives -1, the value for no selection.
    if (m_selected >= static_cast<int32_t>(count)) m_selected = static_cast<int32_t>(count) - 1;
    // A list that now fits the view goes back to 0 rather than to the slack. The window is left
    // alone here, since loadWindow calls this method in the middle of its own work.
    if (m_scrollOffset > maxScroll()) setScroll(totalHeight() > height() ? maxScroll() : 0);
    repaint();
}

void VlxUiTagList::loadWindow(uint32_t start, int direction) {
    stopLoader();
    // Twice at most: the source may find the list shorter than it was counted
    // (rows deleted by another program); then the list shrinks, the view
    // moves up into what is left and the window is read again there.
    for (int pass = 0; pass < 2; ++pass) {
        // Keeps the subtraction two lines below from wrapping around when start lies past the end.
        start = std::min(start, m_rowCount);
        m_windowStart = start;
        m_windowCount = std::min(m_windowRows, m_rowCount - start);
        m_windowTop = static_cast<int32_t>(start) * m_rowHeight;
        m_source.LoadRange(start, m_windowCount);
        // Asked again only after LoadRange, since reading the rows is what can reveal a shorter
        // list. A larger count is not taken over here.
        const uint32_t count = m_source.GetCount();
        if (count >= m_rowCount) break;
        SetCount(count);
        const uint32_t viewTop = static_cast<uint32_t>(m_scrollOffset / std::max(1, m_rowHeight));
        // SetCount has already pulled the offset back. If 100 rows turn out to be 90 with a 30 row
        // window, start is at most 60, so the window is still full.
        start = std::min(viewTop, count > m_windowRows ? count - m_windowRows : 0);
    }
    if (m_windowCount > 0) startLoader(direction);
}

void VlxUiTagList::RowRemoved(uint32_t index) {
    if (index >= m_rowCount) return;
    --m_rowCount;
    // A selection below the removed row moves up with its track. If the selected row itself goes,
    // the index stays and now means the next track, unless it was the last: removing row 39 of 40
    // while it is selected leaves 38.
    if (m_selected > static_cast<int32_t>(index) ||
        m_selected >= static_cast<int32_t>(m_rowCount))
        --m_selected;
    if (m_rowCount == 0) m_selected = -1;
    // Refill the window: the rows below the removed one moved up.
    uint32_t start = m_windowStart;
    if (start >= m_rowCount) start = m_rowCount > m_windowRows ? m_rowCount - m_windowRows : 0;
    loadWindow(start, 1);
    if (m_scrollOffset > maxScroll()) setScroll(totalHeight() > height() ? maxScroll() : 0);
    // Told even when the index is unchanged, because it may now stand for another track.
    if (m_listHandler) m_listHandler->OnSelectionChanged(m_selected);
    repaint();
}

// --- the loader thread ---

void VlxUiTagList::stopLoader() {
    std::lock_guard lock(m_loaderMutex);
    // Opens a new generation and marks it finished at once. If job 7 is running, both values
    // become 8: the loader leaves job 7 at its next row and then sleeps, until startLoader makes
    // the generation 9. A thumbnail being read is not waited for.
    m_loaderGeneration.fetch_add(1);
    m_loaderFinished = m_loaderGeneration.load();
    m_jobCount = 0;
    m_loaderDone = true;
}

void VlxUiTagList::waitForLoader() {
    std::unique_lock lock(m_loaderMutex);
    // Returns at once when no job is pending, since stopLoader leaves both numbers equal.
    m_loaderIdle.wait(lock, [&] { return m_loaderFinished == m_loaderGeneration.load(); });
}

void VlxUiTagList::startLoader(int direction) {
    m_loaderDirection = direction < 0 ? -1 : 1;
    {
        std::lock_guard lock(m_loaderMutex);
        // The generation and the job fields change under one lock, so the loader never copies a
        // mixture of two jobs.
        m_loaderGeneration.fetch_add(1);
        m_jobFirst = m_windowStart;
        m_jobCount = m_windowCount;
        m_jobDirection = m_loaderDirection;
        m_loaderDone = false;
        // The thread is created with the first window that has rows, and blocks on the mutex until
        // this block ends.
        if (!m_loader.joinable()) m_loader = std::thread([this] { loaderLoop(); });
    }
    // If the loader is busy this wakes nobody, but it tests the generation before it sleeps and so
    // still finds the job.
    m_loaderWake.notify_one();
}

void VlxUiTagList::loaderLoop() {
    // On Linux this applies to the calling thread alone, so it has to run here and not where the
    // thread is created.
    setpriority(PRIO_PROCESS, 0, 5); // below normal: painting comes first
    std::weak_ptr<bool> alive = aliveToken();
    UiScreen* screen = UiScreen::getInstance();
    std::unique_lock lock(m_loaderMutex);
    for (;;) {
        m_loaderWake.wait(lock, [&] {
            return m_loaderStop || m_loaderFinished != m_loaderGeneration.load();
        });
        if (m_loaderStop) return;
        const uint32_t generation = m_loaderGeneration.load();
        const uint32_t first = m_jobFirst;
        const uint32_t count = m_jobCount;
        const int dir = m_jobDirection;
        // Thumbnails are read without the mutex, so stopLoader and startLoader can get in during a
        // job.
        lock.unlock();
        for (uint32_t i = 0; i < count; ++i) {
            if (m_loaderGeneration.load() != generation) break;
            // Starts at the end of the window where the view is. For rows 60 to 89 that is 60
            // upwards when scrolling down, and 89 downwards when scrolling up.
            const uint32_t index = dir > 0 ? first + i : first + count - 1 - i;
            const bool had = m_source.GetThumbnail(index, true) != nullptr;
            // Only a thumbnail that was missing and has now loaded needs a repaint.
            if (!had && m_source.GetThumbnail(index, false) && screen) {
                // The repaint is posted rather than called from this thread. The list may be gone
                // when the task runs, so the token is tested before any member is touched.
                screen->post([this, alive] {
                    if (auto a = alive.lock(); a && *a && isVisible()) repaint();
                });
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        lock.lock();
        // An outdated job must not report itself finished, or waitForLoader could return before
        // the newer one is done.
        if (m_loaderGeneration.load() == generation) {
            m_loaderFinished = generation;
            m_loaderDone = true;
            m_loaderIdle.notify_all();
        }
    }
}

// --- selection and scrolling ---

void VlxUiTagList::Select(int32_t index, bool scrollIntoView, int direction, bool animated) {
    // An index outside the list, or any index in an empty one, is ignored.
    if (m_rowCount == 0 || index < 0 || index >= static_cast<int32_t>(m_rowCount)) return;
    if (index != m_selected) {
        m_selected = index;
        repaint();
        if (m_listHandler) m_listHandler->OnSelectionChanged(index);
    }
    if (!scrollIntoView || totalHeight() <= height()) return;
    const int32_t top = index * m_rowHeight;
    const int32_t bottom = top + m_rowHeight;
    // During an animation the row is placed against the destination, so quick key presses add up
    // instead of starting from a half-way position.
    int32_t target = m_animDirection != 0 ? m_animTo : m_scrollOffset;
    // Scrolls just far enough to show the row plus the slack. With 100 pixel rows in a 640 pixel
    // view, row 6 ends at 700, so the target is 700 + 20 - 640 = 80.
    if (bottom + ScrollSlack > target + height()) target = bottom + ScrollSlack - height();
    else if (top - ScrollSlack < target) target = std::max(top - ScrollSlack, 0);
    target = std::min(target, totalHeight() - height() + ScrollSlack);
    (void)direction;
    if (target != m_scrollOffset) scrollTo(target, animated);
}

void VlxUiTagList::scrollTo(int32_t target, bool animated) {
    target = std::clamp(target, 0, maxScroll());
    if (!animated) {
        // The direction has to be taken before setScroll overwrites the old offset.
        const int dir = target < m_scrollOffset ? -1 : 1;
        m_animDirection = 0;
        setScroll(target);
        followScroll(dir);
        return;
    }
    // Only records the movement; animate() changes the offset. A target equal to the offset gives
    // direction 0, which means no animation.
    m_animFrom = m_scrollOffset;
    m_animTo = target;
    m_animStart = now();
    m_animDirection = target < m_scrollOffset ? -1 : target > m_scrollOffset ? 1 : 0;
    repaint();
}

void VlxUiTagList::setScroll(int32_t offset) {
    // Does not move the window: a caller that scrolls has to call followScroll afterwards.
    if (offset == m_scrollOffset) return;
    m_scrollOffset = offset;
    repaint();
}

void VlxUiTagList::followScroll(int direction) {
    if (m_rowCount == 0 || m_rowHeight <= 0) return;
    const int32_t windowBottom = m_windowTop + static_cast<int32_t>(m_windowCount) * m_rowHeight;
    const bool windowEndsList = m_windowStart + m_windowCount >= m_rowCount;
    if (direction < 0 && m_scrollOffset < m_windowTop) {
        // Going up, the new window ends at the lowest row in view. With 100 pixel rows, a 640
        // pixel view, offset 3950 and a window of 30 rows from row 40, this is 689 / 100 = 6, so
        // the window starts at 40 + 6 - 30 = 16. Near the top the result can be negative, hence
        // the signed type and the clamp.
        const int32_t rowsToViewBottom =
            (m_scrollOffset + height() - m_windowTop + m_rowHeight - 1) / m_rowHeight;
        const int64_t start = static_cast<int64_t>(m_windowStart) + rowsToViewBottom -
                              static_cast<int64_t>(m_windowRows);
        loadWindow(static_cast<uint32_t>(std::max<int64_t>(0, start)), -1);
    } else if (direction > 0 &&
               m_scrollOffset + height() > windowBottom + (windowEndsList ? ScrollSlack : 0)) {
        loadWindow(static_cast<uint32_t>(m_scrollOffset / m_rowHeight), 1);
    }
}

bool VlxUiTagList::animate() {
    if (m_animDirection == 0) return false;
    const uint32_t t = now() - m_animStart;
    const int32_t distance = std::abs(m_animTo - m_animFrom);
    int32_t offset;
    if (t >= AnimationMs) {
        offset = m_animTo;
    } else {
        // Ease-out: the distance times (2T - t) * t / T². For 400 pixels after 100 of 500 ms that
        // is 900 * 100 * 400 / 250000 = 144. The 64-bit product cannot overflow on long distances.
        const int64_t moved = std::min<int64_t>(
            distance, static_cast<int64_t>(2 * AnimationMs - t) * t * distance /
                          (static_cast<int64_t>(AnimationMs) * AnimationMs));
        offset = m_animFrom + m_animDirection * static_cast<int32_t>(moved);
    }
    // Kept in a copy, because the last frame clears the member before followScroll needs the
    // direction.
    const int dir = m_animDirection;
    setScroll(std::clamp(offset, 0, maxScroll()));
    if (t >= AnimationMs) m_animDirection = 0;
    followScroll(dir);
    return m_animDirection != 0;
}

void VlxUiTagList::onResized(int32_t, int32_t) {
    // A taller view lowers the largest offset, so the current one may now lie past it.
    if (m_scrollOffset > maxScroll()) setScroll(totalHeight() > height() ? maxScroll() : 0);
}

// --- keys ---

bool VlxUiTagList::onKey(uint32_t key, bool isDown) {
    if (m_rowCount == 0) return false;
    const int32_t last = static_cast<int32_t>(m_rowCount) - 1;
    if (key == vk::Enter) {
        // Enter acts on release; the press is only consumed.
        if (!isDown && m_selected >= 0 && m_listHandler) m_listHandler->OnItemActivated(m_selected);
        return true;
    }
    if (!isDown) return key == vk::Up || key == vk::Down || key == vk::Left || key == vk::Right;
    switch (key) {
    case vk::Left:
        // Paging stops at the first and last row and does not wrap, whatever m_wrapAround says.
        Select(std::max(0, m_selected - pageRows()), true, -1);
        return true;
    case vk::Right:
        Select(std::min(last, m_selected + pageRows()), true, 1);
        return true;
    case vk::Up:
    case vk::Down: {
        const bool up = key == vk::Up;
        // Only an arrow that comes early in a running scroll is swallowed; a step that did not
        // scroll delays nothing.
        if (m_animDirection != 0 && m_keyRepeatDelay > 0 && now() - m_animStart < m_keyRepeatDelay)
            return true;
        int32_t next = m_selected + (up ? -1 : 1);
        if (next < 0 || next > last) {
            if (!m_wrapAround) return false;
            // Adding the count keeps the dividend from going negative: with 3 rows, -1 becomes 2
            // and 3 becomes 0.
            next = (next + static_cast<int32_t>(m_rowCount)) % static_cast<int32_t>(m_rowCount);
        }
        Select(next, true, up ? -1 : 1);
        return true;
    }
    default:
        return false;
    }
}

// --- pen ---

bool VlxUiTagList::onPointer(int32_t x, int32_t y, PenPhase phase) {
    const bool scrollable = totalHeight() > height();
    const uint32_t t = now();
    switch (phase) {
    case PenPhase::Down: {
        m_penIsDown = true;
        // Two origins are kept: the down point decides whether this is a tap, while the anchor,
        // which moves when the pen turns back, measures the flick.
        m_penDownX = x;
        m_penDownY = y;
        m_penLastY = y;
        m_penAnchorY = y;
        m_penAnchorTime = t;
        m_penDownTime = t;
        m_penDirection = 0;
        m_dragging = false;
        // A running animation stops where it is, so the pen holds the list.
        if (m_animDirection != 0) m_animDirection = 0;
        requestFocus(false);
        // Converts from view to list position: y 130 at offset 250 with 100 pixel rows is 380 /
        // 100 = row 3.
        const int32_t row = (y + m_scrollOffset) / std::max(1, m_rowHeight);
        m_tapRow = -1;
        if (y >= 0 && row >= 0 && row < static_cast<int32_t>(m_rowCount)) {
            m_tapRow = row;
            Select(row, false, 0);
        }
        return true;
    }
    case PenPhase::Move: {
        if (!m_penIsDown) return true;
        // Once a drag has begun the threshold no longer counts, so the pen can return to its
        // anchor and still move the list.
        if (scrollable && (m_dragging || std::abs(y - m_penAnchorY) > DragThreshold)) {
            m_dragging = true;
            const int32_t dy = y - m_penLastY;
            const int dir = dy > 0 ? 1 : dy < 0 ? -1 : 0;
            if (dir != 0 && m_penDirection != 0 && dir != m_penDirection) {
                // Turning back: a flick counts from the turning point.
                m_penAnchorY = m_penLastY;
                m_penAnchorTime = t;
            }
            if (dir != 0) m_penDirection = dir;
            const int32_t before = m_scrollOffset;
            setScroll(std::clamp(m_scrollOffset - dy, 0, maxScroll()));
            followScroll(m_scrollOffset < before ? -1 : 1);
        }
        // Updated below the threshold too, so the list does not jump when a drag starts: from 300
        // to 293 to 285, it moves by 8 and not by 15.
        m_penLastY = y;
        return true;
    }
    case PenPhase::Up: {
        if (!m_penIsDown) return true;
        m_penIsDown = false;
        const int32_t dy = y - m_penAnchorY;
        const uint32_t dt = std::max<uint32_t>(1, t - m_penAnchorTime);
        if (scrollable && std::abs(dy) > DragThreshold && dt < FlickWindowMs + 1 &&
            t - m_lastFlickTime > FlickGapMs) {
            m_lastFlickTime = t;
            // The quicker the stroke, the farther it goes: 200 pixels in 250 ms give (500 - 250) *
            // 0.006 * 200, about 300 more pixels. scrollTo limits the target to the list.
            const int32_t distance = static_cast<int32_t>(
                (static_cast<double>(FlickWindowMs) - dt) * FlickFactor * std::abs(dy));
            // The pen moving down pulls the list towards its top.
            const int dir = dy > 0 ? -1 : 1;
            int32_t target = m_scrollOffset + dir * distance;
            // With an animation already running the same way, the farther target wins, so a flick
            // does not shorten it.
            if (m_animDirection == dir)
                target = dir > 0 ? std::max(target, m_animTo) : std::min(target, m_animTo);
            m_dragging = false;
            scrollTo(target, true);
            return true;
        }
        const bool tap = !m_dragging && std::abs(y - m_penDownY) <= TapDistance &&
                         std::abs(x - m_penDownX) <= TapDistance;
        m_dragging = false;
        // Pen down has already selected the row, so a first tap activates it too, provided the
        // clock has advanced since then.
        if (tap && m_tapRow >= 0 && m_tapRow == m_selected && t > m_penDownTime) {
            // Brings a partly hidden row fully into view before the handler is called.
            Select(m_tapRow, true, 0);
            if (m_listHandler) m_listHandler->OnItemActivated(m_tapRow);
        }
        return true;
    }
    }
    return false;
}

// --- painting ---

void VlxUiTagList::paint(UiCanvas& canvas) {
    UiCanvasSaver saver(canvas);
    canvas.clipTo({0, 0, width(), height()});
    if (m_rowHeight <= 0 || m_windowCount == 0) return;
    const UiRect clip = canvas.clipBox();
    for (uint32_t i = 0; i < m_windowCount; ++i) {
        const int32_t top = m_windowTop + static_cast<int32_t>(i) * m_rowHeight - m_scrollOffset;
        // Tops only grow from here on, so no later row can be visible.
        if (top >= clip.bottom) break;
        if (top + m_rowHeight <= clip.top) continue;
        paintRow(canvas, m_windowStart + i, top);
    }
}

void VlxUiTagList::paintRow(UiCanvas& canvas, uint32_t index, int32_t top) {
    const VlxTrack* track = m_source.GetTrack(index);
    // A row the source does not hold is left blank.
    if (!track) return;
    // The highlight depends on the focus, which is why gaining or losing it repaints the list.
    const bool selectedRow = isFocused() && static_cast<int32_t>(index) == m_selected;
    const UiRect row = UiRect::fromSize(0, top, width(), m_rowHeight);
    if (selectedRow) uidraw::fillRect(canvas, row, m_style.selectionColour);

    if (m_showNumbers && m_style.artistsFont) {
        const std::string number = std::to_string(index + 1);
        uidraw::drawText(canvas, number, {m_margin, top, 4 * m_margin, top + m_rowHeight},
                         *m_style.artistsFont, m_style.titleColour,
                         uitext::Right | uitext::VCentre | uitext::SingleLine);
    }

    // The thumbnail sits in a square of the thumbnail size, centred, cropped
    // when it is larger.
    const int32_t size = m_style.thumbnailSize;
    // The column for the number is left free even when numbers are off.
    const int32_t thumbX = 5 * m_margin;
    const int32_t thumbY = top + 2;
    // Painting asks for cached thumbnails only and so never waits for one to load; the loader
    // posts a repaint later.
    const UiBitmap* thumb = m_source.GetThumbnail(index, true);
    if (!thumb) thumb = m_style.placeholder;
    if (thumb) {
        UiCanvasSaver thumbSaver(canvas);
        canvas.clipTo(UiRect::fromSize(thumbX, thumbY, size, size));
        uidraw::drawBitmap(canvas, *thumb, thumbX + (size - thumb->width()) / 2,
                           thumbY + (size - thumb->height()) / 2);
    }

    const int32_t textLeft = thumbX + size + 4;
    const int32_t textRight = width() - 2;
    if (textRight > textLeft) {
        const uint32_t flags = uitext::SingleLine | uitext::EndEllipsis | uitext::Left;
        int32_t y = top + 2;
        if (m_style.titleFont) {
            const int32_t h = m_style.titleFont->height();
            uidraw::drawText(canvas, utf8Of(track->GetDisplayTitle()), {textLeft, y, textRight, y + h},
                             *m_style.titleFont, m_style.titleColour, flags);
            y += h + 1;
        }
        if (m_style.artistsFont) {
            const int32_t h = m_style.artistsFont->height();
            uidraw::drawText(canvas, utf8Of(track->GetArtistsText()), {textLeft, y, textRight, y + h},
                             *m_style.artistsFont, m_style.artistsColour, flags);
            y += h + 1;
        }
        if (m_showDates && m_style.dateFont && track->dateText[0] != u'\0') {
            const int32_t h = m_style.dateFont->height();
            // Reads up to the terminating zero, not the whole array.
            const std::u16string_view date(track->dateText.data());
            uidraw::drawText(canvas, text::toUtf8(date), {textLeft, y, textRight, y + h},
                             *m_style.dateFont, m_style.dateColour, flags);
        }
    }
    // The line has the selection colour and would not show on the filled row.
    if (!selectedRow)
        uidraw::fillRect(canvas, {0, top + m_rowHeight - 1, width(), top + m_rowHeight},
                         m_style.selectionColour);
}
