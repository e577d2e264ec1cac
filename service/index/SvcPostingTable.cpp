#include "service/index/SvcPostingTable.h"

#include <algorithm>

#include "service/index/SvcSharedWork.h"

namespace {

constexpr uint64_t kMask = (uint64_t{1} << SvcPostingTable::kKeyBits) - 1;
constexpr uint64_t kFirstFactor = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kSecondFactor = 0xC2B2AE3D27D4EB4Full;
// The xor-shift undoes itself when it moves by half the bits or more.
constexpr uint32_t kShift = (SvcPostingTable::kKeyBits + 1) / 2;
// A lookup of at least this many keys (over all tables) is shared out in
// stretches of this many keys of one table.
constexpr size_t kSharedLookups = 8192;
constexpr size_t kStretchKeys = 2048;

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

void SvcPostingTable::find(std::span<const View> tables, std::span<const SvcKeyRequest> requests,
                           std::vector<Run>& runs) {
    // The requests in the order of their mixed keys' top bits, near enough
    // to the tables' order (a counting sort, a few microseconds).
    constexpr uint32_t kOrderBits = 12;
    const size_t n = requests.size();
    // Kept by each thread from one lookup to the next: memory freshly
    // allocated for each query costs it hundreds of page faults.
    // (By reference, for the helpers to see this thread's.)
    thread_local std::vector<uint64_t> keptMixed;
    thread_local std::vector<uint32_t> keptOrder;
    thread_local std::vector<uint32_t> bucket;
    std::vector<uint64_t>& mixed = keptMixed;
    std::vector<uint32_t>& order = keptOrder;
    mixed.resize(n);
    order.resize(n);
    bucket.assign((size_t{1} << kOrderBits) + 1, 0);
    for (size_t r = 0; r < n; ++r) {
        // A key out of range falls past every table's directory.
        mixed[r] = requests[r].key <= kMask ? mix(requests[r].key) : ~uint64_t{0};
        ++bucket[std::min<uint64_t>(mixed[r] >> (kKeyBits - kOrderBits), bucket.size() - 2) + 1];
    }
    for (size_t b = 1; b < bucket.size(); ++b)
        bucket[b] += bucket[b - 1];
    for (size_t r = 0; r < n; ++r)
        order[bucket[std::min<uint64_t>(mixed[r] >> (kKeyBits - kOrderBits),
                                        bucket.size() - 2)]++] = static_cast<uint32_t>(r);

    runs.assign(n * tables.size(), Run{});
    // A key's lookup reads its directory slot, then its keys, each from
    // anywhere in the table: the slot of the key this many places on is
    // asked for ahead, and the keys of the one half as far on. Their
    // positions are not: most of a query's keys have no entries, and the
    // reads of their positions would take the place of needed ones.
    constexpr size_t kSlotsAhead = 24, kEntriesAhead = 12;
    // The keys [from, to) of `order` in table t.
    auto lookUp = [&](size_t t, size_t from, size_t to) {
        const View& table = tables[t];
        const uint32_t lowBits = kKeyBits - table.directoryBits;
        const uint64_t lowMask = (uint64_t{1} << lowBits) - 1;
        const size_t slots = table.directory.empty() ? 0 : table.directory.size() - 1;
        // Every read is bounded, so a damaged table gives wrong answers,
        // never a read out of bounds.
        const size_t bound = std::min(table.lowKeys.size(), table.positions.size());
        Run* const out = runs.data() + t * n;
        for (size_t i = from; i < to; ++i) {
            if (i + kSlotsAhead < to) {
                const uint64_t slot = mixed[order[i + kSlotsAhead]] >> lowBits;
                if (slot < slots)
                    __builtin_prefetch(&table.directory[slot]);
            }
            if (i + kEntriesAhead < to) {
                const uint64_t slot = mixed[order[i + kEntriesAhead]] >> lowBits;
                if (slot < slots && table.directory[slot] < bound)
                    __builtin_prefetch(&table.lowKeys[table.directory[slot]]);
            }
            const uint32_t r = order[i];
            const uint64_t slot = mixed[r] >> lowBits;
            if (slot >= slots)
                continue;
            const uint32_t first = table.directory[slot], last = table.directory[slot + 1];
            if (first > last || last > bound)
                continue;
            const uint32_t low = static_cast<uint32_t>(mixed[r] & lowMask);
            const auto begin =
                std::lower_bound(table.lowKeys.begin() + first, table.lowKeys.begin() + last, low);
            auto end = begin;
            while (end != table.lowKeys.begin() + last && *end == low)
                ++end;
            out[r] = {static_cast<uint32_t>(begin - table.lowKeys.begin()),
                      static_cast<uint32_t>(end - begin)};
        }
    };
    // A large lookup is shared out in stretches of keys: its time is that of
    // its reads from memory, and each core keeps only so many under way.
    const size_t stretches = (n + kStretchKeys - 1) / kStretchKeys;
    if (n * tables.size() < kSharedLookups || stretches * tables.size() < 2) {
        for (size_t t = 0; t < tables.size(); ++t)
            lookUp(t, 0, n);
        return;
    }
    SvcSharedWork::forEach(stretches * tables.size(), [&](size_t job) {
        const size_t t = job / stretches, stretch = job % stretches;
        lookUp(t, stretch * kStretchKeys, std::min(n, (stretch + 1) * kStretchKeys));
    });
}
