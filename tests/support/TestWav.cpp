/*
 * Builds a WAV file in memory and writes it out in one go, and can add noise to samples. Chunks
 * are assembled from the inside out, because each one's size precedes its content: the tag list
 * first, then the body, then the RIFF header.
 */
#include "tests/support/TestWav.h"

#include <algorithm>
#include <fstream>
#include <random>

namespace testwav {

namespace {

// Lowest byte first, whatever the machine's own order: 8000 in 4 bytes is 40 1F 00 00 in hex.
void putLe(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

} // namespace

std::string bytes(const std::vector<int16_t>& samples, int rate, int channels, const Tags& tags) {
    std::string list = "INFO";
    for (const auto& [id, text] : tags) {
        std::string value = text + '\0';
        // Chunks start at even offsets, but the stored size leaves out the padding: "ab" is stored
        // as size 3 and takes 4 bytes.
        if (value.size() % 2)
            value.push_back('\0');
        list += id;
        putLe(list, static_cast<uint32_t>(text.size() + 1), 4);
        list += value;
    }
    std::string body = "WAVEfmt ";
    putLe(body, 16, 4);
    putLe(body, 1, 2); // PCM
    putLe(body, static_cast<uint32_t>(channels), 2);
    putLe(body, static_cast<uint32_t>(rate), 4);
    // Bytes per second, then bytes per frame, both for two-byte samples.
    putLe(body, static_cast<uint32_t>(rate * channels * 2), 4);
    putLe(body, static_cast<uint32_t>(channels * 2), 2);
    putLe(body, 16, 2);
    if (!tags.empty()) {
        body += "LIST";
        putLe(body, static_cast<uint32_t>(list.size()), 4);
        body += list;
    }
    body += "data";
    putLe(body, static_cast<uint32_t>(samples.size() * 2), 4);
    for (int16_t v : samples)
        putLe(body, static_cast<uint16_t>(v), 2);
    std::string file = "RIFF";
    // The RIFF size counts from "WAVE" on, so it is the file's length less 8.
    putLe(file, static_cast<uint32_t>(body.size()), 4);
    return file + body;
}

bool write(const std::string& path, int rate, const std::vector<int16_t>& pcm, const Tags& tags,
           int channels) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string file = bytes(pcm, rate, channels, tags);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    // Closed before the check, so that a failure while flushing is reported too.
    out.close();
    return static_cast<bool>(out);
}

std::vector<int16_t> withNoise(std::vector<int16_t> pcm, int level, uint32_t seed) {
    std::mt19937 random(seed);
    // level must not be negative, or the range would be inverted.
    std::uniform_int_distribution<int> noise(-level, level);
    for (int16_t& s : pcm) {
        // The sum is an int, so loud samples clip instead of wrapping: 32760 + 20 becomes 32767.
        s = static_cast<int16_t>(std::clamp(s + noise(random), -32768, 32767));
    }
    return pcm;
}

} // namespace testwav
