#pragma once
// Reading and writing the text form of the registry file (see WmRegistryFile).
// Reading never fails on content: what cannot be parsed is counted and skipped.

#include "settings/WmRegistryFile.h"

#include <string>
#include <string_view>

class WmRegistryFileFormat {
public:
    struct Parsed {
        WmRegistryFile::KeyMap keys;
        size_t skippedLines = 0;
    };

    // Reads the file at fd from its current position to its end. An I/O error
    // is returned as 0x8007xxxx with what was read so far in out.
    static HResult read(int fd, Parsed& out);
    // Parses text held in memory (the same rules as read).
    static Parsed parse(std::string_view text);
    static std::string write(const WmRegistryFile::KeyMap& keys);

    // One line; false when it is neither blank, a comment, a section nor a value.
    // section is the current section ("" before any valid one).
    static bool parseLine(std::string_view line, std::string& section,
                          WmRegistryFile::KeyMap& keys);
};
