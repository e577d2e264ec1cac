#pragma once
// The small value types the toolkit passes around: rectangles and points in
// pixels, COLORREF colours (0x00BBGGRR), pen phases and the virtual keys the
// window maps the keyboard to (F1 and F2 are the soft keys, Escape is Back).

#include <algorithm>
#include <cstdint>

using UiColour = uint32_t; // 0x00BBGGRR

constexpr UiColour uiRgb(uint32_t r, uint32_t g, uint32_t b) {
    return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16);
}
constexpr uint32_t uiRed(UiColour c) { return c & 0xFF; }
constexpr uint32_t uiGreen(UiColour c) { return (c >> 8) & 0xFF; }
constexpr uint32_t uiBlue(UiColour c) { return (c >> 16) & 0xFF; }

struct UiPoint {
    int32_t x = 0;
    int32_t y = 0;
};

// left/top inclusive, right/bottom exclusive.
struct UiRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    static constexpr UiRect fromSize(int32_t x, int32_t y, int32_t w, int32_t h) {
        return {x, y, x + w, y + h};
    }
    constexpr int32_t width() const { return right - left; }
    constexpr int32_t height() const { return bottom - top; }
    constexpr bool isEmpty() const { return right <= left || bottom <= top; }
    constexpr bool contains(int32_t x, int32_t y) const {
        return x >= left && x < right && y >= top && y < bottom;
    }
    constexpr UiRect intersect(const UiRect& o) const {
        UiRect r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
                 std::min(bottom, o.bottom)};
        return r.isEmpty() ? UiRect{} : r;
    }
    constexpr UiRect unite(const UiRect& o) const {
        if (isEmpty()) return o;
        if (o.isEmpty()) return *this;
        return {std::min(left, o.left), std::min(top, o.top), std::max(right, o.right),
                std::max(bottom, o.bottom)};
    }
    constexpr bool intersects(const UiRect& o) const { return !intersect(o).isEmpty(); }
    friend constexpr bool operator==(const UiRect&, const UiRect&) = default;
};

enum class PenPhase : int { Down = 0, Move = 1, Up = 2 };

namespace vk {
inline constexpr uint32_t Back = 0x1B; // Escape
inline constexpr uint32_t Enter = 0x0D;
inline constexpr uint32_t Left = 0x25;
inline constexpr uint32_t Up = 0x26;
inline constexpr uint32_t Right = 0x27;
inline constexpr uint32_t Down = 0x28;
inline constexpr uint32_t SoftLeft = 0x70;  // F1
inline constexpr uint32_t SoftRight = 0x71; // F2
inline constexpr uint32_t F6 = 0x75;
inline constexpr uint32_t Digit0 = 0x30; // '0' to '9' are 0x30 to 0x39
} // namespace vk
