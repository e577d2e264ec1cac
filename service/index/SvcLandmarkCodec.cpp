#include "service/index/SvcLandmarkCodec.h"

namespace SvcLandmarkCodec {

namespace {

constexpr size_t kRecordSize = 8;
// Frequencies beyond the spectrum's 512 bins cannot come from the engine.
constexpr uint32_t kMaxFrequency = 512 * 64;

void putLe(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint64_t getLe(const unsigned char* p, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= uint64_t{p[i]} << (8 * i);
    return value;
}

} // namespace

std::string encode(const SvcLandmarks& landmarks) {
    std::string out;
    out.reserve(landmarks.size() * kRecordSize);
    for (const SvcLandmark& landmark : landmarks) {
        putLe(out, landmark.time, 4);
        putLe(out, landmark.frequency, 2);
        putLe(out, landmark.magnitude, 2);
    }
    return out;
}

bool decode(const std::string& bytes, SvcLandmarks& out) {
    out.clear();
    if (bytes.size() % kRecordSize != 0)
        return false;
    out.reserve(bytes.size() / kRecordSize);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    uint32_t previous = 0;
    for (size_t at = 0; at < bytes.size(); at += kRecordSize) {
        SvcLandmark landmark;
        landmark.time = static_cast<uint32_t>(getLe(p + at, 4));
        landmark.frequency = static_cast<uint16_t>(getLe(p + at + 4, 2));
        landmark.magnitude = static_cast<uint16_t>(getLe(p + at + 6, 2));
        if (landmark.time < previous || landmark.frequency >= kMaxFrequency ||
            landmark.time > (1u << 30))
            return false;
        previous = landmark.time;
        out.push_back(landmark);
    }
    return true;
}

} // namespace SvcLandmarkCodec
