#include "logic/testing/TestWav.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdlib>
#include <random>

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vellix-logic-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) {
        m_path = pattern;
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

namespace testwav {

bool write(const std::string& path, int rate, const std::vector<int16_t>& pcm) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        return false;
    }
    const sf_count_t written =
        sf_write_short(file, pcm.data(), static_cast<sf_count_t>(pcm.size()));
    sf_close(file);
    return written == static_cast<sf_count_t>(pcm.size());
}

std::vector<int16_t> withNoise(std::vector<int16_t> pcm, int level, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-level, level);
    for (int16_t& s : pcm) {
        s = static_cast<int16_t>(std::clamp(s + noise(random), -32768, 32767));
    }
    return pcm;
}

} // namespace testwav
