// Decodes a reference audio file for the index: any container and codec that
// FFmpeg reads, mixed down to mono (the mean of the channels) and resampled
// to the engine's working rate of 8000 Hz as signed 16-bit PCM (SvcResampler:
// a low-pass cut for the band of the landmarks), together with the file's
// descriptive tags and its embedded cover art.
//
// This is for the service's ingest of whole tracks, not for the client's
// recordings (those arrive as signatures). A file that cannot be opened, has
// no audio stream, uses a codec FFmpeg lacks, or fails to decode gives a
// failed result and one sentence saying why; nothing is half-filled then.
//
// Threads: decodeFile keeps no state between calls and may run on several
// threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/HResult.h"

// The tags the catalogue takes from a file; empty where the file has none.
struct SvcAudioTags {
    std::string title;
    std::string artist;
    std::string album;
    std::string genre;
    std::string date;
};

struct SvcDecodedAudio {
    std::vector<int16_t> samples; // mono, SvcAudioDecoder::kSampleRate
    SvcAudioTags tags;
    std::string coverArt;      // the image file's bytes; empty when the file has none
    std::string coverMimeType; // "image/jpeg", "image/png", ...; empty without art

    double seconds() const;
};

class SvcAudioDecoder {
public:
    static constexpr int kSampleRate = 8000;
    // Longer files are refused rather than held in memory whole.
    static constexpr double kMaxSeconds = 4 * 3600.0;

    // Decodes the file at `path` into `out`. Returns 0 on success;
    // hr::FileNotFound when the file cannot be opened, hr::InvalidData when
    // it holds no decodable audio, hr::NotImplemented for a codec FFmpeg
    // cannot decode, hr::OutOfMemory, or hr::Fail; `error` then says why in
    // one sentence and `out` is left empty.
    [[nodiscard]] static HResult decodeFile(const std::string& path, SvcDecodedAudio& out,
                                            std::string& error);
};
