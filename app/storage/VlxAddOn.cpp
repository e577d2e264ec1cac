/*
 * Gives the storage layer access to an add-on's fields by property number, so that records can be
 * written and read back without knowing the class. kDeclarations fixes which properties a record
 * has and in which order, GetPropertyType tells which getter and setter fit a number, and
 * textField and numberField find the member that getter and setter share. A new property needs an
 * entry in each of these places, and in the declarations it goes last.
 */
#include "storage/VlxAddOn.h"

namespace {
using enum SharedRecordSpec::Presence;

// The declaration order of the record's properties, which stored volumes keep.
constexpr SharedRecordSpec::Declaration kDeclarations[] = {
    {VlxAddOn::PropRefCount, Required},
    {VlxAddOn::PropAddOnId, Required},
    {VlxAddOn::PropTrackId, Required},
    {VlxAddOn::PropProviderName, Required},
    {VlxAddOn::PropTypeId, Required},
    {VlxAddOn::PropTypeName, Required},
    {VlxAddOn::PropCaption, Required},
    {VlxAddOn::PropUrl, Optional},
    {VlxAddOn::PropSmoid, Optional},
    {VlxAddOn::PropIconSet, Optional},
};
} // namespace

SharedRecordSpec VlxAddOn::s_spec{kDeclarations};

VlxAddOn::VlxAddOn() {
    Clear();
}

VlxAddOn::~VlxAddOn() = default;

const VlxStorageMgr::RecordSpec& VlxAddOn::GetRecordSpec() {
    return s_spec.get(*this);
}

VlxStorageMgr::PropertyType VlxAddOn::GetPropertyType(uint32_t number) const {
    using PropertyType = VlxStorageMgr::PropertyType;
    switch (number) {
    case PropRefCount:
    case PropAddOnId:
    case PropTrackId:
    case PropTypeId:
    case PropIconSet:
        return PropertyType::ULong;
    case PropProviderName:
    case PropTypeName:
    case PropUrl:
    case PropSmoid:
    case PropCaption:
        return PropertyType::String;
    default:
        return PropertyType::Unknown;
    }
}

// Texts go back to having no value, which is not the same as an empty text.
void VlxAddOn::Clear() {
    refCount = addOnId = trackId = typeId = iconSet = 0;
    providerName.reset();
    typeName.reset();
    caption.reset();
    url.reset();
    smoid.reset();
    loadedIconSet = nullptr;
}

// Null for a number that is not a text property. The string getter then leaves the caller's value
// untouched and the setter stores nothing.
OptText* VlxAddOn::textField(uint32_t number) {
    switch (number) {
    case PropProviderName:
        return &providerName;
    case PropTypeName:
        return &typeName;
    case PropUrl:
        return &url;
    case PropSmoid:
        return &smoid;
    case PropCaption:
        return &caption;
    default:
        return nullptr;
    }
}

uint32_t* VlxAddOn::numberField(uint32_t number) {
    switch (number) {
    case PropRefCount:
        return &refCount;
    case PropAddOnId:
        return &addOnId;
    case PropTrackId:
        return &trackId;
    case PropTypeId:
        return &typeId;
    case PropIconSet:
        return &iconSet;
    default:
        return nullptr;
    }
}

// No property here is a file time, so the caller's value stays as it was.
void VlxAddOn::GetFileTimeProperty(uint32_t, uint64_t*) const {}

void VlxAddOn::GetStringProperty(uint32_t number, OptText* value) const {
    // The cast lets the const getter use the same lookup as the setter; the field is only read
    // through it.
    if (const OptText* field = const_cast<VlxAddOn*>(this)->textField(number);
        field != nullptr && value != nullptr) {
        *value = *field;
    }
}

void VlxAddOn::GetULongProperty(uint32_t number, uint32_t* value) const {
    if (const uint32_t* field = const_cast<VlxAddOn*>(this)->numberField(number);
        field != nullptr && value != nullptr) {
        *value = *field;
    }
}

void VlxAddOn::SetFileTimeProperty(uint32_t, uint64_t) {}

void VlxAddOn::SetStringProperty(uint32_t number, const OptText& value) {
    if (OptText* field = textField(number)) {
        *field = value;
    }
}

void VlxAddOn::SetULongProperty(uint32_t number, uint32_t value) {
    if (uint32_t* field = numberField(number)) {
        *field = value;
    }
}
