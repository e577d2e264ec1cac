#pragma once
// A cover-art image or thumbnail of one track, stored in "ArtImages"; the
// image file's bytes are the record's stream (property 3).

#include "storage/IPersistentObject.h"
#include "storage/SharedRecordSpec.h"

class VlxArtImage : public VlxStorageMgr::IPersistentObject {
public:
    enum Property : uint32_t {
        PropCreated = 1,
        PropName = 2,
        PropImage = 3, // stream: the image file bytes
    };

    VlxArtImage();
    ~VlxArtImage() override;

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

    uint64_t created = 0;
    OptText name;
    // Not stored: the image as received, Base64 text, or its address.
    OptText data;
    OptText url;

private:
    static SharedRecordSpec s_spec;
    SharedRecordSpec::Token m_token{s_spec};
};
