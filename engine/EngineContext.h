#pragma once

#include "engine/Arena.h"
#include "engine/BlockPool.h"
#include "engine/Framer.h"
#include "engine/LandmarkBuilder.h"
#include "engine/PeakPicker.h"
#include "engine/RateConverter.h"

#include <stdint.h>

namespace vxprint {

struct SignatureChunk;

// Source of the millisecond tick that salts each signature. Tests install
// their own to get reproducible container bytes.
using TickSource = uint32_t (*)(void* user);

// The whole state of one recording: analysis chain (rate converter -> framer
// -> peak picker -> landmark builder), the arena that holds everything of
// variable size, and the signature between freeze and flush. The exported C
// functions are thin wrappers over create() and the members; the result
// codes are theirs (0, -4, -5, sizes). One context serves one thread at a
// time; contexts share nothing.
class EngineContext {
public:
    // The fixed part of a context is one heap block of this size.
    static constexpr uint32_t kFixedSize = 210520;

    // Arena capacity for a budget: ((maxSamples * 40) / 3) / (rate / 100) +
    // 12000 bytes, truncating divisions in that order.
    static uint32_t arenaCapacity(int32_t sampleRate, int32_t maxSamples);

    // A new context, or nullptr for an unsupported rate or when memory is short.
    static EngineContext* create(int32_t sampleRate, int32_t maxSamples);
    // The same with an arena of the given capacity instead of the computed
    // one; lets tests run a context whose arena overflows.
    static EngineContext* createWithArena(int32_t sampleRate, int32_t maxSamples,
                                          uint32_t arenaCapacity);
    static void destroy(EngineContext* ctx);

    int32_t flow(const int16_t* samples, int32_t count);
    int32_t freeze();
    int32_t flushTo(void* out, int32_t size);

    void setTickSource(TickSource source, void* user);

    bool frozen() const { return frozen_; }
    int32_t signatureSize() const { return signatureSize_; }
    int32_t sampleBudget() const { return sampleBudget_; }
    int32_t samplesAccepted() const { return samplesAccepted_; }
    const Arena& arena() const { return arena_; }
    const Framer& framer() const { return framer_; }
    Framer& framer() { return framer_; }
    const PeakPicker& peaks() const { return peaks_; }
    const RateConverter& rateConverter() const { return converter_; }
    LandmarkBuilder& landmarks() { return landmarks_; }
    const SignatureChunk* chunks() const { return chunks_; }

    // After freeze: the landmarks of band b (0 .. 2), sorted by time, valid
    // until destroy.
    const LandmarkRecord* bandLandmarks(int b, uint32_t* count) const;

private:
    Arena arena_;
    BlockPool pool_;
    LandmarkBuilder landmarks_;
    PeakPicker peaks_;
    Framer framer_;
    RateConverter converter_;
    int32_t signatureSize_;
    int32_t sampleBudget_;
    int32_t samplesAccepted_;
    SignatureChunk* chunks_;
    bool frozen_;
    TickSource tick_;
    void* tickUser_;
};

} // namespace vxprint
