#include "tools/vxsig/VxSigner.h"

#include <memory>

#include "tools/vxsig/VxAudioFile.h"
#include "vxprint.h"

namespace VxSigner {

namespace {

struct ContextCloser {
    void operator()(VellixContext* context) const { (void)VELLIX_destroy(context); }
};

} // namespace

bool sign(VxAudioFile& audio, std::vector<uint8_t>& signature, std::string& error) {
    const VxAudioFile::Info& info = audio.info();
    std::unique_ptr<VellixContext, ContextCloser> context(
        VELLIX_init(info.engineRate, static_cast<int32_t>(info.maxSamples)));
    if (!context) {
        error = "the engine refused a context for " + std::to_string(info.engineRate) + " Hz";
        return false;
    }
    int32_t flowResult = VELLIX_OK;
    const bool read = audio.read(
        [&](const int16_t* samples, size_t count) {
            if (flowResult == VELLIX_OK)
                flowResult = VELLIX_flow(context.get(), samples, static_cast<int32_t>(count));
        },
        error);
    if (!read)
        return false;
    if (flowResult != VELLIX_OK) {
        error = "the engine refused the samples (result " + std::to_string(flowResult) + ")";
        return false;
    }
    const int32_t size = VELLIX_freeze(context.get());
    if (size <= 0) {
        error = "the engine could not freeze the signature (result " + std::to_string(size) + ")";
        return false;
    }
    signature.assign(static_cast<size_t>(size), 0);
    const int32_t written = VELLIX_flushTo(context.get(), signature.data(), size);
    if (written != VELLIX_OK) {
        error = "the engine could not write the signature (result " + std::to_string(written) + ")";
        return false;
    }
    return true;
}

} // namespace VxSigner
