#include "capture/WaveInSource.h"

#include "capture/SdlAudioInput.h"
#include "capture/WavFileAudioInput.h"

std::unique_ptr<AudioInput> WaveInSource::createInput() const {
    if (kind == Kind::File) {
        return std::make_unique<WavFileAudioInput>(filePath, pacing);
    }
    return std::make_unique<SdlAudioInput>();
}
