#include "tests/support/RecordingProgram.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace recording_program {

void write(const std::filesystem::path& program) {
    std::ofstream(program) << "#!/bin/sh\n"
                              "printf '%s\\0' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.args\"\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
}

std::vector<std::string> arguments(const std::filesystem::path& program) {
    const std::filesystem::path args = program.string() + ".args";
    for (int i = 0; i < 500 && !std::filesystem::exists(args); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::stringstream content;
    {
        std::ifstream in(args, std::ios::binary);
        content << in.rdbuf();
    }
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
    std::error_code ec;
    std::filesystem::remove(args, ec);
    return out;
}

} // namespace recording_program
