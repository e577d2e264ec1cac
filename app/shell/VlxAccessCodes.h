#pragma once
// The two hidden ways into the diagnostics page: eight digits typed on the
// keypad ("36915048") and five taps on a grid of the screen's corners, edge
// middles and centre ("26547"). Each input keeps only its last few entries
// (nine keys, five taps), so a wrong start does not matter: the code counts
// whenever its last entry completes it.
//
// Not for: deciding whether codes are accepted; the panel that owns this
// feeds it only while its hidden codes are enabled.

#include <cstdint>
#include <string>

class VlxAccessCodes {
public:
    static constexpr const char* KeyCode = "36915048";
    static constexpr const char* TapCode = "26547";
    static constexpr size_t KeyBufferSize = 9;
    static constexpr size_t TapBufferSize = 5;

    // The grid digit of a tap at (x, y) on a client area of width w and height h:
    // '1' '2' '3' along the top, '4' '5' '6' along the bottom, '7' in the
    // centre square and '0' anywhere else. The bands are 12 % of the height.
    static char TapDigit(int32_t x, int32_t y, int32_t w, int32_t h);

    // A key went down: appends its character; true when the key code is complete.
    bool AddKey(uint32_t virtualKey);
    // A pen went up at (x, y): appends its grid digit; true when the tap code is complete.
    bool AddTap(int32_t x, int32_t y, int32_t w, int32_t h);
    void Clear();

    const std::string& Keys() const { return m_keys; }
    const std::string& Taps() const { return m_taps; }

private:
    std::string m_keys;
    std::string m_taps;
};
