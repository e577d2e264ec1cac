/*
 * Turns the dpi and the screen and client sizes into fonts, bar heights and the message box size.
 * Bar heights are measured from fonts made just before them, and the bars then decide how much
 * room the menu items get. Menu and message fonts follow the available height but stay between two
 * point sizes.
 */
#include "toolkit/UiMetrics.h"

#include <algorithm>

int32_t UiMetrics::pointsToPixels(int32_t dpi, int32_t points) {
    // Adding 36, half the divisor, rounds to the nearest pixel for values that are not negative:
    // 12 points at 100 dpi give 1236 / 72 = 17. The 64-bit product cannot overflow.
    return static_cast<int32_t>((static_cast<int64_t>(dpi) * points + 36) / 72);
}

std::unique_ptr<UiMetrics> UiMetrics::compute(const UiMetricsInput& in) {
    auto m = std::make_unique<UiMetrics>();
    const auto pt = [&](int32_t points) { return pointsToPixels(in.dpi, points); };
    // A pixel size kept between two point sizes.
    const auto kept = [&](int32_t pixels, int32_t low, int32_t high) { return std::clamp(pixels, pt(low), pt(high)); };
    m->titleFont = UiFont::create(pt(12), 800);
    m->softkeyFont = UiFont::create(pt(12), 800);
    m->headerFont = UiFont::create(pt(12), 700);
    m->smallFont = UiFont::create(pt(10), 400);

    const int32_t eightPercent = in.screenHeight * 8 / 100;
    const int32_t icon = in.titleIconHeight < 0 ? 30 : in.titleIconHeight;
    m->titleBarHeight = std::max({eightPercent, m->titleFont->height() + 2, icon + 2});
    m->softkeyBarHeight = m->softkeyFont->height() + 2;
    if (!in.smartphone) {
        m->softkeyBarHeight = std::max(m->softkeyBarHeight, eightPercent);
        const int32_t both = std::max(m->titleBarHeight, m->softkeyBarHeight);
        m->titleBarHeight = m->softkeyBarHeight = both;
    }
    m->headerHeight = std::max(m->headerFont->height() + 6, in.screenHeight * 6 / 100);
    // Eight items share the height between the bars. With a client height of 640 and bars of 51
    // each item gets 67, below the cap of 86 at 192 dpi; 80 percent of that is 53, which the menu
    // font limits cut to 32.
    const int32_t perItem = (in.clientHeight - m->titleBarHeight - m->softkeyBarHeight) / 8;
    const int32_t cap = static_cast<int32_t>(in.dpi * (in.smartphone ? 0.25 : 0.45));
    m->menuItemHeight = std::max(std::min(perItem, cap), 1);
    m->menuFont = UiFont::create(kept(m->menuItemHeight * 80 / 100, 9, 12), 700);
    m->messageTitleFont = UiFont::create(kept(in.clientHeight * 5 / 100, 11, 12), 700);
    m->messageTextFont = UiFont::create(kept(in.clientHeight * 4 / 100, 10, 12), 400);
    m->messageButtonFont = UiFont::create(kept(in.clientHeight * 5 / 100, 9, 12), 400);
    const int32_t side = in.smallScreen ? 240 : 480;
    m->messageBoxWidth = std::min(side, in.clientWidth * 80 / 100);
    m->messageBoxHeight = std::min(side, in.clientHeight * 80 / 100);
    return m;
}
