// Benchmark support: reference landmarks kept in a folder between runs.
// The engine's analysis is most of the time it takes to build a large
// catalogue, and a track's landmarks do not depend on how the index keys or
// stores them, so a benchmark run after a change of the index reuses them.
//
// The folder holds one file per track id and a settings text that says what
// made them: the benchmark's own description (analysis options, music) and a
// digest of what the reference analysis gives for a fixed piece, so that a
// folder made before a change of the analysis code is refused too, however
// alike the settings read; open() refuses a folder made otherwise.
#pragma once

#include <cstdint>
#include <string>

#include "service/index/SvcFingerprinter.h"
#include "service/index/SvcLandmark.h"

class SvcLandmarkCache {
public:
    // An empty folder: nothing is kept.
    SvcLandmarkCache() = default;
    explicit SvcLandmarkCache(std::string folder) : m_folder(std::move(folder)) {}

    // The line that names the analysis: a digest of the reference landmarks
    // of a fixed 20 s generated piece with `options`; empty when the
    // analysis cannot run.
    static std::string analysisLine(const SvcReferenceOptions& options);

    // Makes the folder and records `settings` and `analysis` (analysisLine()
    // of the options the landmarks are made with) in it; false with `error`
    // set when it holds landmarks made with other settings or by another
    // analysis, or when the analysis could not run (`analysis` empty).
    bool open(const std::string& settings, const std::string& analysis, std::string& error) const;

    // The track's landmarks when kept; false otherwise.
    bool load(uint32_t id, SvcLandmarks& out) const;
    // Keeps them (written whole, then renamed into place).
    void keep(uint32_t id, const SvcLandmarks& landmarks) const;

private:
    std::string m_folder;
};
