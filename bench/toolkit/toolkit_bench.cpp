// Frame costs of the toolkit on a 480 x 640 headless screen with a panel of
// 50 components (labels, buttons, boxes) below a title bar and a softkey bar:
// a full repaint of the window, and an idle frame (nothing animating, nothing
// dirty), with the number of heap allocations each makes.
//   toolkit_bench            Google Benchmark; "allocs" is allocations per iteration
#include "toolkit/UiButton.h"
#include "toolkit/UiDraw.h"
#include "toolkit/UiLabel.h"
#include "toolkit/UiMetrics.h"
#include "toolkit/UiScreen.h"
#include "toolkit/UiScreenPanel.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {
std::atomic<uint64_t> g_allocations{0};
} // namespace

// Every heap allocation of the process, C++ and C (Cairo, Pango, SDL) alike,
// goes through these; glibc's own entry points do the work.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* malloc(size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
}

namespace {

class Box : public UiComponent {
public:
    Box(int32_t x, int32_t y, int32_t w, int32_t h, UiColour c) : UiComponent(x, y, w, h), m_colour(c) {}
    void paint(UiCanvas& canvas) override { uidraw::fillRect(canvas, {0, 0, width(), height()}, m_colour); }
    bool animate() override { return false; }

private:
    UiColour m_colour;
};

struct Scene {
    Scene() {
        UiScreenOptions options;
        options.width = 480;
        options.height = 640;
        options.pace = false;
        screen = UiScreen::createHeadless(options);
        UiMetricsInput in;
        metrics = UiMetrics::compute(in);
        screen->setTitleBar(metrics->titleBarHeight, u"Vellix", nullptr, 0, 0x3A3430, 0x1E1A18, 0xFFFFFF,
                            metrics->titleFont.get());
        bar.add(1, u"Select");
        bar.add(2, u"Menu");
        screen->setSoftkeyBar(metrics->softkeyBarHeight, &bar, u"Select", u"Cancel", 0x3A3430, 0x1E1A18, 0xFFFFFF,
                              0x808080, 0xAE5F00, metrics->softkeyFont.get());
        panel = std::make_unique<UiScreenPanel>(0, 0, 480, 640);
        panel->setTransparent(false);
        panel->setBackgroundColor(0x1E1A18);
        screen->setPanel(panel.get());
        // 50 components: rows of a label, a button and a box, then labels.
        for (int i = 0; i < 50; ++i) {
            const int32_t y = 4 + (i / 2) * 21;
            const int32_t x = (i % 2) * 240;
            std::unique_ptr<UiComponent> c;
            switch (i % 3) {
            case 0:
                c = std::make_unique<UiLabel>(x + 4, y, 232, 20, false, u"A label of the list", metrics->smallFont.get());
                break;
            case 1: {
                auto b = std::make_unique<UiButton>(x + 4, y, 232, 20, u"Button", metrics->smallFont.get(), false, i);
                b->setStyle(UiButton::Style::RoundedRectangle, 2, 8);
                c = std::move(b);
                break;
            }
            default:
                c = std::make_unique<Box>(x + 4, y, 232, 20, 0x00AE5F00);
                break;
            }
            panel->addChild(c.get());
            parts.push_back(std::move(c));
        }
        screen->handleResize(480, 641);
        screen->handleResize(480, 640);
        screen->runFrame();
        screen->runFrame();
    }
    ~Scene() {
        parts.clear();
        screen->setPanel(nullptr);
        panel.reset();
        screen.reset();
    }
    std::unique_ptr<UiScreen> screen;
    std::unique_ptr<UiMetrics> metrics;
    UiMenuSpec bar;
    std::unique_ptr<UiScreenPanel> panel;
    std::vector<std::unique_ptr<UiComponent>> parts;
};

void BM_FullRepaint(benchmark::State& state) {
    Scene scene;
    uint64_t allocations = 0;
    for (auto _ : state) {
        const uint64_t before = g_allocations.load();
        scene.screen->paintAll();
        allocations += g_allocations.load() - before;
    }
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FullRepaint)->Unit(benchmark::kMillisecond);

void BM_IdleFrame(benchmark::State& state) {
    Scene scene;
    uint64_t allocations = 0;
    bool painted = false;
    for (auto _ : state) {
        const uint64_t before = g_allocations.load();
        scene.screen->runFrame();
        allocations += g_allocations.load() - before;
        painted = painted || scene.screen->lastFramePainted();
    }
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    state.counters["painted"] = painted ? 1 : 0;
}
BENCHMARK(BM_IdleFrame)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
