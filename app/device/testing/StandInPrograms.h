#pragma once
// Test support: a temporary folder put first on PATH, holding stand-in
// programs that record their arguments (NUL-separated) for the test to read.

#include "tests/support/RecordingProgram.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <string>
#include <vector>

class StandInPrograms {
public:
    StandInPrograms() = default;
    StandInPrograms(const StandInPrograms&) = delete;
    StandInPrograms& operator=(const StandInPrograms&) = delete;

    const std::string& folder() const { return m_dir; }

    void add(const std::string& name) { recording_program::write(m_folder.file(name)); }

    // The arguments of the program's run (waits up to five seconds for it).
    std::vector<std::string> arguments(const std::string& name) const {
        return recording_program::arguments(m_folder.file(name));
    }

private:
    TempFolder m_folder{"standin"};
    std::string m_dir = m_folder.string();
    // Only the stand-ins and the basics the scripts need.
    ScopedEnv m_path{"PATH", m_dir + ":/usr/bin:/bin"};
};
