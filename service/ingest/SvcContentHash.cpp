#include "service/ingest/SvcContentHash.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct DigestCloser {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string hex(const unsigned char* digest, unsigned length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out.push_back(kDigits[digest[i] >> 4]);
        out.push_back(kDigits[digest[i] & 15]);
    }
    return out;
}

} // namespace

HResult SvcContentHash::ofFile(const std::string& path, std::string& hexDigest,
                               std::string& error) {
    hexDigest.clear();
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return errno == ENOENT ? hr::FileNotFound : hr::Fail;
    }
    std::unique_ptr<EVP_MD_CTX, DigestCloser> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        error = "cannot start a SHA-256 digest";
        return hr::Fail;
    }
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[1 << 16]);
    size_t got;
    while ((got = std::fread(buffer.get(), 1, 1 << 16, file.get())) > 0)
        EVP_DigestUpdate(ctx.get(), buffer.get(), got);
    if (std::ferror(file.get())) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return hr::Fail;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    hexDigest = hex(digest, length);
    return hr::Ok;
}

std::string SvcContentHash::ofBytes(const void* data, size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr);
    return hex(digest, length);
}
