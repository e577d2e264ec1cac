#pragma once
// Where a tag's audio comes from, as the configuration store keeps it: the
// "profile" group's "audiofile" (a WAV file in place of the microphone; absent
// or empty: the microphone) and "audiopace" (1: the file plays in real time,
// as a microphone would; 0 or absent: it is delivered at once). The window
// program and the terminal client read the same values.

#include "platform/HResult.h"
#include "capture/WaveInSource.h"

#include <cstdint>

class VlxConfigMgr;

class VlxAudioSourceSetting {
public:
    static constexpr uint32_t Group = 32; // the device profile's group
    static constexpr const char16_t* FileValue = u"audiofile";
    static constexpr const char16_t* PaceValue = u"audiopace";

    // The stored choice; the microphone when nothing usable is stored.
    static WaveInSource Load(VlxConfigMgr& store);
    // Stores the choice (the microphone removes the file) and commits it.
    static HResult Save(VlxConfigMgr& store, const WaveInSource& source);
};
