#pragma once
// Which properties a database declares: up to 20 entries of (property number,
// type, not-null), in declaration order. The order is significant: it is the
// order of the database's declarations and of its sort orders.
//
// Not-null is kept with the declarations and read back; the store does not
// refuse a record that lacks such a property (a track without artists is
// still stored), so no reply can make a tag impossible to keep.

#include "storage/VlxStorageMgr.h"

#include <array>

class VlxStorageMgr::RecordSpec {
public:
    static constexpr uint32_t Capacity = 20;

    RecordSpec() = default;
    virtual ~RecordSpec() = default;

    // Appends an entry; false, and nothing changes, when the number is already
    // present or the spec is full.
    bool AddProperty(uint32_t number, PropertyType type, bool notNull);

    uint32_t count() const { return m_count; }
    // Entries 0 .. count() - 1.
    uint32_t id(uint32_t index) const { return m_ids[index]; }
    PropertyType type(uint32_t index) const { return m_types[index]; }
    bool notNull(uint32_t index) const { return m_notNull[index]; }

    // Index of the entry with that number, or -1.
    int find(uint32_t number) const;

    friend bool operator==(const RecordSpec& a, const RecordSpec& b);

private:
    uint32_t m_count = 0;
    std::array<uint32_t, Capacity> m_ids{};
    std::array<PropertyType, Capacity> m_types{};
    std::array<bool, Capacity> m_notNull{};
};
