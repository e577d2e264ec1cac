// Benchmark support: reference landmarks kept in a folder between runs.
// The engine's analysis is most of the time it takes to build a large
// catalogue, and a track's landmarks do not depend on how the index keys or
// stores them, so a benchmark run after a change of the index reuses them.
//
// The folder holds one file per track id and a settings text that says what
// made them (the benchmark's own description: analysis options, music);
// open() refuses a folder made with other settings.
#pragma once

#include <cstdint>
#include <string>

#include "service/index/SvcLandmark.h"

class SvcLandmarkCache {
public:
    // An empty folder: nothing is kept.
    SvcLandmarkCache() = default;
    explicit SvcLandmarkCache(std::string folder) : m_folder(std::move(folder)) {}

    // Makes the folder and records `settings` in it; false with `error` set
    // when it holds landmarks made with other settings.
    bool open(const std::string& settings, std::string& error) const;

    // The track's landmarks when kept; false otherwise.
    bool load(uint32_t id, SvcLandmarks& out) const;
    // Keeps them (written whole, then renamed into place).
    void keep(uint32_t id, const SvcLandmarks& landmarks) const;

private:
    std::string m_folder;
};
