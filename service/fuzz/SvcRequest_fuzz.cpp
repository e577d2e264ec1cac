// libFuzzer target for what the service does with a request body before any
// matching: the multipart parser fed in pieces, the form and its limits, the
// deciphering of identity fields and of the sample, and the signature checks
// (on the deciphered sample and on the raw input, so that inputs reach the
// reader's checks behind the checksum too).
#include <cstddef>
#include <cstdint>
#include <string>

#include "wire/CryptContext.h"
#include "wire/PivraKeys.h"
#include "service/protocol/SvcForm.h"
#include "service/protocol/SvcMultipartParser.h"
#include "service/server/SvcPivraService.h"
#include "service/protocol/SvcSignatureCheck.h"

namespace {

const CryptContext& crypt() {
    static std::unique_ptr<CryptContext> context = [] {
        pivra::RequestKeys keys;
        pivra::DeriveRequestKeys(pivra::DefaultCipherLevel, pivra::DefaultKeyDerivationKey,
                                 pivra::DefaultKeyMaterial, keys);
        return CryptContext::create(pivra::DefaultCipherLevel, keys.key, keys.token);
    }();
    return *context;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VxSignature signature;
    (void)SvcSignatureCheck::check(data, size, signature);
    if (size < 1)
        return 0;
    // The first byte picks the piece size, so splits of every kind are tried.
    const size_t piece = 1 + data[0] % 97;
    const char* body = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;

    SvcForm form(2048, SvcPivraService::maxFileBytes());
    SvcMultipartParser parser("p4J575sJ0WzB86aE", form);
    SvcMultipartStatus status = SvcMultipartStatus::Ok;
    for (size_t at = 0; at < length && status == SvcMultipartStatus::Ok; at += piece)
        status = parser.feed(body + at, std::min(piece, length - at));
    if (status != SvcMultipartStatus::Ok || parser.finish() != SvcMultipartStatus::Ok)
        return 0;
    for (const auto& [name, field] : form.fields())
        if (!field.isFile)
            (void)crypt().decipherText(field.value);
    if (const SvcFormField* sample = form.field("sample")) {
        std::string bytes = sample->value;
        if (bytes.size() % 8 == 0 && crypt().decipherData(std::span<uint8_t>(
                                         reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()))) {
            VxSignature s;
            (void)SvcSignatureCheck::check(reinterpret_cast<const uint8_t*>(bytes.data()),
                                           bytes.size(), s);
        }
    }
    return 0;
}
