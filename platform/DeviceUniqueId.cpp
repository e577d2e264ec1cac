#include "platform/DeviceUniqueId.h"

#include "platform/SystemError.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <string>

namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

HResult readMachineId(std::string& out) {
    int lastError = ENOENT;
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::unique_ptr<FILE, FileCloser> f(std::fopen(path, "re"));
        if (!f) {
            lastError = errno;
            continue;
        }
        char buffer[128];
        const size_t n = std::fread(buffer, 1, sizeof buffer, f.get());
        out.assign(buffer, n);
        return hr::Ok;
    }
    return hr::fromErrno(lastError);
}

std::string_view trimmed(std::string_view s) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && isSpace(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && isSpace(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

} // namespace

namespace deviceid {

HResult derive(std::string_view machineId, std::span<const uint8_t> applicationData,
               DeviceUniqueIdBytes& out) {
    const std::string_view key = trimmed(machineId);
    if (key.empty()) {
        return hr::InvalidArg;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), applicationData.data(),
             applicationData.size(), digest, &digestLength) == nullptr ||
        digestLength < out.size()) {
        return hr::Fail;
    }
    std::copy_n(digest, out.size(), out.begin());
    return hr::Ok;
}

HResult get(std::span<const uint8_t> applicationData, DeviceUniqueIdBytes& out) {
    std::string machineId;
    if (const HResult r = readMachineId(machineId); r.failed()) {
        return r;
    }
    const HResult r = derive(machineId, applicationData, out);
    // An empty identity file is as good as a missing one.
    return r == hr::InvalidArg ? HResult(hr::FileNotFound) : r;
}

std::vector<uint8_t> applicationData(std::u16string_view applicationName) {
    std::vector<uint8_t> bytes;
    bytes.reserve(applicationName.size() * 2);
    for (const char16_t c : applicationName) {
        bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    return bytes;
}

} // namespace deviceid
