#pragma once
// The fonts and bar sizes of the whole window, derived from the screen's dpi
// and size: remade on every resize by whoever owns the screen (the
// application manager) and handed to the screen and the message box. Also
// the softkey menu colours that go with them.

#include "toolkit/UiFont.h"
#include "toolkit/UiTypes.h"

#include <memory>

struct UiMetricsInput {
    int32_t dpi = 192;
    int32_t screenHeight = 640;  // H: the screen's height in the current orientation
    int32_t clientWidth = 480;
    int32_t clientHeight = 640;  // h
    bool smartphone = false;
    int32_t titleIconHeight = -1; // -1: no icon (counts as 30)
    bool smallScreen = false;     // screen size classes 0 to 3
};

class UiMetrics {
public:
    static std::unique_ptr<UiMetrics> compute(const UiMetricsInput& input);

    // MulDiv(dpi, points, 72), rounded.
    static int32_t pointsToPixels(int32_t dpi, int32_t points);

    std::unique_ptr<UiFont> titleFont;
    std::unique_ptr<UiFont> softkeyFont;
    std::unique_ptr<UiFont> headerFont;
    std::unique_ptr<UiFont> smallFont;
    std::unique_ptr<UiFont> menuFont;
    std::unique_ptr<UiFont> messageTitleFont;
    std::unique_ptr<UiFont> messageTextFont;
    std::unique_ptr<UiFont> messageButtonFont;
    int32_t titleBarHeight = 0;
    int32_t softkeyBarHeight = 0;
    int32_t headerHeight = 0;
    int32_t menuItemHeight = 0;
    int32_t messageBoxWidth = 0;
    int32_t messageBoxHeight = 0;

    // Softkey menu colours.
    static constexpr UiColour MenuBackground = 0xFFFFFF;
    static constexpr UiColour MenuBorder = 0xAE5F00;
    static constexpr UiColour MenuSelectedBackground = 0xAE5F00;
    static constexpr UiColour MenuOpenParentBackground = 0xAE5F00;
    static constexpr UiColour MenuText = 0xAE5F00;
    static constexpr UiColour MenuDisabledText = 0x999999;
    static constexpr UiColour MenuSelectedText = 0xFFFFFF;
};
