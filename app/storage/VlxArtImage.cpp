/*
 * Maps a cover-art object's fields to numbered record properties. The type reported for a number
 * tells which typed getter or setter handles it; with another number those calls change nothing
 * and report nothing. The image has a property type but no typed accessor, since its bytes belong
 * to the record's stream.
 */
#include "storage/VlxArtImage.h"

#include "platform/Clock.h"

namespace {
using enum SharedRecordSpec::Presence;

// The declaration order of the record's properties, which stored volumes keep.
constexpr SharedRecordSpec::Declaration kDeclarations[] = {
    {VlxArtImage::PropCreated, Optional},
    {VlxArtImage::PropName, Optional},
    {VlxArtImage::PropImage, Optional},
};
} // namespace

SharedRecordSpec VlxArtImage::s_spec{kDeclarations};

VlxArtImage::VlxArtImage() {
    Clear();
}

VlxArtImage::~VlxArtImage() = default;

const VlxStorageMgr::RecordSpec& VlxArtImage::GetRecordSpec() {
    return s_spec.get(*this);
}

VlxStorageMgr::PropertyType VlxArtImage::GetPropertyType(uint32_t number) const {
    using PropertyType = VlxStorageMgr::PropertyType;
    switch (number) {
    case PropCreated:
        return PropertyType::FileTime;
    case PropName:
        return PropertyType::String;
    case PropImage:
        return PropertyType::Stream;
    default:
        return PropertyType::Unknown;
    }
}

// Stamps the current time rather than zero, so an object stored without an explicit time still has
// a usable one. The constructor relies on this too: it overrides the zero initializer of created.
void VlxArtImage::Clear() {
    created = Clock::current().fileTimeNow();
    name.reset();
    data.reset();
    url.reset();
}

void VlxArtImage::GetFileTimeProperty(uint32_t number, uint64_t* value) const {
    if (value != nullptr && number == PropCreated) {
        *value = created;
    }
}

void VlxArtImage::GetStringProperty(uint32_t number, OptText* value) const {
    if (value != nullptr && number == PropName) {
        *value = name;
    }
}

// No property here is of type ULong, so value stays as the caller left it.
void VlxArtImage::GetULongProperty(uint32_t, uint32_t*) const {}

void VlxArtImage::SetFileTimeProperty(uint32_t number, uint64_t value) {
    if (number == PropCreated) {
        created = value;
    }
}

void VlxArtImage::SetStringProperty(uint32_t number, const OptText& value) {
    if (number == PropName) {
        name = value;
    }
}

void VlxArtImage::SetULongProperty(uint32_t, uint32_t) {}
