#include "engine/reader/testing/VxReaderFuzzInput.h"

#include <cstdlib>

#include "engine/reader/testing/VxContainerBuilder.h"

namespace VxReaderFuzzInput {

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

// What a successful read promises about the signature it returns.
void checkSignature(const VxSignature& s, size_t size) {
    require(s.size() == size);
    require(s.payloadLength + 8 <= s.blockLength && s.blockLength - s.payloadLength - 8 < 8);
    for (const VxChunkInfo& chunk : s.chunks)
        require(size_t{chunk.offset} + chunk.size <= s.payloadLength);
    for (const VxBandStream& band : s.bands) {
        for (const VxLandmark& l : band.landmarks)
            require(l.time <= VxSignatureFormat::kMaxFrameIndex);
    }
}

} // namespace

VxReadError run(const uint8_t* data, size_t size) {
    if (size == 0)
        return VxReadError::TooShort;
    VxSignature signature;
    VxReadError error;
    size_t length = size - 1;
    if (data[0] % 2 == 0) {
        error = VxSignatureReader::read(data + 1, length, signature);
    } else {
        const VxContainerBuilder::Bytes sealed =
            VxContainerBuilder::seal(VxContainerBuilder::Bytes(data + 1, data + size));
        length = sealed.size();
        error = VxSignatureReader::read(sealed.data(), sealed.size(), signature);
    }
    if (error == VxReadError::Ok)
        checkSignature(signature, length);
    else
        require(signature.chunks.empty() && signature.blockLength == 0);
    return error;
}

} // namespace VxReaderFuzzInput
