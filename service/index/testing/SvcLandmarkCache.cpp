#include "service/index/testing/SvcLandmarkCache.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "service/index/SvcLandmarkCodec.h"
#include "tests/support/TestMusic.h"

namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

} // namespace

std::string SvcLandmarkCache::analysisLine(const SvcReferenceOptions& options) {
    const std::vector<int16_t> piece = TestMusic::piece(0xCAC4E, 20, SvcFingerprinter::kSampleRate);
    SvcLandmarks landmarks;
    if (SvcFingerprinter::forReference(piece.data(), piece.size(), landmarks, options).failed())
        return {};
    // 64-bit FNV-1a over every field of every landmark.
    uint64_t digest = 1469598103934665603ull;
    for (const SvcLandmark& landmark : landmarks)
        for (const uint32_t field :
             {landmark.time, uint32_t{landmark.frequency}, uint32_t{landmark.magnitude}})
            for (int byte = 0; byte < 4; ++byte)
                digest = (digest ^ ((field >> (8 * byte)) & 0xFFu)) * 1099511628211ull;
    char line[64];
    std::snprintf(line, sizeof line, "analysis %016llx (%zu landmarks)\n",
                  static_cast<unsigned long long>(digest), landmarks.size());
    return line;
}

bool SvcLandmarkCache::open(const std::string& settings, const std::string& analysis,
                            std::string& error) const {
    if (m_folder.empty())
        return true;
    if (analysis.empty()) {
        error = "the reference analysis cannot run (out of memory)";
        return false;
    }
    std::error_code ec;
    fs::create_directories(m_folder, ec);
    const fs::path file = fs::path(m_folder) / "settings.txt";
    const std::string previous = readAll(file);
    if (!previous.empty() && previous != settings + analysis) {
        error = m_folder +
                (previous.starts_with(settings)
                     ? " holds landmarks made by another reference analysis (the code changed)"
                     : " holds landmarks made with other settings or music") +
                "; remove it first";
        return false;
    }
    std::ofstream(file) << settings << analysis;
    return true;
}

bool SvcLandmarkCache::load(uint32_t id, SvcLandmarks& out) const {
    if (m_folder.empty())
        return false;
    const std::string bytes = readAll(fs::path(m_folder) / (std::to_string(id) + ".landmarks"));
    return !bytes.empty() && SvcLandmarkCodec::decode(bytes, out);
}

void SvcLandmarkCache::keep(uint32_t id, const SvcLandmarks& landmarks) const {
    if (m_folder.empty())
        return;
    const fs::path file = fs::path(m_folder) / (std::to_string(id) + ".landmarks");
    const fs::path temporary = file.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary);
        out << SvcLandmarkCodec::encode(landmarks);
    }
    std::error_code ec;
    fs::rename(temporary, file, ec);
}
