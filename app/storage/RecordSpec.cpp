/*
 * Keeps a record type's properties in parallel arrays, in the order they were added.
 */
#include "storage/RecordSpec.h"

bool VlxStorageMgr::RecordSpec::AddProperty(uint32_t number, PropertyType type, bool notNull) {
    // A full spec or a repeated number is refused with nothing changed.
    if (m_count >= Capacity || find(number) >= 0) {
        return false;
    }
    m_ids[m_count] = number;
    m_types[m_count] = type;
    m_notNull[m_count] = notNull;
    ++m_count;
    return true;
}

int VlxStorageMgr::RecordSpec::find(uint32_t number) const {
    for (uint32_t i = 0; i < m_count; ++i) {
        if (m_ids[i] == number) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool operator==(const VlxStorageMgr::RecordSpec& a, const VlxStorageMgr::RecordSpec& b) {
    if (a.m_count != b.m_count) {
        return false;
    }
    // Compares by position, so the same properties added in another order make unequal specs.
    for (uint32_t i = 0; i < a.m_count; ++i) {
        if (a.m_ids[i] != b.m_ids[i] || a.m_types[i] != b.m_types[i] ||
            a.m_notNull[i] != b.m_notNull[i]) {
            return false;
        }
    }
    return true;
}
