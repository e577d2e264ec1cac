#pragma once
// VlxConfigMgr over the registry: group n is the key Software\<application>\<name>.

#include "settings/VlxConfigMgr.h"
#include "settings/WmRegistry.h"

#include <memory>

class VlxConfigMgrImpl final : public VlxConfigMgr {
public:
    // The application name is "Vellix" for the program; the registry is the
    // user's unless one is given (tests give one on a file of their own).
    explicit VlxConfigMgrImpl(Text applicationName = u"Vellix",
                              std::unique_ptr<WmRegistry> registry = nullptr);
    ~VlxConfigMgrImpl() override;

    HResult OpenGroup(uint32_t group) override;
    HResult SetBinary(std::u16string_view name, const uint8_t* bytes, uint32_t size) override;
    HResult SetNumber(std::u16string_view name, uint32_t value) override;
    HResult SetText(std::u16string_view name, std::u16string_view text) override;
    HResult GetBinary(std::u16string_view name, uint8_t* buffer, uint32_t* size) override;
    HResult GetNumber(std::u16string_view name, uint32_t& value) override;
    HResult GetText(std::u16string_view name, Text& text) override;
    HResult DeleteValue(std::u16string_view name) override;
    HResult CommitGroup() override;
    HResult CommitAll() override;
    HResult DeleteGroup(uint32_t group) override;
    HResult DeleteAllGroups() override;
    HResult CloseGroup() override;

    // "Software\<application>\<group name>"; empty for an unknown group.
    Text GroupPath(uint32_t group) const;

private:
    const Text m_applicationName;
    std::unique_ptr<WmRegistry> m_registry;
};
