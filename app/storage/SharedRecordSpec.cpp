/*
 * Property types come from whichever instance asks first, and later callers share that spec until
 * the last instance goes.
 */
#include "storage/SharedRecordSpec.h"

const VlxStorageMgr::RecordSpec&
SharedRecordSpec::get(const VlxStorageMgr::IPersistentObject& object) {
    std::lock_guard lock(m_mutex);
    if (!m_spec) {
        auto spec = std::make_unique<VlxStorageMgr::RecordSpec>();
        for (const Declaration& d : m_order) {
            (void)spec->AddProperty(d.number, object.GetPropertyType(d.number),
                                    d.presence == Presence::Required);
        }
        m_spec = std::move(spec);
    }
    return *m_spec;
}

bool SharedRecordSpec::isBuilt() {
    std::lock_guard lock(m_mutex);
    return m_spec != nullptr;
}

void SharedRecordSpec::release() {
    // fetch_sub returns the count before the decrement, so 1 means the last instance. If another
    // arrives before the lock is taken, the count is 1 again and the spec stays.
    if (m_instances.fetch_sub(1) == 1) {
        std::lock_guard lock(m_mutex);
        // Another thread may have made a new instance in the meantime.
        if (m_instances.load() == 0) {
            m_spec.reset();
        }
    }
}
