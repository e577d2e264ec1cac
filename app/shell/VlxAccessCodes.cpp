/*
 * Turns key presses and screen taps into characters, keeps the latest of each kind in its own
 * bounded string, and reports when that string ends with the matching code. A completed code stays
 * in its buffer until Clear() or until later input pushes it out.
 */
#include "shell/VlxAccessCodes.h"

#include <cstring>

namespace {

bool endsWith(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

void append(std::string& buffer, char c, size_t capacity) {
    if (buffer.size() == capacity) {
        buffer.erase(0, 1);
    }
    buffer.push_back(c);
}

} // namespace

char VlxAccessCodes::TapDigit(int32_t x, int32_t y, int32_t w, int32_t h) {
    // On 480 by 640, s is 76: the side bands are x <= 76 and x >= 404, the top and bottom bands y
    // <= 76 and y >= 564, and the centre square spans 202..278 by 282..358.
    const int32_t s = h * 12 / 100;
    const bool left = x <= s;
    const bool right = x >= w - s;
    const bool centreColumn = (w - s) / 2 <= x && x <= (w - s) / 2 + s;
    if (y <= s || y >= h - s) {
        const bool top = y <= s;
        if (left) {
            return top ? '1' : '4';
        }
        if (right) {
            return top ? '3' : '6';
        }
        if (centreColumn) {
            return top ? '2' : '5';
        }
        return '0';
    }
    if (!left && !right && centreColumn && (h - s) / 2 <= y && y <= (h - s) / 2 + s) {
        return '7';
    }
    return '0';
}

bool VlxAccessCodes::AddKey(uint32_t virtualKey) {
    // Keys are virtual keys: the digits are their own characters, others
    // (arrows, soft keys) are kept as a character that no code contains.
    const char c = virtualKey >= '0' && virtualKey <= '9' ? static_cast<char>(virtualKey) : '?';
    append(m_keys, c, KeyBufferSize);
    return endsWith(m_keys, KeyCode);
}

bool VlxAccessCodes::AddTap(int32_t x, int32_t y, int32_t w, int32_t h) {
    append(m_taps, TapDigit(x, y, w, h), TapBufferSize);
    return endsWith(m_taps, TapCode);
}

void VlxAccessCodes::Clear() {
    m_keys.clear();
    m_taps.clear();
}
