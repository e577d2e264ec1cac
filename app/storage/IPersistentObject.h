#pragma once
// A memory object that a record store can write as one record and read a
// record back into. The store asks for each property by number and type, or
// hands each property it read to the typed setter.
//
// A getter or setter given a number that the type does not hold, or a getter
// given no out place, does nothing. Stream properties never pass through
// these calls (they go through the store's stream operations), and no record
// type has a signed property, so those four have empty defaults here.

#include "storage/VlxStorageMgr.h"

#include <vector>

class VlxStorageMgr::IPersistentObject {
public:
    // The record spec of the object's type, shared by all its instances.
    virtual const RecordSpec& GetRecordSpec() = 0;
    // PropertyType::Unknown for a number the type does not have.
    virtual PropertyType GetPropertyType(uint32_t number) const = 0;
    // Resets every field to its empty value; called before a record is read in.
    virtual void Clear() = 0;

    virtual void GetStreamProperty(uint32_t /*number*/, std::vector<uint8_t>* /*value*/) const {}
    virtual void GetFileTimeProperty(uint32_t number, uint64_t* value) const = 0;
    // Hands out a copy of the text, or none.
    virtual void GetStringProperty(uint32_t number, OptText* value) const = 0;
    virtual void GetLongProperty(uint32_t /*number*/, int32_t* /*value*/) const {}
    virtual void GetULongProperty(uint32_t number, uint32_t* value) const = 0;

    virtual void SetStreamProperty(uint32_t /*number*/, const std::vector<uint8_t>& /*value*/) {}
    virtual void SetFileTimeProperty(uint32_t number, uint64_t value) = 0;
    // Stores a copy of the text.
    virtual void SetStringProperty(uint32_t number, const OptText& value) = 0;
    virtual void SetLongProperty(uint32_t /*number*/, int32_t /*value*/) {}
    virtual void SetULongProperty(uint32_t number, uint32_t value) = 0;

    virtual ~IPersistentObject() = default;
};
