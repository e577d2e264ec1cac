// The exported C interface: checks handles and arguments and forwards to
// EngineContext. Nothing else belongs here.
#include "vxprint.h"

#include "engine/EngineContext.h"

using vxprint::EngineContext;

namespace {

EngineContext* engine(VellixContext* ctx) {
    return reinterpret_cast<EngineContext*>(ctx);
}

} // namespace

extern "C" {

VellixContext* VELLIX_init(int32_t sampleRate, int32_t maxSamples) {
    return reinterpret_cast<VellixContext*>(EngineContext::create(sampleRate, maxSamples));
}

int32_t VELLIX_flow(VellixContext* ctx, const int16_t* samples, int32_t count) {
    if (ctx == nullptr || (samples == nullptr && count > 0))
        return VELLIX_ERROR_INVALID;
    return engine(ctx)->flow(samples, count);
}

int32_t VELLIX_freeze(VellixContext* ctx) {
    if (ctx == nullptr)
        return VELLIX_ERROR_INVALID;
    return engine(ctx)->freeze();
}

int32_t VELLIX_flushTo(VellixContext* ctx, void* out, int32_t size) {
    if (ctx == nullptr || out == nullptr)
        return VELLIX_ERROR_INVALID;
    return engine(ctx)->flushTo(out, size);
}

int32_t VELLIX_destroy(VellixContext* ctx) {
    if (ctx == nullptr)
        return VELLIX_ERROR_INVALID;
    EngineContext::destroy(engine(ctx));
    return VELLIX_OK;
}

const char* VELLIX_getVersion(void) {
    return "Alpha 1.0 (release,win32)";
}

} // extern "C"
