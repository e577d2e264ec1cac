#pragma once
// The build's version tag, written in this one place: the client's request
// identity fields, every program's --version and the CMake project version
// (the root CMakeLists.txt reads the three numbers below) all come from here.

#include <cstdint>

#define VELLIX_VERSION_MAJOR 2
#define VELLIX_VERSION_MINOR 1
#define VELLIX_VERSION_PATCH 0
#define VELLIX_BUILD_LABEL "B5276"

#define VELLIX_STRINGIFY_(x) #x
#define VELLIX_STRINGIFY(x) VELLIX_STRINGIFY_(x)
#define VELLIX_VERSION_TEXT                                                                        \
    VELLIX_STRINGIFY(VELLIX_VERSION_MAJOR)                                                         \
    "." VELLIX_STRINGIFY(VELLIX_VERSION_MINOR) "." VELLIX_STRINGIFY(VELLIX_VERSION_PATCH)

namespace build {

inline constexpr uint32_t VersionMajor = VELLIX_VERSION_MAJOR;
inline constexpr uint32_t VersionMinor = VELLIX_VERSION_MINOR;
inline constexpr uint32_t VersionPatch = VELLIX_VERSION_PATCH;
inline constexpr const char* VersionText = VELLIX_VERSION_TEXT; // "2.1.0"
// The build label, which the service sees after the version ("2.1.0.B5276").
inline constexpr const char* Label = VELLIX_BUILD_LABEL;
inline constexpr const char16_t* LabelText = u"" VELLIX_BUILD_LABEL;
// What --version prints after the program's name: "2.1.0 (build B5276)".
inline constexpr const char* VersionLine = VELLIX_VERSION_TEXT " (build " VELLIX_BUILD_LABEL ")";

} // namespace build
