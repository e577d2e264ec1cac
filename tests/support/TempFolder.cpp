/*
 * Makes a uniquely named folder with mkdtemp and deletes it recursively on destruction.
 */
#include "tests/support/TempFolder.h"

#include <cstdlib>
#include <unistd.h>

TempFolder::TempFolder(const std::string& purpose) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("vellix-" + purpose + "-XXXXXX")).string();
    // mkdtemp fills in the X's in place, so pattern is the real path only on success.
    if (mkdtemp(pattern.data()) != nullptr) {
        m_path = pattern;
    }
}

TempFolder::~TempFolder() {
    if (m_path.empty()) {
        return;
    }
    // With an error_code a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}
