#include "service/index/testing/SvcLandmarkCache.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "service/index/SvcLandmarkCodec.h"

namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

} // namespace

bool SvcLandmarkCache::open(const std::string& settings, std::string& error) const {
    if (m_folder.empty())
        return true;
    std::error_code ec;
    fs::create_directories(m_folder, ec);
    const fs::path file = fs::path(m_folder) / "settings.txt";
    const std::string previous = readAll(file);
    if (!previous.empty() && previous != settings) {
        error = m_folder + " holds landmarks made with other settings or music; remove it first";
        return false;
    }
    std::ofstream(file) << settings;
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
