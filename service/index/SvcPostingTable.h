// The postings of many keys laid out for lookup by key, the one layout of
// the index file's segments and of the tables in memory.
//
// Keys have kKeyBits bits and are nearly all distinct, so a table of keys
// beside a table of entries would cost as much as the entries again. The
// table instead orders its entries by a mixed form of the key (a bijection
// that spreads the keys evenly, however music crowds them into a few
// bands), and keeps a directory over the mixed key's top directoryBits bits:
// the entries whose mixed key starts with d are [directory[d],
// directory[d + 1]). Each entry stores the rest of its mixed key (lowKeys)
// and its timeline position (positions), in two arrays, so that the
// positions of one key are one contiguous run. The directory grows with the
// entries (about two per slot), so a small table is small.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "service/index/SvcLandmarkKeys.h"
#include "service/index/SvcPostingSource.h"

class SvcPostingTable {
public:
    static constexpr uint32_t kKeyBits = SvcLandmarkKeys::kKeyBits;
    // At least this many directory bits, so that the rest of a key fits 32.
    static constexpr uint32_t kMinDirectoryBits = kKeyBits > 36 ? kKeyBits - 32 : 4;
    static constexpr uint32_t kMaxDirectoryBits = 30;

    static uint64_t mix(uint64_t key);
    static uint64_t unmix(uint64_t mixed);
    static uint32_t directoryBitsFor(uint64_t entries);

    // A table where it lies (a mapped file, or the vectors below).
    struct View {
        uint32_t directoryBits = kMinDirectoryBits;
        std::span<const uint32_t> directory; // (1 << directoryBits) + 1
        std::span<const uint32_t> lowKeys;
        std::span<const uint32_t> positions;

        // The positions of `key`; empty when it has none. Every read is
        // bounded, so a damaged table gives wrong answers, never a read
        // out of bounds.
        std::span<const uint32_t> entries(uint64_t key) const;
        // Calls f(key, position) for every entry.
        template <typename F> void forEach(F&& f) const;
    };

    // A key's entries in a table: positions [from, from + count).
    struct Run {
        uint32_t from = 0;
        uint32_t count = 0;
    };
    // The entries of every key of `requests` in every one of `tables`:
    // runs[t * requests.size() + r] for table t and request r. A query's
    // keys are looked up table by table in the order of their mixed form,
    // with many reads under way at once: a table much larger than the caches
    // is read in one sweep from its start to its end, not at random. A
    // large lookup is shared out with SvcSharedWork's helpers.
    static void find(std::span<const View> tables, std::span<const SvcKeyRequest> requests,
                     std::vector<Run>& runs);

    // Builds the table of `count` entries, which `source(emit)` produces by
    // calling emit(key, position) once each; it is called twice (count,
    // then fill), so that nothing beyond the table itself is held.
    template <typename Source> void build(uint64_t count, Source&& source);

    View view() const { return {m_directoryBits, m_directory, m_lowKeys, m_positions}; }
    size_t size() const { return m_positions.size(); }
    size_t memoryBytes() const {
        return (m_directory.capacity() + m_lowKeys.capacity() + m_positions.capacity()) *
               sizeof(uint32_t);
    }
    const std::vector<uint32_t>& directory() const { return m_directory; }
    const std::vector<uint32_t>& lowKeys() const { return m_lowKeys; }
    const std::vector<uint32_t>& positions() const { return m_positions; }
    uint32_t directoryBits() const { return m_directoryBits; }

private:
    void sortSlots();

    uint32_t m_directoryBits = kMinDirectoryBits;
    std::vector<uint32_t> m_directory;
    std::vector<uint32_t> m_lowKeys;
    std::vector<uint32_t> m_positions;
};

template <typename F> void SvcPostingTable::View::forEach(F&& f) const {
    const uint32_t lowBits = kKeyBits - directoryBits;
    for (size_t d = 0; d + 1 < directory.size(); ++d) {
        const uint32_t to =
            std::min<uint32_t>(directory[d + 1], static_cast<uint32_t>(positions.size()));
        for (uint32_t i = directory[d]; i < to; ++i)
            f(unmix(uint64_t{d} << lowBits | lowKeys[i]), positions[i]);
    }
}

template <typename Source> void SvcPostingTable::build(uint64_t count, Source&& source) {
    m_directoryBits = directoryBitsFor(count);
    const uint32_t lowBits = kKeyBits - m_directoryBits;
    const uint64_t lowMask = (uint64_t{1} << lowBits) - 1;
    m_directory.assign((size_t{1} << m_directoryBits) + 1, 0);
    source([&](uint64_t key, uint32_t) { ++m_directory[(mix(key) >> lowBits) + 1]; });
    for (size_t d = 1; d < m_directory.size(); ++d)
        m_directory[d] += m_directory[d - 1];
    m_lowKeys.assign(m_directory.back(), 0);
    m_positions.assign(m_directory.back(), 0);
    std::vector<uint32_t> fill(m_directory.begin(), m_directory.end() - 1);
    source([&](uint64_t key, uint32_t position) {
        const uint64_t mixed = mix(key);
        const uint32_t at = fill[mixed >> lowBits]++;
        m_lowKeys[at] = static_cast<uint32_t>(mixed & lowMask);
        m_positions[at] = position;
    });
    sortSlots();
}
