/*
 * Maps an icon set's fields to numbered record properties: two numbers, six texts or streams by
 * type. Text reads and writes both go through textField, so they can't disagree about which field
 * a number means. The two image streams have a type but no typed accessor, and a number of the
 * wrong kind is ignored without an error.
 */
#include "storage/VlxIconSet.h"

namespace {
using enum SharedRecordSpec::Presence;

// The declaration order of the record's properties, which stored volumes keep.
constexpr SharedRecordSpec::Declaration kDeclarations[] = {
    {VlxIconSet::PropRefCount, Required},
    {VlxIconSet::PropProviderName, Required},
    {VlxIconSet::PropVersion, Required},
    {VlxIconSet::PropType, Optional},
    {VlxIconSet::PropPlainUrl, Optional},
    {VlxIconSet::PropPlainImage, Optional},
    {VlxIconSet::PropFocusUrl, Optional},
    {VlxIconSet::PropFocusImage, Optional},
};
} // namespace

SharedRecordSpec VlxIconSet::s_spec{kDeclarations};

VlxIconSet::VlxIconSet() {
    Clear();
}

VlxIconSet::~VlxIconSet() = default;

const VlxStorageMgr::RecordSpec& VlxIconSet::GetRecordSpec() {
    return s_spec.get(*this);
}

VlxStorageMgr::PropertyType VlxIconSet::GetPropertyType(uint32_t number) const {
    using PropertyType = VlxStorageMgr::PropertyType;
    switch (number) {
    case PropRefCount:
    case PropVersion:
        return PropertyType::ULong;
    case PropProviderName:
    case PropType:
    case PropPlainUrl:
    case PropFocusUrl:
        return PropertyType::String;
    case PropPlainImage:
    case PropFocusImage:
        return PropertyType::Stream;
    default:
        return PropertyType::Unknown;
    }
}

// Puts the count and version back to zero and drops the texts, including those that are not
// stored, so nothing from a previous reply is carried into the next use.
void VlxIconSet::Clear() {
    refCount = 0;
    version = 0;
    providerName.reset();
    type.reset();
    plainUrl.reset();
    focusUrl.reset();
    encoding.reset();
    plainData.reset();
    focusData.reset();
}

// Returns the field itself, not a copy, so the setter can assign through it. Numbers that are not
// text give nullptr: 4 yields &type, while 3, the version, yields nullptr and SetStringProperty
// then does nothing. A new text property needs a case here as well as in GetPropertyType.
OptText* VlxIconSet::textField(uint32_t number) {
    switch (number) {
    case PropProviderName:
        return &providerName;
    case PropType:
        return &type;
    case PropPlainUrl:
        return &plainUrl;
    case PropFocusUrl:
        return &focusUrl;
    default:
        return nullptr;
    }
}

void VlxIconSet::GetFileTimeProperty(uint32_t, uint64_t*) const {}

void VlxIconSet::GetStringProperty(uint32_t number, OptText* value) const {
    // The cast is needed because textField is not const; the result is held as a pointer to const,
    // so the object is only read.
    if (const OptText* field = const_cast<VlxIconSet*>(this)->textField(number);
        field != nullptr && value != nullptr) {
        *value = *field;
    }
}

void VlxIconSet::GetULongProperty(uint32_t number, uint32_t* value) const {
    if (value == nullptr) {
        return;
    }
    if (number == PropRefCount) {
        *value = refCount;
    } else if (number == PropVersion) {
        *value = version;
    }
}

void VlxIconSet::SetFileTimeProperty(uint32_t, uint64_t) {}

void VlxIconSet::SetStringProperty(uint32_t number, const OptText& value) {
    if (OptText* field = textField(number)) {
        *field = value;
    }
}

void VlxIconSet::SetULongProperty(uint32_t number, uint32_t value) {
    if (number == PropRefCount) {
        refCount = value;
    } else if (number == PropVersion) {
        version = value;
    }
}
