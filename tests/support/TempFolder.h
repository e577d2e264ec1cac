#pragma once
// Test support: a fresh folder under the system's temporary folder for the
// life of the object, removed with everything in it afterwards.

#include <filesystem>
#include <string>

class TempFolder {
public:
    // The folder's name starts with "vellix-<purpose>-".
    explicit TempFolder(const std::string& purpose = "test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Empty when no folder could be made (the tests that need one fail on it).
    const std::filesystem::path& path() const { return m_path; }
    std::string string() const { return m_path.string(); }
    // A name inside the folder.
    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};
