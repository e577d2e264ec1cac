/*
 * Turns group numbers and typed values into registry keys and raw bytes, and hands them to one
 * WmRegistry object. OpenGroup builds a key path with GroupPath and makes it the registry's
 * current key, on which the value methods then work until it is closed. Numbers and texts travel
 * as little-endian bytes, packed in the setters and unpacked in the getters, so the two sides have
 * to change together. GetNumber and GetText check the stored type before they touch the caller's
 * output.
 */
#include "settings/VlxConfigMgrImpl.h"

#include <mutex>
#include <vector>

namespace {

// Key paths are formatted in a buffer of this many characters, terminator included.
constexpr size_t MaxKeyPath = 260;

// The empty name and null mean different things: group 1 is a real group with no name of its own,
// while null marks a number such as 8 that is not a group.
const char16_t* groupName(uint32_t group) {
    switch (group) {
    case VlxConfigMgr::GroupApplication:
        return u"";
    case VlxConfigMgr::GroupService:
        return u"vellix";
    case VlxConfigMgr::GroupRegistration:
        return u"reg";
    case VlxConfigMgr::GroupOptions:
        return u"opts";
    case VlxConfigMgr::GroupProfile:
        return u"profile";
    default:
        return nullptr;
    }
}

} // namespace

VlxConfigMgr& VlxConfigMgr::GetInstance() {
    // Function-local statics are created once, under the compiler's own lock.
    static VlxConfigMgrImpl instance;
    return instance;
}

VlxConfigMgrImpl::VlxConfigMgrImpl(Text applicationName, std::unique_ptr<WmRegistry> registry)
    : m_applicationName(std::move(applicationName)),
      m_registry(registry ? std::move(registry) : std::make_unique<WmRegistry>()) {}

VlxConfigMgrImpl::~VlxConfigMgrImpl() {
    m_registry->Close();
}

Text VlxConfigMgrImpl::GroupPath(uint32_t group) const {
    const char16_t* name = groupName(group);
    if (name == nullptr) {
        return {};
    }
    Text path = u"Software\\" + m_applicationName + u"\\" + name;
    // The limit counts the terminator, so a path keeps at most 259 characters; a longer one is
    // cut, not refused.
    if (path.size() >= MaxKeyPath) {
        path.resize(MaxKeyPath - 1);
    }
    return path;
}

HResult VlxConfigMgrImpl::OpenGroup(uint32_t group) {
    // Closing before the number is checked means that a refused open leaves no group current, so
    // later value calls fail instead of writing to the previous group.
    m_registry->Close();
    const Text path = GroupPath(group);
    if (path.empty()) {
        return hr::InvalidArg;
    }
    return m_registry->Create(path);
}

HResult VlxConfigMgrImpl::SetBinary(std::u16string_view name, const uint8_t* bytes, uint32_t size) {
    return m_registry->SetValue(name, WmRegistry::Type::Binary, bytes, size);
}

HResult VlxConfigMgrImpl::SetNumber(std::u16string_view name, uint32_t value) {
    // Lowest byte first: 0x0A0B0C0D is stored as 0D 0C 0B 0A, the order GetNumber puts back
    // together.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return m_registry->SetValue(name, WmRegistry::Type::Number, bytes, sizeof bytes);
}

HResult VlxConfigMgrImpl::SetText(std::u16string_view name, std::u16string_view text) {
    std::vector<uint8_t> bytes;
    // Two bytes for a character plus two for the terminator: u"x" becomes 78 00 00 00. An empty
    // text still stores its two zero bytes.
    bytes.reserve(text.size() * 2 + 2);
    for (const char16_t c : text) {
        bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return m_registry->SetValue(name, WmRegistry::Type::Text, bytes.data(),
                                static_cast<uint32_t>(bytes.size()));
}

HResult VlxConfigMgrImpl::GetBinary(std::u16string_view name, uint8_t* buffer, uint32_t* size) {
    if (size == nullptr) {
        return hr::InvalidArg;
    }
    WmRegistry::Type type{};
    uint32_t needed = 0;
    if (const HResult r = m_registry->QueryValue(name, &type, nullptr, &needed); r.failed()) {
        return r;
    }
    if (buffer == nullptr) {
        *size = needed;
        return hr::Ok;
    }
    if (*size < needed) {
        return type == WmRegistry::Type::Binary ? HResult(hr::MoreData) : HResult(hr::InvalidData);
    }
    return m_registry->QueryValue(name, nullptr, buffer, size);
}

HResult VlxConfigMgrImpl::GetNumber(std::u16string_view name, uint32_t& value) {
    WmRegistry::Type type{};
    uint8_t bytes[4] = {};
    uint32_t size = sizeof bytes;
    const HResult r = m_registry->QueryValue(name, &type, bytes, &size);
    // A value longer than four bytes cannot be a number, so the registry's MoreData becomes a type
    // error; other failures, such as a missing value, pass through below.
    if (r == hr::MoreData || (r.succeeded() && (type != WmRegistry::Type::Number || size != 4))) {
        return hr::InvalidData;
    }
    if (r.failed()) {
        return r;
    }
    // The top byte is widened before the shift because a byte of 0x80 or more would otherwise be
    // shifted into the sign bit of an int.
    value = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    return hr::Ok;
}

HResult VlxConfigMgrImpl::GetText(std::u16string_view name, Text& text) {
    WmRegistry::Type type{};
    uint32_t size = 0;
    if (const HResult r = m_registry->QueryValue(name, &type, nullptr, &size); r.failed()) {
        return r;
    }
    if (type != WmRegistry::Type::Text) {
        return hr::InvalidData;
    }
    // Room for a terminator even when the stored value lacks one.
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(static_cast<size_t>(size) + 2);
    } catch (const std::bad_alloc&) {
        return hr::NotEnoughMemory;
    }
    if (const HResult r = m_registry->QueryValue(name, nullptr, bytes.data(), &size); r.failed()) {
        return r;
    }
    Text out;
    // Reads whole pairs and stops at the first zero character, so the stored terminator is
    // dropped, as are text after an embedded zero and an odd last byte.
    for (size_t i = 0; i + 1 < size; i += 2) {
        const auto c = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (c == 0) {
            break;
        }
        out += c;
    }
    text = std::move(out);
    return hr::Ok;
}

HResult VlxConfigMgrImpl::DeleteValue(std::u16string_view name) {
    return m_registry->DeleteValue(name);
}

HResult VlxConfigMgrImpl::CommitGroup() {
    return m_registry->Flush();
}

HResult VlxConfigMgrImpl::CommitAll() {
    return m_registry->FlushAll();
}

HResult VlxConfigMgrImpl::DeleteGroup(uint32_t group) {
    m_registry->Close();
    const Text path = GroupPath(group);
    if (path.empty()) {
        return hr::InvalidArg;
    }
    return m_registry->DeleteKey(path);
}

HResult VlxConfigMgrImpl::DeleteAllGroups() {
    m_registry->Close();
    return m_registry->DeleteKey(u"Software\\" + m_applicationName);
}

HResult VlxConfigMgrImpl::CloseGroup() {
    m_registry->Close();
    return hr::Ok;
}
