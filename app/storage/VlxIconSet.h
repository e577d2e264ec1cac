#pragma once
// The two icons (plain and focused) that a provider's add-ons show, stored in
// "IconSets". One icon set is shared by every add-on that points at it, and
// sets are shared by provider name and version; refCount counts the add-ons.

#include "storage/IPersistentObject.h"
#include "storage/SharedRecordSpec.h"

class VlxIconSet : public VlxStorageMgr::IPersistentObject {
public:
    enum Property : uint32_t {
        PropRefCount = 1,
        PropProviderName = 2,
        PropVersion = 3,
        PropType = 4,
        PropPlainUrl = 5,
        PropPlainImage = 6, // stream: plain icon bytes
        PropFocusUrl = 7,
        PropFocusImage = 8, // stream: focused icon bytes
    };

    VlxIconSet();
    ~VlxIconSet() override;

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
    OptText providerName;
    uint32_t version = 0;
    OptText type;
    OptText plainUrl;
    OptText focusUrl;

    // Not stored: attribute "encoding" of the reply's icon element, and the
    // texts of its "plain" and "focus" elements (Base64, or addresses when the
    // encoding is "url").
    OptText encoding;
    OptText plainData;
    OptText focusData;

    // The stored icon bytes (PNG or JPEG, not decoded), filled on request by
    // VlxAppData::LoadIconSetImages. Clear leaves them as they are.
    std::vector<uint8_t> plainImage;
    std::vector<uint8_t> focusImage;

private:
    OptText* textField(uint32_t number);

    static SharedRecordSpec s_spec;
    SharedRecordSpec::Token m_token{s_spec};
};
