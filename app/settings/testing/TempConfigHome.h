#pragma once
// Test support: a fresh temporary folder used as $XDG_CONFIG_HOME (and
// $XDG_DATA_HOME) for the life of the object; removed afterwards.

#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <string>

class TempConfigHome {
public:
    TempConfigHome() = default;
    TempConfigHome(const TempConfigHome&) = delete;
    TempConfigHome& operator=(const TempConfigHome&) = delete;

    const std::string& root() const { return m_root; }
    std::string registryPath() const { return m_root + "/Vellix/registry.conf"; }

private:
    TempFolder m_folder{"config"};
    std::string m_root = m_folder.string();
    ScopedEnv m_configHome{"XDG_CONFIG_HOME", m_root};
    ScopedEnv m_dataHome{"XDG_DATA_HOME", m_root};
};
