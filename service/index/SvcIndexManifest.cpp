#include "service/index/SvcIndexManifest.h"

#include <cinttypes>
#include <cstdio>
#include <sstream>

#include "service/index/SvcIndexFiles.h"

namespace {

constexpr const char* kFirstLine = "vellix landmark index";

std::string hex(uint64_t value) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%016" PRIx64, value);
    return buffer;
}

bool isName(const std::string& name) {
    if (name.empty() || name.size() > 64 || name[0] == '.')
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
            return false;
    return true;
}

} // namespace

std::string SvcIndexManifest::serialise() const {
    std::ostringstream out;
    out << kFirstLine << " " << kVersion << "\n";
    out << "catalogue " << catalogueIdentity << "\n";
    out << "generation " << generation << "\n";
    out << "next-base " << nextBase << "\n";
    out << "next-segment " << nextSegment << "\n";
    for (const Segment& segment : segments)
        out << "segment " << segment.name << " " << segment.bytes << "\n";
    for (const Removed& r : removed)
        out << "removed " << r.id << " " << r.base << "\n";
    std::string text = out.str();
    text += "checksum " + hex(SvcIndexFiles::of(text.data(), text.size())) + "\n";
    return text;
}

bool SvcIndexManifest::parse(const std::string& text, std::string& error) {
    *this = {};
    const size_t last = text.rfind("checksum ");
    if (text.rfind(kFirstLine, 0) != 0) {
        error = "is not a landmark index manifest";
        return false;
    }
    if (last == std::string::npos || text.size() != last + 9 + 16 + 1 || text.back() != '\n' ||
        hex(SvcIndexFiles::of(text.data(), last)) != text.substr(last + 9, 16)) {
        error = "is damaged (its checksum is wrong)";
        return false;
    }
    std::istringstream in(text.substr(0, last));
    std::string line;
    std::getline(in, line);
    if (line != std::string(kFirstLine) + " " + std::to_string(kVersion)) {
        error = "is of another format version (" + line.substr(std::string(kFirstLine).size()) +
                " instead of " + std::to_string(kVersion) + ")";
        return false;
    }
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string what;
        fields >> what;
        bool ok = true;
        if (what == "catalogue") {
            ok = static_cast<bool>(fields >> catalogueIdentity);
        } else if (what == "generation") {
            ok = static_cast<bool>(fields >> generation);
        } else if (what == "next-base") {
            ok = static_cast<bool>(fields >> nextBase) && nextBase <= UINT32_MAX;
        } else if (what == "next-segment") {
            ok = static_cast<bool>(fields >> nextSegment);
        } else if (what == "segment") {
            Segment segment;
            ok = static_cast<bool>(fields >> segment.name >> segment.bytes) && isName(segment.name);
            segments.push_back(segment);
        } else if (what == "removed") {
            Removed r;
            ok = static_cast<bool>(fields >> r.id >> r.base);
            removed.push_back(r);
        } else {
            ok = false;
        }
        if (!ok) {
            error = "is damaged (a line cannot be read: " + line.substr(0, 80) + ")";
            return false;
        }
    }
    return true;
}
