#pragma once
// An action offered with a track (buy, ringtone, lyrics, ...), stored in
// "AddOns". Add-ons are linked to tracks by the service's trackId; all add-ons
// of one trackId form a set shared by every track record with that trackId,
// and each carries the same refCount: the number of those track records.

#include "storage/IPersistentObject.h"
#include "storage/SharedRecordSpec.h"

class VlxIconSet;

class VlxAddOn : public VlxStorageMgr::IPersistentObject {
public:
    enum Property : uint32_t {
        PropRefCount = 1,
        PropAddOnId = 2,
        PropTrackId = 3,
        PropProviderName = 4,
        PropTypeId = 5,
        PropTypeName = 6,
        PropUrl = 7,
        PropSmoid = 8,
        PropIconSet = 9,
        PropCaption = 10,
    };

    VlxAddOn();
    ~VlxAddOn() override;

    const VlxStorageMgr::RecordSpec& GetRecordSpec() override;
    VlxStorageMgr::PropertyType GetPropertyType(uint32_t number) const override;
    void Clear() override;
    void GetFileTimeProperty(uint32_t number, uint64_t* value) const override;
    void GetStringProperty(uint32_t number, OptText* value) const override;
    void GetULongProperty(uint32_t number, uint32_t* value) const override;
    void SetFileTimeProperty(uint32_t number, uint64_t value) override;
    void SetStringProperty(uint32_t number, const OptText& value) override;
    void SetULongProperty(uint32_t number, uint32_t value) override;

    static uint32_t liveInstances() { return s_spec.liveInstances(); }

    uint32_t refCount = 0;
    uint32_t addOnId = 0;
    uint32_t trackId = 0;
    OptText providerName;
    uint32_t typeId = 0;
    OptText typeName;
    OptText caption;
    OptText url;
    OptText smoid;
    // Record identifier of the provider's icon set in "IconSets" (0 = none).
    uint32_t iconSet = 0;

    // Not stored, not owned: the icon set the track details screen attached
    // while it shows the add-on. Clear forgets it without deleting it.
    VlxIconSet* loadedIconSet = nullptr;

private:
    OptText* textField(uint32_t number);
    uint32_t* numberField(uint32_t number);

    static SharedRecordSpec s_spec;
    SharedRecordSpec::Token m_token{s_spec};
};
