#pragma once
// The one RecordSpec that all instances of a persistent type share. It is
// built on first use from the type's declaration order and deleted when the
// last instance goes; the next use builds it again. Instances hold a Token,
// which counts them; copies of an instance count as new instances.

#include "storage/IPersistentObject.h"
#include "storage/RecordSpec.h"

#include <atomic>
#include <mutex>

class SharedRecordSpec {
public:
    // Whether a record must hold the property (declared not null).
    enum class Presence { Required, Optional };
    struct Declaration {
        uint32_t number;
        Presence presence;
    };

    class Token {
    public:
        explicit Token(SharedRecordSpec& owner) : m_owner(&owner) { m_owner->acquire(); }
        Token(const Token& other) : m_owner(other.m_owner) { m_owner->acquire(); }
        // An assigned instance stays the same instance: the count is unchanged.
        Token& operator=(const Token&) { return *this; }
        ~Token() { m_owner->release(); }

    private:
        SharedRecordSpec* m_owner;
    };

    explicit SharedRecordSpec(std::span<const Declaration> order) : m_order(order) {}
    SharedRecordSpec(const SharedRecordSpec&) = delete;
    SharedRecordSpec& operator=(const SharedRecordSpec&) = delete;

    // Builds the spec with AddProperty(number, object.GetPropertyType(number),
    // notNull) in declaration order when there is none. The caller is a live
    // instance, so the spec outlives the call.
    const VlxStorageMgr::RecordSpec& get(const VlxStorageMgr::IPersistentObject& object);

    uint32_t liveInstances() const { return m_instances.load(); }
    bool isBuilt();

private:
    void acquire() { m_instances.fetch_add(1); }
    void release();

    std::span<const Declaration> m_order;
    std::atomic<uint32_t> m_instances{0};
    // Guards the build and the delete against instances that come and go on
    // another thread at the same moment.
    std::mutex m_mutex;
    std::unique_ptr<VlxStorageMgr::RecordSpec> m_spec;
};
