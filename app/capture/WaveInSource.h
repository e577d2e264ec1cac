#pragma once
// Which audio the recorder takes: the default microphone, or a WAV file that
// stands in for it (demos, tests, tagging a clip). The choice is kept in the
// configuration store; this is its in-memory form.

#include "capture/AudioInput.h"

#include <memory>
#include <string>

struct WaveInSource {
    enum class Kind { Microphone, File };
    // A file is delivered at once unless paced like a live microphone.
    enum class Pacing { Immediate, RealTime };

    Kind kind = Kind::Microphone;
    std::string filePath;
    Pacing pacing = Pacing::Immediate;

    static WaveInSource microphone() { return {}; }
    static WaveInSource file(std::string path, Pacing pacing = Pacing::Immediate) {
        return {Kind::File, std::move(path), pacing};
    }

    // A fresh input for one recording.
    std::unique_ptr<AudioInput> createInput() const;
};
