// libFuzzer target: any bytes as a registry file. Reading must never crash,
// and what it keeps must survive being written and read again unchanged.
#include "settings/WmRegistryFileFormat.h"

#include <cstdlib>
#include <string_view>

namespace {
// Names compare without regard to case, as the registry compares them; the
// spelling of a parent made implicit by its subkeys may change on the way.
bool sameName(const std::string& a, const std::string& b) {
    const WmRegistryFile::CaseLess less;
    return !less(a, b) && !less(b, a);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto first =
        WmRegistryFileFormat::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string written = WmRegistryFileFormat::write(first.keys);
    const auto second = WmRegistryFileFormat::parse(written);
    if (second.skippedLines != 0 || second.keys.size() != first.keys.size()) {
        std::abort();
    }
    auto a = first.keys.begin();
    for (auto b = second.keys.begin(); b != second.keys.end(); ++a, ++b) {
        if (!sameName(a->first, b->first) || a->second.size() != b->second.size()) {
            std::abort();
        }
        auto va = a->second.begin();
        for (auto vb = b->second.begin(); vb != b->second.end(); ++va, ++vb) {
            if (!sameName(va->first, vb->first) || va->second.type != vb->second.type ||
                va->second.data != vb->second.data) {
                std::abort();
            }
        }
    }
    return 0;
}
