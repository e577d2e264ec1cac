// Runs the vxsig program itself on audio files written here, and on broken
// input, and checks its exit status, its output and the signatures it writes.
#include <gtest/gtest.h>

#include "platform/BuildVersion.h"

#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/reader/VxSignatureReader.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestMusic.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class VxsigTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir_.empty()); }

    fs::path path(const std::string& name) const { return dir_ / name; }

    ToolRun vxsig(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {VXSIG_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (std::string& a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);

        const std::string outPath = path("stdout").string();
        const std::string errPath = path("stderr").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        pid_t pid = 0;
        ToolRun run;
        const int spawned = posix_spawn(&pid, VXSIG_PATH, &actions, nullptr, cargv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return run;
        int status = 0;
        ::waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = slurp(outPath);
        run.err = slurp(errPath);
        return run;
    }

    // Writes `seconds` of the test melody, the same signal in every channel.
    fs::path writeAudio(const std::string& name, int format, int rate, int channels,
                        double seconds) {
        const std::vector<int16_t> mono = TestMusic::piece(1, seconds, rate);
        std::vector<int16_t> frames;
        for (int16_t s : mono)
            frames.insert(frames.end(), static_cast<size_t>(channels), s);
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = format;
        const fs::path file = path(name);
        SNDFILE* sf = sf_open(file.c_str(), SFM_WRITE, &info);
        EXPECT_NE(sf, nullptr) << sf_strerror(nullptr);
        if (sf) {
            EXPECT_EQ(sf_writef_short(sf, frames.data(), static_cast<sf_count_t>(mono.size())),
                      static_cast<sf_count_t>(mono.size()));
            sf_close(sf);
        }
        return file;
    }

    VxSignature readSignature(const fs::path& file) {
        const std::string bytes = slurp(file);
        VxSignature s;
        const VxReadError error = VxSignatureReader::read(
            reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), s);
        EXPECT_EQ(error, VxReadError::Ok) << VxSignatureReader::errorText(error);
        return s;
    }

    TempFolder temp_{"vxsig"};
    fs::path dir_ = temp_.path();
};

TEST_F(VxsigTest, SignsAndDumpsAWavFile) {
    const fs::path wav = writeAudio("clip.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, 10);
    const fs::path sig = path("clip.sig");
    const ToolRun sign = vxsig({"sign", wav.string(), sig.string()});
    ASSERT_EQ(sign.status, 0) << sign.err;
    EXPECT_TRUE(sign.err.empty());
    EXPECT_NE(sign.out.find("80000 frames"), std::string::npos) << sign.out;

    const VxSignature s = readSignature(sig);
    EXPECT_EQ(s.sampleCount, 80000u);
    // Ten seconds are five 250-frame windows of at most 24 landmarks per band.
    for (const VxBandStream& band : s.bands) {
        EXPECT_GT(band.landmarks.size(), 10u);
        EXPECT_LE(band.landmarks.size(), 5u * 24u);
    }

    const ToolRun text = vxsig({"dump", sig.string()});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("sample count 80000"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("landmarks: " + std::to_string(s.landmarkCount())), std::string::npos);
    EXPECT_NE(text.out.find("band 2 landmarks"), std::string::npos);

    const ToolRun json = vxsig({"dump", "--json", sig.string()});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out.front(), '{');
    EXPECT_NE(json.out.find("\"sampleCount\": 80000"), std::string::npos);
    EXPECT_NE(json.out.find("\"size\": " + std::to_string(s.size())), std::string::npos);
    const VxLandmark& first = s.bands[1].landmarks.front();
    EXPECT_NE(json.out.find("{\"time\": " + std::to_string(first.time) +
                            ", \"magnitude\": " + std::to_string(first.magnitude) +
                            ", \"frequency\": " + std::to_string(first.frequency) + "}"),
              std::string::npos);
}

// Every format and rate reaches the engine as mono at a rate it accepts; the
// header record's sample count shows at which.
TEST_F(VxsigTest, MixesDownAndConvertsRates) {
    struct Case {
        const char* name;
        int format;
        int rate;
        int channels;
        uint32_t lowest;
        uint32_t highest;
    };
    const Case cases[] = {
        // 44100 Hz is fed as it is: 2/11 of the samples reach the framer.
        {"stereo.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, 2 * 4 * 44100 / 11 - 2,
         2 * 4 * 44100 / 11 + 2},
        {"mono.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 11025, 1, 8 * 4 * 11025 / 11 - 2,
         8 * 4 * 11025 / 11 + 2},
        // Any other rate is resampled to 8000 Hz.
        {"mono16k.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 16000, 1, 32000 - 64, 32000 + 64},
        {"three.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 22050, 3, 32000 - 64, 32000 + 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path audio = writeAudio(c.name, c.format, c.rate, c.channels, 4);
        const fs::path sig = path(std::string(c.name) + ".sig");
        const ToolRun sign = vxsig({"sign", audio.string(), sig.string()});
        ASSERT_EQ(sign.status, 0) << sign.err;
        const VxSignature s = readSignature(sig);
        EXPECT_GE(s.sampleCount, c.lowest);
        EXPECT_LE(s.sampleCount, c.highest);
        EXPECT_GT(s.landmarkCount(), 20u);
    }
}

// Mixing down averages the channels: the same signal in both channels of a
// stereo file signs exactly as the mono file does.
TEST_F(VxsigTest, StereoOfOneSignalSignsAsMono) {
    const fs::path mono = writeAudio("mono.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, 4);
    const fs::path stereo = writeAudio("stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 2, 4);
    ASSERT_EQ(vxsig({"sign", mono.string(), path("mono.sig").string()}).status, 0);
    ASSERT_EQ(vxsig({"sign", stereo.string(), path("stereo.sig").string()}).status, 0);
    const VxSignature a = readSignature(path("mono.sig"));
    const VxSignature b = readSignature(path("stereo.sig"));
    EXPECT_GT(a.landmarkCount(), 20u);
    for (size_t band = 0; band < a.bands.size(); ++band)
        EXPECT_EQ(a.bands[band].landmarks, b.bands[band].landmarks) << "band " << band;
}

TEST_F(VxsigTest, RefusesBrokenInputWithOneLine) {
    const fs::path wav = writeAudio("clip.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, 2);
    const fs::path sig = path("clip.sig");
    ASSERT_EQ(vxsig({"sign", wav.string(), sig.string()}).status, 0);
    const std::string goodSignature = slurp(sig);

    std::ofstream(path("text.wav")) << "this is not audio\n";
    const std::string header = slurp(wav).substr(0, 44);
    std::ofstream(path("header-only.wav"), std::ios::binary) << header.substr(0, 30);
    std::ofstream(path("cut.sig"), std::ios::binary) << goodSignature.substr(0, 100);
    std::string flipped = goodSignature;
    flipped[60] = static_cast<char>(flipped[60] ^ 1);
    std::ofstream(path("flipped.sig"), std::ios::binary) << flipped;

    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{"sign", path("text.wav").string(), sig.string()}, 2, "is not readable audio"},
        {{"sign", path("header-only.wav").string(), sig.string()}, 2, "is not readable audio"},
        {{"sign", path("missing.wav").string(), sig.string()}, 2, "does not exist"},
        {{"sign", wav.string(), path("no-such-dir/out.sig").string()}, 2, "cannot create"},
        {{"dump", path("cut.sig").string()}, 2, "truncated"},
        {{"dump", path("flipped.sig").string()}, 2, "checksum"},
        {{"dump", "--json", wav.string()}, 2, "not a signature"},
        {{"dump", path("missing.sig").string()}, 2, "cannot open"},
        {{"sign", wav.string()}, 64, "usage"},
        {{"frobnicate"}, 64, "usage"},
        {{"dump", "--json", "--json", sig.string()}, 64, "usage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        const ToolRun run = vxsig(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_TRUE(run.out.empty()) << run.out;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        if (c.status == 2) {
            EXPECT_EQ(run.err.rfind("vxsig: ", 0), 0u) << run.err;
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        }
    }
    for (const std::string help : {"--help", "-h"}) {
        const ToolRun run = vxsig({help});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out.rfind("usage: vxsig sign", 0), 0u) << run.out;
    }
    const ToolRun version = vxsig({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("vxsig ") + build::VersionLine + "\n");
    // A failed sign leaves the earlier signature in place, and no temporary files.
    EXPECT_EQ(slurp(sig), goodSignature);
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_))
        ++files;
    // clip.wav, clip.sig, text.wav, header-only.wav, cut.sig, flipped.sig, stdout, stderr
    EXPECT_EQ(files, 8u);
}

} // namespace
