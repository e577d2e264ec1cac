#pragma once
// One open key of the per-user registry, or none. A thin handle over the
// shared registry file (WmRegistryFile): every registry result comes back as
// a result code, 0x80070000 | the registry's error number.
//
// Writes are visible at once to every handle in the process and reach the
// disk with Flush (or when the last handle on the file goes away).

#include "platform/HResult.h"
#include "platform/Text.h"
#include "settings/WmRegistryFile.h"

#include <cstdint>
#include <memory>
#include <string>

class WmRegistry {
public:
    using Type = WmRegistryFile::Type;

    // Uses the user's registry file, $XDG_CONFIG_HOME/Vellix/registry.conf,
    // looked up when the first key is opened.
    WmRegistry();
    explicit WmRegistry(std::shared_ptr<WmRegistryFile> file);
    virtual ~WmRegistry();
    WmRegistry(const WmRegistry&) = delete;
    WmRegistry& operator=(const WmRegistry&) = delete;

    // Opens the key at path below the user's root, creating it and its
    // parents when missing; closes the key that was open.
    HResult Create(std::u16string_view keyPath);
    void Close();
    bool IsOpen() const { return m_open; }

    // 0x80070006 (invalid handle) for value operations with no key open.
    HResult SetValue(std::u16string_view name, Type type, const uint8_t* data, uint32_t size);
    // Registry-style query: type (optional) gets the value's type; with data
    // null only *size is set to the value's size; with *size too small,
    // *size is set and 0x800700EA (more data) is returned.
    HResult QueryValue(std::u16string_view name, Type* type, uint8_t* data, uint32_t* size);
    HResult DeleteValue(std::u16string_view name);
    // Deletes a key below the user's root with everything under it.
    HResult DeleteKey(std::u16string_view keyPath);
    // Makes the open key's changes durable (success with none open).
    HResult Flush();
    // Makes every change of the user's root durable.
    HResult FlushAll();

private:
    WmRegistryFile& file();

    std::shared_ptr<WmRegistryFile> m_file;
    std::string m_path;
    bool m_open = false;
};
