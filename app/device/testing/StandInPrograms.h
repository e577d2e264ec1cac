#pragma once
// Test support: a temporary folder put first on PATH, holding stand-in
// programs that record their arguments (NUL-separated) for the test to read.

#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

class StandInPrograms {
public:
    StandInPrograms() = default;
    StandInPrograms(const StandInPrograms&) = delete;
    StandInPrograms& operator=(const StandInPrograms&) = delete;

    const std::string& folder() const { return m_dir; }

    void add(const std::string& name) {
        const std::string path = m_dir + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n"
                               "printf '%s\\0' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.args\"\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }

    // The arguments of the program's run (waits up to five seconds for it).
    std::vector<std::string> arguments(const std::string& name) const {
        const std::string args = m_dir + "/" + name + ".args";
        for (int i = 0; i < 500 && !std::filesystem::exists(args); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::ifstream in(args, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        std::vector<std::string> out;
        std::string item;
        for (const char c : content.str()) {
            if (c == '\0') {
                out.push_back(item);
                item.clear();
            } else {
                item += c;
            }
        }
        std::filesystem::remove(args);
        return out;
    }

private:
    TempFolder m_folder{"standin"};
    std::string m_dir = m_folder.string();
    // Only the stand-ins and the basics the scripts need.
    ScopedEnv m_path{"PATH", m_dir + ":/usr/bin:/bin"};
};
