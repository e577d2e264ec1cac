#include "service/index/SvcPostingTable.h"

#include <algorithm>

namespace {

constexpr uint64_t kMask = (uint64_t{1} << SvcPostingTable::kKeyBits) - 1;
constexpr uint64_t kFirstFactor = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kSecondFactor = 0xC2B2AE3D27D4EB4Full;
// The xor-shift undoes itself when it moves by half the bits or more.
constexpr uint32_t kShift = (SvcPostingTable::kKeyBits + 1) / 2;

constexpr uint64_t inverseOf(uint64_t odd) {
    uint64_t inverse = odd; // right to 3 bits; each step doubles them
    for (int i = 0; i < 6; ++i)
        inverse *= 2 - odd * inverse;
    return inverse;
}

} // namespace

uint64_t SvcPostingTable::mix(uint64_t key) {
    uint64_t x = (key * kFirstFactor) & kMask;
    x ^= x >> kShift;
    return (x * kSecondFactor) & kMask;
}

uint64_t SvcPostingTable::unmix(uint64_t mixed) {
    constexpr uint64_t kFirstInverse = inverseOf(kFirstFactor);
    constexpr uint64_t kSecondInverse = inverseOf(kSecondFactor);
    uint64_t x = (mixed * kSecondInverse) & kMask;
    x ^= x >> kShift;
    return (x * kFirstInverse) & kMask;
}

uint32_t SvcPostingTable::directoryBitsFor(uint64_t entries) {
    uint32_t bits = kMinDirectoryBits;
    while (bits < kMaxDirectoryBits && (uint64_t{1} << bits) * 2 < entries)
        ++bits;
    return bits;
}

void SvcPostingTable::sortSlots() {
    std::vector<uint64_t> slot;
    for (size_t d = 0; d + 1 < m_directory.size(); ++d) {
        const uint32_t from = m_directory[d], to = m_directory[d + 1];
        if (to - from < 2)
            continue;
        slot.clear();
        for (uint32_t i = from; i < to; ++i)
            slot.push_back(uint64_t{m_lowKeys[i]} << 32 | m_positions[i]);
        std::sort(slot.begin(), slot.end());
        for (uint32_t i = from; i < to; ++i) {
            m_lowKeys[i] = static_cast<uint32_t>(slot[i - from] >> 32);
            m_positions[i] = static_cast<uint32_t>(slot[i - from]);
        }
    }
}

std::span<const uint32_t> SvcPostingTable::View::entries(uint64_t key) const {
    if (key > kMask || directory.empty())
        return {};
    const uint32_t lowBits = kKeyBits - directoryBits;
    const uint64_t mixed = mix(key);
    const uint64_t slot = mixed >> lowBits;
    if (slot + 1 >= directory.size())
        return {};
    const uint32_t low = static_cast<uint32_t>(mixed & ((uint64_t{1} << lowBits) - 1));
    const uint32_t from = directory[slot], to = directory[slot + 1];
    if (from > to || to > lowKeys.size() || to > positions.size())
        return {};
    const auto first = lowKeys.begin() + from, last = lowKeys.begin() + to;
    const auto begin = std::lower_bound(first, last, low);
    auto end = begin;
    while (end != last && *end == low)
        ++end;
    return positions.subspan(static_cast<size_t>(begin - lowKeys.begin()),
                             static_cast<size_t>(end - begin));
}

void SvcPostingTable::View::prefetchAhead(std::span<const SvcKeyRequest> requests,
                                          size_t at) const {
    constexpr size_t kSlotsAhead = 16, kEntriesAhead = 8;
    const uint32_t lowBits = kKeyBits - directoryBits;
    if (at + kSlotsAhead < requests.size()) {
        const uint64_t slot = mix(requests[at + kSlotsAhead].key) >> lowBits;
        if (slot + 1 < directory.size())
            __builtin_prefetch(&directory[slot]);
    }
    if (at + kEntriesAhead < requests.size()) {
        const uint64_t slot = mix(requests[at + kEntriesAhead].key) >> lowBits;
        if (slot + 1 < directory.size() && directory[slot] < lowKeys.size() &&
            directory[slot] < positions.size()) {
            __builtin_prefetch(&lowKeys[directory[slot]]);
            __builtin_prefetch(&positions[directory[slot]]);
        }
    }
}
