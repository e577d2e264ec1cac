#include "service/protocol/SvcSignatureCheck.h"

#include "platform/ResultCodes.h"

namespace SvcSignatureCheck {

uint32_t serviceCodeFor(VxReadError error) {
    switch (error) {
    case VxReadError::Ok:
        return 0;
    case VxReadError::NullInput:
    case VxReadError::TooShort:
    case VxReadError::BadMagic:
    case VxReadError::BadFillWord:
    case VxReadError::BadFlags:
    case VxReadError::BadVersion:
    case VxReadError::LengthMismatch:
    case VxReadError::BadLengthCheck:
    case VxReadError::BadBlockLength:
    case VxReadError::Truncated:
    case VxReadError::TrailingBytes:
    case VxReadError::BadChecksum:
        return svc::code::SampleContainer;
    case VxReadError::BadBlockMarker:
    case VxReadError::BadRootHeader:
    case VxReadError::BadPayloadLength:
        return svc::code::SampleScrambling;
    default:
        return svc::code::SampleLayout;
    }
}

SvcSignatureVerdict check(const uint8_t* data, size_t size, VxSignature& out) {
    SvcSignatureVerdict verdict;
    verdict.readError = VxSignatureReader::read(data, size, out);
    verdict.serviceCode = serviceCodeFor(verdict.readError);
    if (verdict.serviceCode == 0 &&
        out.sampleCount > kMaxRecordSeconds * VxSignatureFormat::kWorkingRate) {
        verdict.readError = VxReadError::TimeBeyondSamples;
        verdict.serviceCode = svc::code::SampleLayout;
        out = VxSignature{};
    }
    if (verdict.serviceCode == 0 && out.landmarkCount() == 0)
        verdict.serviceCode = svc::code::SampleEmpty;
    return verdict;
}

size_t maxSignatureBytes(unsigned seconds) {
    using namespace VxSignatureFormat;
    // Landmarks are chosen per window of 250 frames, at most 24 per band; a
    // partial last window is selected too.
    const size_t frames = size_t{seconds} * kWorkingRate / kSamplesPerFrame;
    const size_t windows = frames / 250 + 1;
    const size_t perBand = windows * 24;
    const size_t streamBytes = (perBand * 2 * kStreamItemSize + 3) / 4 * 4;
    const size_t payload = kRootHeaderSize + (kChunkHeaderSize + kHeaderRecordSize) +
                           kBandCount * (kChunkHeaderSize + streamBytes);
    return VXPRINT_CONTAINER_HEADER_SIZE + 8 + (payload + 7) / 8 * 8;
}

} // namespace SvcSignatureCheck
