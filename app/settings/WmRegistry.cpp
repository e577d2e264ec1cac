/*
 * Keeps the path of one open key and passes each operation to the registry file object, converting
 * UTF-16 names to UTF-8 on the way. Value operations need a successful Create first; DeleteKey and
 * FlushAll work without an open key.
 */
#include "settings/WmRegistry.h"

#include <algorithm>

WmRegistry::WmRegistry() = default;

WmRegistry::WmRegistry(std::shared_ptr<WmRegistryFile> file) : m_file(std::move(file)) {}

WmRegistry::~WmRegistry() = default;

// Fetches the default file on first use, so constructing a handle touches no file. A file given to
// the constructor is used as it is.
WmRegistryFile& WmRegistry::file() {
    if (!m_file) {
        m_file = WmRegistryFile::forPath(WmRegistryFile::defaultPath());
    }
    return *m_file;
}

HResult WmRegistry::Create(std::u16string_view keyPath) {
    // Closing first means that a failed Create leaves the handle with no key open, not with the
    // previous one.
    Close();
    const std::string path = WmRegistryFile::normalisePath(text::toUtf8(keyPath));
    if (path.empty()) {
        return hr::InvalidArg;
    }
    if (const HResult r = file().createKey(path); r.failed()) {
        return r;
    }
    m_path = path;
    m_open = true;
    return hr::Ok;
}

void WmRegistry::Close() {
    m_open = false;
    m_path.clear();
}

HResult WmRegistry::SetValue(std::u16string_view name, Type type, const uint8_t* data,
                             uint32_t size) {
    if (!m_open) {
        return hr::InvalidHandle;
    }
    if (data == nullptr && size != 0) {
        return hr::InvalidArg;
    }
    WmRegistryFile::Value value;
    value.type = type;
    // Null data with size 0 gets this far and stores an empty value.
    value.data.assign(data, data + size);
    return file().setValue(m_path, text::toUtf8(name), std::move(value));
}

HResult WmRegistry::QueryValue(std::u16string_view name, Type* type, uint8_t* data,
                               uint32_t* size) {
    if (!m_open) {
        return hr::InvalidHandle;
    }
    WmRegistryFile::Value value;
    if (const HResult r = file().getValue(m_path, text::toUtf8(name), value); r.failed()) {
        return r;
    }
    if (type != nullptr) {
        *type = value.type;
    }
    // Without a size there is no way to say how large the buffer is, so data must be null too.
    // Such a call still tells whether the value exists and what type it has.
    if (size == nullptr) {
        return data == nullptr ? HResult(hr::Ok) : HResult(hr::InvalidArg);
    }
    const auto needed = static_cast<uint32_t>(value.data.size());
    if (data != nullptr) {
        // On input *size is the buffer's capacity, on output the value's size. For a 12-byte value
        // and a capacity of 8, nothing is copied, *size becomes 12 and the caller can retry with a
        // larger buffer.
        if (*size < needed) {
            *size = needed;
            return hr::MoreData;
        }
        std::copy(value.data.begin(), value.data.end(), data);
    }
    *size = needed;
    return hr::Ok;
}

HResult WmRegistry::DeleteValue(std::u16string_view name) {
    if (!m_open) {
        return hr::InvalidHandle;
    }
    return file().deleteValue(m_path, text::toUtf8(name));
}

// The path starts at the user's root, not at the open key. A handle still open on the deleted key
// stays open, but its value operations then return hr::KeyDeleted until the key is created again.
HResult WmRegistry::DeleteKey(std::u16string_view keyPath) {
    return file().deleteKey(text::toUtf8(keyPath));
}

HResult WmRegistry::Flush() {
    // Writes out everything pending on the shared file, including changes made through other
    // handles.
    return m_open ? file().flush() : HResult(hr::Ok);
}

HResult WmRegistry::FlushAll() {
    return file().flush();
}
