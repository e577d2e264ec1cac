// Turns audio and signatures into landmarks, always through the engine's own
// analysis, so that the reference side and the client side cannot drift apart.
//
// Two ways in:
//  - forQuery: what a phone does with a recording: one engine pass, the
//    engine's cap of landmarks per band and window; used for audio clips
//    that are queried directly (operators, benchmarks).
//  - forReference: the same analysis over a whole track, run at two
//    alignments of the engine's two-second selection windows, and again over
//    copies of the track with pink noise added (to its transform, which is
//    linear: SvcSpectralNoise), all merged. A reference thus
//    keeps more landmarks than a single pass: whichever peaks a client's
//    recording keeps (its windows fall anywhere against the track's, and
//    noise in the room changes which peaks stand out), most of them are also
//    in the index. Of a noisy copy only the peaks that stand well above the
//    added noise are kept: the noise's own peaks are at places no recording
//    shares, and in the index they only feed chance matches.
// A client's signature is read back with the engine's signature reader.
//
// Threads: every function may run on any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/reader/VxSignature.h"
#include "engine/reader/VxSignatureReader.h"
#include "platform/HResult.h"
#include "service/index/SvcLandmark.h"

struct SvcReferenceOptions {
    // One extra pass over a noisy copy of the track for each entry: the
    // copy's noise level against the track's mean power, in dB.
    std::vector<double> noisySnrsDb = {10};
    // A noisy copy's landmark is kept only when it stands this many dB above
    // the peaks that the added noise alone gives at its frequency; below
    // that it is most likely a peak of the noise, which no recording shares.
    // Negative: every landmark of the copies is kept.
    double noisyMarginDb = 6;
};

class SvcFingerprinter {
public:
    static constexpr int kSampleRate = 8000;

    // Landmarks of PCM at 8000 Hz as a client would send them, sorted by time
    // and frequency. Returns 0, or hr::OutOfMemory when the engine cannot get
    // a context.
    [[nodiscard]] static HResult forQuery(const int16_t* samples, size_t count, SvcLandmarks& out);

    // Landmarks of a whole reference track (PCM at 8000 Hz, any length),
    // sorted by time and frequency. Returns 0, or hr::OutOfMemory.
    [[nodiscard]] static HResult forReference(const int16_t* samples, size_t count,
                                              SvcLandmarks& out,
                                              const SvcReferenceOptions& options = {});

    // Landmarks of a signature that the reader has already checked.
    static void fromSignature(const VxSignature& signature, SvcLandmarks& out);

    // Reads and checks signature bytes, then takes their landmarks. Returns 0,
    // or hr::InvalidData with `readError` telling which check failed.
    [[nodiscard]] static HResult fromSignatureBytes(const uint8_t* data, size_t size,
                                                    SvcLandmarks& out, VxReadError& readError);
};
