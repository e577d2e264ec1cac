/*
 * Takes a build tag apart from left to right. parse checks the prefix and the closing " $", then
 * calls field again and again, each call cutting one piece off the front of the remaining text.
 * Pieces that are missing come out empty and number turns them into 0, so a short tag still yields
 * what it has.
 */
#include "shell/VlxVersionTag.h"

#include "platform/BuildVersion.h"

#include <charconv>

namespace {

constexpr std::string_view Prefix = "$Name: ";

// Up to the next separator, which is consumed.
std::string_view field(std::string_view& rest, char separator) {
    // Without a separator the whole rest is the value and nothing remains, so further calls return
    // empty text.
    const size_t end = rest.find(separator);
    const std::string_view value = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return value;
}

uint32_t number(std::string_view text) {
    // from_chars leaves this 0 when the text has no leading digits or the number does not fit.
    uint32_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

} // namespace

std::string VlxVersionTag::versionText() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

VlxVersionTag VlxVersionTag::parse(std::string_view tag) {
    VlxVersionTag result;
    if (tag.substr(0, Prefix.size()) != Prefix) {
        return result;
    }
    std::string_view rest = tag.substr(Prefix.size());
    // Searched from the end, so the last " $" closes the tag.
    const size_t close = rest.rfind(" $");
    if (close == std::string_view::npos) {
        return result;
    }
    rest = rest.substr(0, close);
    result.project = std::string(field(rest, '-'));
    field(rest, '-'); // the release stage
    std::string_view numbers = field(rest, '-');
    result.major = number(field(numbers, '_'));
    result.minor = number(field(numbers, '_'));
    result.patch = number(field(numbers, '_'));
    result.label = std::string(field(rest, ' '));
    return result;
}

const char* VlxVersionTag::buildTag() {
    // Made from the build's one version definition.
    return "$Name: Vellix-Release-" VELLIX_STRINGIFY(VELLIX_VERSION_MAJOR) "_" VELLIX_STRINGIFY(
        VELLIX_VERSION_MINOR) "_" VELLIX_STRINGIFY(VELLIX_VERSION_PATCH) "-" VELLIX_BUILD_LABEL " $";
}
