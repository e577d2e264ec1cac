#include "tools/vxsig/VxSignatureDump.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace VxSignatureDump {

namespace {

namespace Fmt = VxSignatureFormat;

// Hz per 1/64 bin at the working rate.
constexpr double kHzPerStep =
    double{Fmt::kWorkingRate} / Fmt::kBinsPerSpectrum / Fmt::kFrequencyStepsPerBin;
// Seconds per frame at the working rate.
constexpr double kSecondsPerFrame = double{Fmt::kSamplesPerFrame} / Fmt::kWorkingRate;

__attribute__((format(printf, 1, 2))) std::string format(const char* pattern, ...) {
    char buffer[160];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(buffer, sizeof buffer, pattern, args);
    va_end(args);
    return buffer;
}

std::string hex(uint32_t v) {
    return format("0x%08" PRIx32, v);
}

const char* chunkName(const VxChunkInfo& chunk) {
    if (chunk.type == Fmt::kHeaderChunkType)
        return "header record";
    if (chunk.type == Fmt::kBandChunkTypeBase + 0)
        return "band 0 landmarks";
    if (chunk.type == Fmt::kBandChunkTypeBase + 1)
        return "band 1 landmarks";
    if (chunk.type == Fmt::kBandChunkTypeBase + 2)
        return "band 2 landmarks";
    return "unknown (not read)";
}

} // namespace

void writeText(std::ostream& out, const VxSignature& s) {
    out << "signature: " << s.size() << " bytes\n";
    out << "  magic " << hex(VXPRINT_CONTAINER_MAGIC) << ", flags " << hex(VXPRINT_CONTAINER_FLAGS)
        << ", version " << hex(VXPRINT_CONTAINER_VERSION) << "\n";
    out << "  block length " << s.blockLength << " (length check "
        << hex(s.blockLength ^ VXPRINT_HEADER_CHECK) << ", valid)\n";
    out << "  checksum " << hex(s.checksum) << " (valid)\n";
    out << "  salt " << hex(s.salt) << " (tick " << s.tick() << " ms)\n";
    out << "  payload length " << s.payloadLength << "\n";
    out << "  sample count " << s.sampleCount
        << format(" (%.3f s at %u Hz)\n", static_cast<double>(s.sampleCount) / Fmt::kWorkingRate,
                  Fmt::kWorkingRate);

    out << "chunks: " << s.chunks.size() << "\n";
    for (size_t i = 0; i < s.chunks.size(); ++i) {
        const VxChunkInfo& c = s.chunks[i];
        out << format("  %zu: id %s type %s size %5" PRIu32 " at %5" PRIu32 "  ", i,
                      hex(c.id).c_str(), hex(c.type).c_str(), c.size, c.offset)
            << chunkName(c) << "\n";
    }

    out << "landmarks: " << s.landmarkCount();
    for (size_t b = 0; b < s.bands.size(); ++b)
        out << (b == 0 ? " (" : ", ") << "band " << b << ": " << s.bands[b].landmarks.size();
    out << ")\n";
    for (size_t b = 0; b < s.bands.size(); ++b) {
        const VxBandStream& band = s.bands[b];
        out << format("band %zu: bins %u-%u, %zu landmarks, %" PRIu32 " time escapes\n", b,
                      Fmt::kBandFirstBin[b], Fmt::kBandFirstBin[b + 1] - 1, band.landmarks.size(),
                      band.escapeCount);
        if (band.landmarks.empty())
            continue;
        out << "      frame    time  magnitude  frequency (1/64 bin)       Hz\n";
        for (const VxLandmark& l : band.landmarks) {
            out << format("  %9" PRIu32 " %7.3f  %9u  %20u %8.1f\n", l.time,
                          l.time * kSecondsPerFrame, unsigned{l.magnitude}, unsigned{l.frequency},
                          l.frequency * kHzPerStep);
        }
    }
}

void writeJson(std::ostream& out, const VxSignature& s) {
    out << "{\n";
    out << "  \"size\": " << s.size() << ",\n";
    out << "  \"magic\": " << VXPRINT_CONTAINER_MAGIC << ",\n";
    out << "  \"flags\": " << VXPRINT_CONTAINER_FLAGS << ",\n";
    out << "  \"version\": " << VXPRINT_CONTAINER_VERSION << ",\n";
    out << "  \"blockLength\": " << s.blockLength << ",\n";
    out << "  \"checksum\": " << s.checksum << ",\n";
    out << "  \"salt\": " << s.salt << ",\n";
    out << "  \"tick\": " << s.tick() << ",\n";
    out << "  \"payloadLength\": " << s.payloadLength << ",\n";
    out << "  \"sampleCount\": " << s.sampleCount << ",\n";
    out << "  \"chunks\": [";
    for (size_t i = 0; i < s.chunks.size(); ++i) {
        const VxChunkInfo& c = s.chunks[i];
        out << (i == 0 ? "\n" : ",\n") << "    {\"id\": " << c.id << ", \"type\": " << c.type
            << ", \"size\": " << c.size << ", \"offset\": " << c.offset << "}";
    }
    out << (s.chunks.empty() ? "],\n" : "\n  ],\n");
    out << "  \"landmarkCount\": " << s.landmarkCount() << ",\n";
    out << "  \"bands\": [";
    for (size_t b = 0; b < s.bands.size(); ++b) {
        const VxBandStream& band = s.bands[b];
        out << (b == 0 ? "\n" : ",\n") << "    {\"band\": " << b
            << ", \"count\": " << band.landmarks.size() << ", \"escapes\": " << band.escapeCount
            << ", \"landmarks\": [";
        for (size_t i = 0; i < band.landmarks.size(); ++i) {
            const VxLandmark& l = band.landmarks[i];
            out << (i == 0 ? "" : ", ") << "{\"time\": " << l.time
                << ", \"magnitude\": " << l.magnitude << ", \"frequency\": " << l.frequency << "}";
        }
        out << "]}";
    }
    out << "\n  ]\n}\n";
}

} // namespace VxSignatureDump
