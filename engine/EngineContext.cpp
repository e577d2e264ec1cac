#include "engine/EngineContext.h"

#include "engine/SignatureWriter.h"
#include "vxprint.h"
#include "vxprint_format.h"

#include <new>
#include <stdlib.h>
#include <time.h>

namespace vxprint {

static_assert(sizeof(EngineContext) <= EngineContext::kFixedSize,
              "the fixed part of a context must fit its heap block");

namespace {

uint32_t monotonicMilliseconds(void*) {
    timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

} // namespace

uint32_t EngineContext::arenaCapacity(int32_t sampleRate, int32_t maxSamples) {
    // 64-bit so that a large budget cannot overflow; the divisions truncate
    // as 32-bit ones would for every budget that fits.
    const int64_t budget = maxSamples < 0 ? 0 : maxSamples;
    const int64_t perHundredth = sampleRate / 100;
    const int64_t capacity = ((budget * 40) / 3) / perHundredth + 12000;
    return capacity > 0x7FFFFFF8 ? 0x7FFFFFF8u : static_cast<uint32_t>(capacity);
}

EngineContext* EngineContext::create(int32_t sampleRate, int32_t maxSamples) {
    // The rate is checked before the capacity is computed (which divides by it).
    if (RateConverter::modeForRate(sampleRate) == RateConverter::kUnsupported)
        return nullptr;
    return createWithArena(sampleRate, maxSamples, arenaCapacity(sampleRate, maxSamples));
}

EngineContext* EngineContext::createWithArena(int32_t sampleRate, int32_t maxSamples,
                                              uint32_t capacity) {
    // Plain zero-filled C memory: the engine links without the C++ runtime.
    void* block = calloc(1, kFixedSize);
    if (block == nullptr)
        return nullptr;
    EngineContext* ctx = new (block) EngineContext;
    ctx->frozen_ = false;
    ctx->chunks_ = nullptr;
    ctx->signatureSize_ = 0;
    ctx->samplesAccepted_ = 0;
    ctx->sampleBudget_ = maxSamples < 0 ? 0 : maxSamples;
    ctx->tick_ = monotonicMilliseconds;
    ctx->tickUser_ = nullptr;

    const RateConverter::Mode mode = RateConverter::modeForRate(sampleRate);
    if (mode == RateConverter::kUnsupported) {
        free(ctx);
        return nullptr;
    }
    if (!ctx->arena_.create(capacity)) {
        free(ctx);
        return nullptr;
    }
    ctx->pool_.init(&ctx->arena_);
    ctx->landmarks_.init(&ctx->pool_, LandmarkBuilder::kDefaultCap);
    ctx->peaks_.init(&ctx->pool_, &ctx->landmarks_);
    ctx->framer_.init(&ctx->peaks_);
    ctx->converter_.init(mode, &ctx->framer_);
    return ctx;
}

void EngineContext::destroy(EngineContext* ctx) {
    if (ctx == nullptr)
        return;
    ctx->peaks_.reset();
    ctx->landmarks_.reset();
    SignatureWriter::release(ctx->arena_, ctx->chunks_);
    ctx->chunks_ = nullptr;
    // Blocks that came from the heap go back one by one; the rest goes with
    // the arena's block.
    ctx->pool_.releaseAll();
    ctx->arena_.destroy();
    free(ctx);
}

int32_t EngineContext::flow(const int16_t* samples, int32_t count) {
    if (frozen_)
        return VELLIX_ERROR_STATE;
    if (count <= 0)
        return VELLIX_OK;
    const int32_t left = sampleBudget_ - samplesAccepted_;
    if (count > left)
        count = left;
    if (count <= 0)
        return VELLIX_OK;
    samplesAccepted_ += count;
    converter_.feed(samples, count);
    return VELLIX_OK;
}

int32_t EngineContext::freeze() {
    if (frozen_)
        return VELLIX_ERROR_STATE;
    frozen_ = true;
    peaks_.flush();
    chunks_ = landmarks_.buildChunks(arena_, framer_.sampleCount());
    signatureSize_ = static_cast<int32_t>(SignatureWriter::signatureSize(chunks_));
    return signatureSize_;
}

int32_t EngineContext::flushTo(void* out, int32_t size) {
    if (!frozen_)
        return VELLIX_ERROR_STATE;
    if (size != signatureSize_)
        return VELLIX_ERROR_SIZE;
    unsigned char* bytes = static_cast<unsigned char*>(out);
    // After a first flush the list is gone; what a repeated flush writes is
    // a valid but empty container that fits in the same buffer.
    SignatureWriter::write(chunks_, tick_(tickUser_) ^ VXPRINT_SALT_MASK, bytes);
    SignatureWriter::release(arena_, chunks_);
    chunks_ = nullptr;
    return VELLIX_OK;
}

void EngineContext::setTickSource(TickSource source, void* user) {
    tick_ = source != nullptr ? source : monotonicMilliseconds;
    tickUser_ = user;
}

const LandmarkRecord* EngineContext::bandLandmarks(int b, uint32_t* count) const {
    const RecordList& list = landmarks_.band(b);
    *count = list.flattened() != nullptr ? list.count() : 0;
    return static_cast<const LandmarkRecord*>(list.flattened());
}

} // namespace vxprint
