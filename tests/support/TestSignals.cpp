/*
 * Generates a rising tone, and runs PCM through the engine in the order init, flow, freeze,
 * flushTo, destroy.
 */
#include "tests/support/TestSignals.h"

#include "vxprint.h"

#include <cmath>

namespace testsignal {

std::vector<int16_t> sweep(double seconds, int rate) {
    std::vector<int16_t> pcm(static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < pcm.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        // The frequency is the derivative of the bracket, 200 + 300t: 800 Hz after two seconds.
        pcm[i] = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * (200.0 * t + 150.0 * t * t)));
    }
    return pcm;
}

std::vector<uint8_t> sign(const std::vector<int16_t>& pcm, int rate) {
    VellixContext* context = VELLIX_init(rate, static_cast<int32_t>(pcm.size()));
    if (context == nullptr) {
        return {};
    }
    std::vector<uint8_t> signature;
    // The whole recording goes in as one block. A failure at any step leaves the signature empty,
    // and the context is still destroyed below.
    if (VELLIX_flow(context, pcm.data(), static_cast<int32_t>(pcm.size())) == VELLIX_OK) {
        // freeze returns the signature's size, which sizes the buffer for flushTo.
        const int32_t size = VELLIX_freeze(context);
        if (size > 0) {
            signature.resize(static_cast<size_t>(size));
            if (VELLIX_flushTo(context, signature.data(), size) != VELLIX_OK) {
                signature.clear();
            }
        }
    }
    VELLIX_destroy(context);
    return signature;
}

} // namespace testsignal
