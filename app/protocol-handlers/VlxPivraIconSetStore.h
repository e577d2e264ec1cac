#pragma once
// Where the track handlers store the icon sets that replies carry: in the
// program, the icon-set collection of the application data.
//
//   VlxPivraIconSetStoreOf<VlxAppData> icons(appData);
//   auto handler = PivraRef<VlxPivraListHandler>::create(&icons, entries);

#include "platform/HResult.h"

#include <cstdint>

class VlxIconSet;

class VlxPivraIconSetStore {
public:
    virtual ~VlxPivraIconSetStore() = default;
    // Stores the icon set as a new record and answers its record identifier.
    virtual HResult AddIconSet(VlxIconSet& iconSet, uint32_t* recordId) = 0;
};

// Adapts any collection with `HResult AddIconSet(VlxIconSet&, uint32_t*)`.
template <typename Collection> class VlxPivraIconSetStoreOf final : public VlxPivraIconSetStore {
public:
    explicit VlxPivraIconSetStoreOf(Collection& collection) : m_collection(collection) {}
    HResult AddIconSet(VlxIconSet& iconSet, uint32_t* recordId) override {
        return m_collection.AddIconSet(iconSet, recordId);
    }

private:
    Collection& m_collection;
};
