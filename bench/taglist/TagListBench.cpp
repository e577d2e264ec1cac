// Figures of the My Tags list on a real volume in a temporary folder and the
// headless screen at 480 x 640 (or the size given: taglist_bench 240 320):
//   - 10,000 tags, each with its own 72 x 72 thumbnail;
//   - open: choosing the list, the first window read, the first frame painted;
//   - every frame while flick-scrolling down the whole list and back up, the
//     thumbnail loader running beside it as it does for users.
// The list's animation runs on a clock moved 28 ms per frame, so the flicks
// are the same on every run; the frame times are wall-clock times.

#include "platform/Clock.h"
#include "screens/VlxTrackListWindow.h"
#include "screens/VlxUiTagList.h"
#include "storage/VlxAppData.h"
#include "storage/VlxStorageMgrImpl.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPng.h"
#include "toolkit/UiDraw.h"
#include "toolkit/UiScreen.h"
#include "toolkit/UiScreenPanel.h"
#include "wire/Base64.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/resource.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Wall = std::chrono::steady_clock;

double msSince(Wall::time_point start) {
    return std::chrono::duration<double, std::milli>(Wall::now() - start).count();
}

// This thread's context switches so far: voluntary ones (it waited for a
// lock or the disk) and involuntary ones (the system gave its processor to
// another program).
struct Switches {
    long waited = 0;
    long preempted = 0;
};
Switches threadSwitches() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return {u.ru_nvcsw, u.ru_nivcsw};
}

// The processor time this thread has used, in ms: a frame's own work, apart
// from the time other programs on a busy machine kept it waiting.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

class StepClock final : public Clock {
public:
    uint32_t tickCount() const override { return tick; }
    uint64_t fileTimeNow() const override { return Clock::system().fileTimeNow(); }
    int32_t utcOffsetSeconds(uint64_t t) const override { return Clock::system().utcOffsetSeconds(t); }
    uint32_t tick = 1000;
};

std::string pngOf(int size, uint32_t seed) {
    return Base64Encode(testpng::solid(size, size, static_cast<uint8_t>(seed * 7),
                                       static_cast<uint8_t>(seed * 3), static_cast<uint8_t>(seed >> 3)));
}

void report(const char* what, std::vector<double> samples, double target) {
    std::sort(samples.begin(), samples.end());
    double total = 0;
    for (double s : samples) total += s;
    std::printf("%-36s n=%-5zu mean %7.3f  median %7.3f  p99 %7.3f  worst %7.3f ms", what,
                samples.size(), total / static_cast<double>(samples.size()), samples[samples.size() / 2],
                samples[std::min(samples.size() - 1, samples.size() * 99 / 100)], samples.back());
    if (target > 0) std::printf("  (worst < %.0f ms: %s)", target, samples.back() < target ? "met" : "MISSED");
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    const int32_t width = argc > 2 ? std::atoi(argv[1]) : 480;
    const int32_t height = argc > 2 ? std::atoi(argv[2]) : 640;
    const bool small = std::min(width, height) < 400;
    const int32_t thumb = small ? 48 : 72;
    const int32_t dpi = small ? 96 : 192;
    const uint32_t tags = 10000;

    const TempFolder folder("bench");
    if (folder.path().empty()) {
        std::perror("mkdtemp");
        return 1;
    }
    const ScopedEnv dataHome("XDG_DATA_HOME", folder.string());
    int status = 0;
    {
        VlxStorageMgrImpl storage;
        VlxAppData data(storage);
        if (data.Initialise().failed()) {
            std::fprintf(stderr, "taglist_bench: the volume could not be made\n");
            return 1;
        }
        const Wall::time_point fillStart = Wall::now();
        {
            VlxAppData::Change change(data);
            for (uint32_t i = 0; i < tags; ++i) {
                VlxArtImage art;
                art.data = text::fromAscii(pngOf(thumb, i));
                uint32_t artId = 0;
                (void)data.AddArtImage(art, &artId);
                VlxTrack track;
                track.SetTrackId(i + 1);
                track.SetStringProperty(VlxTrack::PropTitle, u"A title of some length, number " +
                                                                 text::fromAscii(std::to_string(i)));
                track.AddArtist(i + 1).name = u"Some Artist";
                track.SetTagTime(filetime::fromUnixSeconds(1'800'000'000 - static_cast<int64_t>(i) * 60));
                track.SetThumbnailImage(artId);
                uint32_t id = 0;
                (void)data.AddMyTag(track, &id);
            }
            (void)change.Commit();
        }
        std::printf("taglist_bench %dx%d: %u tags with %dx%d thumbnails stored in %.0f ms\n", width,
                    height, tags, thumb, thumb, msSince(fillStart));

        StepClock clock;
        Clock::setCurrent(&clock);
        UiScreenOptions options;
        options.width = width;
        options.height = height;
        options.dpi = dpi;
        options.pace = false;
        auto screen = UiScreen::createHeadless(options);
        UiScreenPanel panel(0, 0, width, height);
        panel.setTransparent(false);
        panel.setBackgroundColor(0);
        screen->setPanel(&panel);
        auto titleFont = UiFont::create(dpi * 12 / 72, 700);
        auto artistsFont = UiFont::create(dpi * 10 / 72, 400);
        auto dateFont = UiFont::create(dpi * 10 / 72, 400);
        auto placeholder = UiBitmap::create(thumb, thumb);
        auto noArt = UiBitmap::create(thumb, thumb);

        std::vector<double> opens;
        std::vector<double> frames;
        std::vector<double> movedFrames;
        std::vector<double> steadyFrames;
        std::vector<double> cpuFrames;
        // Frames over the target: how many waited for a lock or the disk, and
        // how many were only kept from the processor by other programs.
        uint32_t slowWaited = 0;
        uint32_t slowPreempted = 0;
        uint32_t slowWaitedMoved = 0;
        // Wall times of the frames no other program interrupted.
        std::vector<double> ownFrames;
        uint32_t worstOpenWindow = 0;
        for (int round = 0; round < 5; ++round) {
            const Wall::time_point open = Wall::now();
            VlxTrackListWindow window(data, noArt.get());
            window.SetList(VlxTrackListWindow::List::MyTags, true);
            VlxUiTagList::Style style;
            style.titleFont = titleFont.get();
            style.artistsFont = artistsFont.get();
            style.dateFont = dateFont.get();
            style.placeholder = placeholder.get();
            style.thumbnailSize = thumb;
            VlxUiTagList list(0, 0, width, height, style, window);
            panel.addChild(&list);
            list.Reload();
            list.requestFocus(false);
            screen->runFrame();
            opens.push_back(msSince(open));
            worstOpenWindow = std::max(worstOpenWindow, list.windowCount());
            if (list.rowCount() != tags) {
                std::fprintf(stderr, "taglist_bench: the list counts %u rows\n", list.rowCount());
                status = 1;
            }
            if (round > 0) {
                panel.removeChild(&list);
                continue;
            }
            // Flick down through the whole list, then back up, one frame per 28 ms.
            auto flick = [&](int32_t from, int32_t to) {
                screen->handlePointer(width / 2, from, PenPhase::Down);
                for (int i = 1; i <= 4; ++i) {
                    clock.tick += 20;
                    screen->handlePointer(width / 2, from + (to - from) * i / 4, PenPhase::Move);
                }
                screen->handlePointer(width / 2, to, PenPhase::Up);
                do {
                    clock.tick += UiScreen::FrameMs;
                    const uint32_t startBefore = list.windowStart();
                    const Wall::time_point f = Wall::now();
                    const double cpu = threadCpuMs();
                    const Switches before = threadSwitches();
                    screen->runFrame();
                    frames.push_back(msSince(f));
                    cpuFrames.push_back(threadCpuMs() - cpu);
                    const Switches after = threadSwitches();
                    if (after.preempted == before.preempted) ownFrames.push_back(frames.back());
                    if (frames.back() >= 16) {
                        if (after.waited > before.waited) {
                            ++slowWaited;
                            if (list.windowStart() != startBefore) ++slowWaitedMoved;
                        } else if (after.preempted > before.preempted) {
                            ++slowPreempted;
                        }
                    }
                    (list.windowStart() != startBefore ? movedFrames : steadyFrames).push_back(frames.back());
                } while (list.isAnimating());
            };
            const int32_t far = height * 7 / 8;
            const int32_t near = height / 8;
            while (list.scrollOffset() < list.totalHeight() - list.height()) flick(far, near);
            const int32_t bottomRow = list.scrollOffset() / list.rowHeight();
            while (list.scrollOffset() > 0) flick(near, far);
            std::printf("flicked to row %d and back; %u thumbnails decoded off the UI thread\n",
                        bottomRow, window.thumbnailsLoaded());
            panel.removeChild(&list);
        }
        report("open to first painted frame", opens, 0);
        report("frame while flick-scrolling", frames, 16);
        report("  of which the window moved", movedFrames, 0);
        report("  of which the window stayed", steadyFrames, 0);
        report("frame's own processor time", cpuFrames, 0);
        report("frame not preempted, wall time", ownFrames, 16);
        std::printf("frames of 16 ms or more: %u waited for a lock or the disk (%u of them moved the "
                    "window), %u were preempted\n",
                    slowWaited, slowWaitedMoved, slowPreempted);
        std::printf("rows in memory at most: %u\n", worstOpenWindow);
        screen.reset();
        Clock::setCurrent(nullptr);
    }
    return status;
}
