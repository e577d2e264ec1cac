#pragma once

// Helpers shared by the engine's tests: owning handles for contexts and a
// small independent parser of signature containers. Test music comes from
// tests/support.
#include "engine/EngineContext.h"
#include "vxprint_format.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace vxprint::test {

struct ContextDeleter {
    void operator()(EngineContext* ctx) const { EngineContext::destroy(ctx); }
};
using ContextPtr = std::unique_ptr<EngineContext, ContextDeleter>;

inline ContextPtr makeContext(int32_t rate, int32_t maxSamples) {
    return ContextPtr(EngineContext::create(rate, maxSamples));
}

inline uint32_t fixedTick(void* user) {
    return *static_cast<uint32_t*>(user);
}

inline uint32_t u32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// A signature taken apart, written from the container description rather
// than from the engine's code.
struct ParsedSignature {
    std::string error; // empty when the container is sound
    uint32_t salt = 0;
    uint32_t payloadSize = 0;
    struct Chunk {
        uint32_t id, type;
        std::vector<uint8_t> data;
    };
    std::vector<Chunk> chunks;
};

inline uint64_t reference_draw(uint64_t& state) {
    for (int i = 0; i < VXPRINT_SCRAMBLE_CLOCKS_PER_DRAW; ++i)
        state = (state << 1) ^ ((state >> 63) ? 0x1B : 0);
    return state;
}

inline ParsedSignature parseSignature(const std::vector<uint8_t>& sig) {
    ParsedSignature out;
    if (sig.size() < 40 || sig.size() % 8 != 0)
        return out.error = "size", out;
    const uint32_t b = u32(&sig[0]);
    if (b + 32 != sig.size() || u32(&sig[20]) != b || u32(&sig[24]) != (b ^ VXPRINT_HEADER_CHECK))
        return out.error = "length", out;
    if (u32(&sig[4]) != VXPRINT_CONTAINER_MAGIC || u32(&sig[8]) != 0xFFFFFFFFu ||
        u32(&sig[12]) != VXPRINT_CONTAINER_FLAGS || u32(&sig[16]) != VXPRINT_CONTAINER_VERSION)
        return out.error = "header", out;
    uint32_t sum = 0;
    for (size_t i = 0; i < sig.size(); i += 4)
        if (i != 28)
            sum += u32(&sig[i]);
    if (sum != u32(&sig[28]))
        return out.error = "checksum", out;
    std::vector<uint8_t> block(sig.begin() + 32, sig.end());
    uint64_t state = VXPRINT_SCRAMBLE_SEED, chain = 0;
    for (size_t w = 0; w < block.size() / 8; ++w) {
        const uint64_t a = reference_draw(state);
        const unsigned r = static_cast<uint32_t>(reference_draw(state)) % 32 + 1;
        uint64_t o;
        std::memcpy(&o, &block[8 * w], 8);
        const uint64_t plain = ((o << r) | (o >> (64 - r))) ^ a ^ chain;
        chain = o;
        std::memcpy(&block[8 * w], &plain, 8);
    }
    if (u32(&block[0]) != VXPRINT_BLOCK_MARKER)
        return out.error = "marker", out;
    out.salt = u32(&block[4]) ^ VXPRINT_SALT_MASK;
    const uint8_t* root = &block[8];
    out.payloadSize = u32(root + 8);
    if (u32(root) != 0 || u32(root + 4) != VXPRINT_ROOT_TYPE ||
        out.payloadSize + 8 > block.size() || ((out.payloadSize + 7) & ~7u) + 8 != block.size())
        return out.error = "root", out;
    for (size_t pos = 24; pos < out.payloadSize;) {
        if (pos + 24 > out.payloadSize)
            return out.error = "chunk header", out;
        const uint8_t* h = root + pos;
        ParsedSignature::Chunk c{u32(h), u32(h + 4), {}};
        const uint32_t size = u32(h + 8);
        if (pos + 24 + size > out.payloadSize)
            return out.error = "chunk size", out;
        c.data.assign(h + 24, h + 24 + size);
        out.chunks.push_back(c);
        pos += 24 + size;
    }
    return out;
}

struct DecodedLandmark {
    uint32_t time;
    uint16_t magnitude, frequency;
    bool operator==(const DecodedLandmark&) const = default;
};

// Decodes a band stream; the items end at the last complete item (pad bytes
// are fewer than five).
inline std::vector<DecodedLandmark> decodeStream(const std::vector<uint8_t>& data) {
    std::vector<DecodedLandmark> out;
    uint32_t time = 0;
    for (size_t pos = 0; pos + 5 <= data.size(); pos += 5) {
        if (data[pos] == VXPRINT_STREAM_TIME_ESCAPE) {
            time = u32(&data[pos + 1]);
            continue;
        }
        time += data[pos];
        out.push_back({time, static_cast<uint16_t>(data[pos + 1] | data[pos + 2] << 8),
                       static_cast<uint16_t>(data[pos + 3] | data[pos + 4] << 8)});
    }
    return out;
}

inline std::vector<uint8_t> sign(EngineContext& ctx, uint32_t tick = 1234) {
    ctx.setTickSource(fixedTick, &tick);
    const int32_t size = ctx.freeze();
    std::vector<uint8_t> sig(size > 0 ? size : 0);
    if (size > 0 && ctx.flushTo(sig.data(), size) != 0)
        sig.clear();
    return sig;
}

} // namespace vxprint::test
