#pragma once
// The version as the window program carries it: a tag of the build of the
// form "$Name: <project>-<stage>-<major>_<minor>_<patch>-<label> $", from
// which start-up takes the project name, the three numbers (an empty or
// missing number is 0) and the build label (up to the next space); the stage
// is skipped. The tag is made from the build's one version definition, so
// the numbers here, the request identity fields and --version agree.

#include <cstdint>
#include <string>
#include <string_view>

struct VlxVersionTag {
    std::string project;
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t patch = 0;
    std::string label;

    // "%d.%d.%d" of the three numbers.
    std::string versionText() const;

    // The fields of a tag; a text that is not such a tag gives all fields empty.
    static VlxVersionTag parse(std::string_view tag);
    // This build's tag.
    static const char* buildTag();
};
