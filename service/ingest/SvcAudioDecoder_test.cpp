// Decoding reference files: the audio arrives at 8000 Hz mono whatever the
// file's rate and channels, with its tags and cover art; broken files give a
// clear error and no audio. The files are written by the test: a WAV file by
// hand (with an INFO list of tags) and a FLAC file through libsndfile, with a
// picture block added.
#include "service/ingest/SvcAudioDecoder.h"

#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"
#include "tests/support/TestWav.h"
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "service/ingest/SvcContentHash.h"

namespace {

namespace fs = std::filesystem;

constexpr double kPi = 3.14159265358979323846;

void putBe(std::string& out, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Interleaved 16-bit samples of a sine in every channel.
std::vector<int16_t> sine(double frequency, int rate, int channels, double seconds) {
    std::vector<int16_t> out;
    const size_t frames = static_cast<size_t>(seconds * rate);
    for (size_t n = 0; n < frames; ++n)
        for (int c = 0; c < channels; ++c)
            out.push_back(static_cast<int16_t>(12000 * std::sin(2 * kPi * frequency * n / rate)));
    return out;
}

std::string wav(const std::vector<int16_t>& samples, int rate, int channels,
                const testwav::Tags& info) {
    return testwav::bytes(samples, rate, channels, info);
}

// Zero crossings per second of a mono signal: twice its frequency for a sine.
double crossingsPerSecond(const std::vector<int16_t>& samples, int rate) {
    size_t crossings = 0;
    for (size_t n = 1; n < samples.size(); ++n)
        crossings += (samples[n - 1] < 0) != (samples[n] < 0);
    return crossings * double(rate) / samples.size();
}

class AudioDecoderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(folder.empty()); }

    std::string write(const std::string& name, const std::string& bytes) {
        const fs::path path = folder / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    TempFolder temp{"ingest"};
    fs::path folder = temp.path();
};

TEST_F(AudioDecoderTest, WavAtAnyRateBecomesMonoAt8000WithItsTags) {
    struct Case {
        int rate;
        int channels;
    };
    for (const Case& c : {Case{44100, 2}, Case{48000, 1}, Case{8000, 1}, Case{22050, 2}}) {
        SCOPED_TRACE(c.rate);
        const std::string path =
            write("tone.wav", wav(sine(1000, c.rate, c.channels, 3.0), c.rate, c.channels,
                                  {{"INAM", "Night Ferry"},
                                   {"IART", "The Quiet Harbour"},
                                   {"IPRD", "Crossings"},
                                   {"IGNR", "Ambient"},
                                   {"ICRD", "2006"}}));
        SvcDecodedAudio audio;
        std::string error;
        ASSERT_TRUE(SvcAudioDecoder::decodeFile(path, audio, error).isOk()) << error;
        EXPECT_NEAR(audio.seconds(), 3.0, 0.01);
        EXPECT_NEAR(crossingsPerSecond(audio.samples, 8000), 2000, 20);
        EXPECT_EQ(audio.tags.title, "Night Ferry");
        EXPECT_EQ(audio.tags.artist, "The Quiet Harbour");
        EXPECT_EQ(audio.tags.album, "Crossings");
        EXPECT_EQ(audio.tags.genre, "Ambient");
        EXPECT_EQ(audio.tags.date, "2006");
        EXPECT_TRUE(audio.coverArt.empty());
        EXPECT_TRUE(audio.coverMimeType.empty());
    }
}

TEST_F(AudioDecoderTest, FlacWithTagsAndEmbeddedCoverArt) {
    const fs::path plain = folder / "plain.flac";
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(plain.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_set_string(file, SF_STR_TITLE, "Lanterns");
    sf_set_string(file, SF_STR_ARTIST, "Orla Brennan");
    sf_set_string(file, SF_STR_ALBUM, "Lights Out");
    sf_set_string(file, SF_STR_GENRE, "Folk");
    sf_set_string(file, SF_STR_DATE, "2011-04-02");
    const std::vector<int16_t> samples = sine(440, 44100, 2, 2.0);
    ASSERT_EQ(sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size())),
              static_cast<sf_count_t>(samples.size()));
    sf_close(file);

    // A PICTURE block (front cover, PNG) goes in after STREAMINFO.
    std::ifstream in(plain, std::ios::binary);
    std::string flac((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(flac.compare(0, 4, "fLaC"), 0);
    ASSERT_EQ(flac[4] & 0x7F, 0); // STREAMINFO first
    const size_t streamInfoEnd = 8 + 34;
    const std::string image = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(200, '\x5A');
    std::string picture;
    putBe(picture, 3, 4); // front cover
    putBe(picture, 9, 4);
    picture += "image/png";
    putBe(picture, 0, 4); // no description
    putBe(picture, 64, 4);
    putBe(picture, 64, 4);
    putBe(picture, 24, 4);
    putBe(picture, 0, 4);
    putBe(picture, static_cast<uint32_t>(image.size()), 4);
    picture += image;
    const bool streamInfoWasLast = (flac[4] & 0x80) != 0;
    flac[4] = static_cast<char>(flac[4] & 0x7F);
    std::string header;
    header.push_back(static_cast<char>(6 | (streamInfoWasLast ? 0x80 : 0)));
    putBe(header, static_cast<uint32_t>(picture.size()), 3);
    flac.insert(streamInfoEnd, header + picture);
    const std::string path = write("cover.flac", flac);

    SvcDecodedAudio audio;
    std::string error;
    ASSERT_TRUE(SvcAudioDecoder::decodeFile(path, audio, error).isOk()) << error;
    EXPECT_NEAR(audio.seconds(), 2.0, 0.01);
    EXPECT_NEAR(crossingsPerSecond(audio.samples, 8000), 880, 10);
    EXPECT_EQ(audio.tags.title, "Lanterns");
    EXPECT_EQ(audio.tags.artist, "Orla Brennan");
    EXPECT_EQ(audio.tags.album, "Lights Out");
    EXPECT_EQ(audio.tags.genre, "Folk");
    EXPECT_EQ(audio.tags.date, "2011-04-02");
    EXPECT_EQ(audio.coverArt, image);
    EXPECT_EQ(audio.coverMimeType, "image/png");
}

TEST_F(AudioDecoderTest, EverySampleFormatMixesDownToTheChannelsMean) {
    // A 1 kHz tone at half scale in the first channel, silence in the others:
    // the mono mix holds it at 1 / channels of its level, whatever the
    // sample format.
    struct Case {
        const char* name;
        int format;
        int rate;
        int channels;
    };
    const Case cases[] = {
        {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 44100, 2},
        {"s16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1},
        {"s24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 96000, 2},
        {"s32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 32000, 4},
        {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 22050, 2},
        {"double.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 8000, 3},
        {"vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder / c.name;
        SF_INFO info{};
        info.samplerate = c.rate;
        info.channels = c.channels;
        info.format = c.format;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        std::vector<double> frames(static_cast<size_t>(2 * c.rate * c.channels), 0.0);
        for (size_t n = 0; n < frames.size() / size_t(c.channels); ++n)
            frames[n * size_t(c.channels)] = 0.5 * std::sin(2 * kPi * 1000 * double(n) / c.rate);
        ASSERT_EQ(sf_writef_double(file, frames.data(), 2 * c.rate), 2 * c.rate);
        sf_close(file);

        SvcDecodedAudio audio;
        std::string error;
        ASSERT_TRUE(SvcAudioDecoder::decodeFile(path.string(), audio, error).isOk()) << error;
        EXPECT_NEAR(audio.seconds(), 2.0, 0.01);
        double power = 0;
        const size_t from = audio.samples.size() / 4, to = audio.samples.size() * 3 / 4;
        for (size_t n = from; n < to; ++n)
            power += double(audio.samples[n]) * audio.samples[n];
        const double rms = std::sqrt(power / double(to - from)) / 32768.0;
        // The 8-bit writer scales by 127 (-0.07 dB); Vorbis is lossy.
        const int kind = c.format & SF_FORMAT_SUBMASK;
        const double lossy = kind == SF_FORMAT_VORBIS ? 0.3 : kind == SF_FORMAT_PCM_U8 ? 0.1 : 0.02;
        EXPECT_NEAR(20 * std::log10(rms), 20 * std::log10(0.5 / std::sqrt(2.0) / c.channels),
                    lossy);
        EXPECT_NEAR(crossingsPerSecond(audio.samples, 8000), 2000, 20);
    }
}

TEST_F(AudioDecoderTest, BrokenFilesAreRefusedWithAReason) {
    const std::string good = wav(sine(500, 8000, 1, 1.0), 8000, 1, {});
    std::string noise;
    for (int i = 0; i < 5000; ++i)
        noise.push_back(static_cast<char>((i * 7919) % 251));
    struct Case {
        const char* name;
        std::string bytes;
        uint32_t code;
    };
    const Case cases[] = {
        {"empty.wav", "", hr::InvalidData},
        {"noise.mp3", noise, hr::InvalidData},
        {"header-only.wav", good.substr(0, 44), hr::InvalidData},
        {"text.ogg", "this is not audio at all\n", hr::InvalidData},
        {"riff-garbage.wav", "RIFF\x10\0\0\0WAVEjunkjunkjunk", hr::InvalidData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SvcDecodedAudio audio;
        audio.tags.title = "stale";
        std::string error;
        EXPECT_EQ(SvcAudioDecoder::decodeFile(write(c.name, c.bytes), audio, error), c.code);
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(audio.samples.empty());
        EXPECT_TRUE(audio.tags.title.empty());
    }
    SvcDecodedAudio audio;
    std::string error;
    EXPECT_EQ(SvcAudioDecoder::decodeFile((folder / "missing.wav").string(), audio, error),
              hr::FileNotFound);
    EXPECT_NE(error.find("missing.wav"), std::string::npos);

    // A file cut short still gives the audio before the cut.
    ASSERT_TRUE(
        SvcAudioDecoder::decodeFile(write("cut.wav", good.substr(0, good.size() / 2)), audio, error)
            .isOk())
        << error;
    EXPECT_NEAR(audio.seconds(), 0.5, 0.02);
}

TEST_F(AudioDecoderTest, ContentHashIsSha256OfTheBytes) {
    EXPECT_EQ(SvcContentHash::ofBytes("abc", 3),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string bytes = wav(sine(300, 8000, 1, 0.5), 8000, 1, {{"INAM", "x"}});
    std::string first, second, error;
    ASSERT_TRUE(SvcContentHash::ofFile(write("a.wav", bytes), first, error).isOk());
    ASSERT_TRUE(SvcContentHash::ofFile(write("renamed copy.wav", bytes), second, error).isOk());
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, SvcContentHash::ofBytes(bytes.data(), bytes.size()));
    std::string changed = bytes;
    changed.back() ^= 1;
    ASSERT_TRUE(SvcContentHash::ofFile(write("b.wav", changed), second, error).isOk());
    EXPECT_NE(first, second);
    EXPECT_EQ(SvcContentHash::ofFile((folder / "none").string(), second, error), hr::FileNotFound);
    EXPECT_FALSE(error.empty());
}

} // namespace
