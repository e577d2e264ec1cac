#pragma once
// The 32-bit result that nearly every operation of the program returns, in a
// type that makes a dropped failure a compiler warning. The codes themselves,
// each with its name, are in platform/ResultCodes.h.

#include <cstdint>

class [[nodiscard]] HResult {
public:
    constexpr HResult() = default;
    constexpr HResult(uint32_t code) : m_code(code) {} // NOLINT: codes convert implicitly

    constexpr uint32_t code() const { return m_code; }
    constexpr bool failed() const { return (m_code & 0x80000000u) != 0; }
    constexpr bool succeeded() const { return !failed(); }
    constexpr bool isOk() const { return m_code == 0; }

    friend constexpr bool operator==(HResult a, HResult b) { return a.m_code == b.m_code; }
    friend constexpr bool operator==(HResult a, uint32_t b) { return a.m_code == b; }

    // Drops a result on purpose, where a failure has no consequence.
    constexpr void ignore() const {}

private:
    uint32_t m_code = 0;
};

// Every named code, and the helpers that build and take apart the families.
#include "platform/ResultCodes.h"
