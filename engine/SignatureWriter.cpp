#include "engine/SignatureWriter.h"

#include "engine/Arena.h"
#include "engine/Scrambler.h"
#include "engine/SignatureChunk.h"
#include "vxprint_format.h"

#include <string.h>

namespace vxprint {

namespace {

constexpr uint32_t kChecksumOffset = 28;

void putU32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t getU32(const unsigned char* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool written(const SignatureChunk* chunk) {
    return (chunk->type & 0xFFFFu) != 0;
}

// Walks the written chunks; consecutive chunks of one type share the first
// one's header. visit(header type/id or null, chunk) is called per chunk,
// with the run's total data size for the first chunk of a run.
template <typename Visit> void walk(const SignatureChunk* chunks, Visit visit) {
    const SignatureChunk* previous = nullptr;
    for (const SignatureChunk* c = chunks; c != nullptr; c = c->next) {
        if (!written(c))
            continue;
        const bool opensRun = previous == nullptr || previous->type != c->type;
        uint32_t runSize = 0;
        if (opensRun) {
            for (const SignatureChunk* r = c; r != nullptr; r = r->next) {
                if (!written(r))
                    continue;
                if (r->type != c->type)
                    break;
                runSize += r->size;
            }
        }
        visit(c, opensRun, runSize);
        previous = c;
    }
}

} // namespace

uint32_t SignatureWriter::payloadSize(const SignatureChunk* chunks) {
    uint32_t size = kRootHeaderSize;
    walk(chunks, [&](const SignatureChunk* c, bool opensRun, uint32_t) {
        size += (opensRun ? kChunkHeaderSize : 0) + c->size;
    });
    return size;
}

uint32_t SignatureWriter::signatureSize(const SignatureChunk* chunks) {
    return VXPRINT_CONTAINER_HEADER_SIZE + blockSize(payloadSize(chunks));
}

void SignatureWriter::write(const SignatureChunk* chunks, uint32_t salt, unsigned char* out) {
    const uint32_t payload = payloadSize(chunks);
    const uint32_t block = blockSize(payload);

    unsigned char* p = out + VXPRINT_CONTAINER_HEADER_SIZE + 8;
    memset(p, 0, kRootHeaderSize);
    putU32(p + 4, kRootType);
    putU32(p + 8, payload);
    p += kRootHeaderSize;
    walk(chunks, [&](const SignatureChunk* c, bool opensRun, uint32_t runSize) {
        if (opensRun) {
            memset(p, 0, kChunkHeaderSize);
            putU32(p, c->id);
            putU32(p + 4, c->type);
            putU32(p + 8, runSize);
            p += kChunkHeaderSize;
        }
        if (c->size > 0)
            memcpy(p, c->data, c->size);
        p += c->size;
    });
    unsigned char* end = out + VXPRINT_CONTAINER_HEADER_SIZE + block;
    memset(p, 0, static_cast<size_t>(end - p));

    unsigned char* blockStart = out + VXPRINT_CONTAINER_HEADER_SIZE;
    putU32(blockStart, VXPRINT_BLOCK_MARKER);
    putU32(blockStart + 4, salt);
    Scrambler::scramble(blockStart, block / 8);

    putU32(out + 0, block);
    putU32(out + 4, VXPRINT_CONTAINER_MAGIC);
    putU32(out + 8, 0xFFFFFFFFu);
    putU32(out + 12, VXPRINT_CONTAINER_FLAGS);
    putU32(out + 16, VXPRINT_CONTAINER_VERSION);
    putU32(out + 20, block);
    putU32(out + 24, block ^ VXPRINT_HEADER_CHECK);
    putU32(out + kChecksumOffset, 0);
    putU32(out + kChecksumOffset, checksum(out, VXPRINT_CONTAINER_HEADER_SIZE + block));
}

uint32_t SignatureWriter::checksum(const unsigned char* container, uint32_t size) {
    uint32_t sum = 0;
    for (uint32_t offset = 0; offset + 4 <= size; offset += 4)
        if (offset != kChecksumOffset)
            sum += getU32(container + offset);
    return sum;
}

void SignatureWriter::release(Arena& arena, SignatureChunk* chunks) {
    while (chunks != nullptr) {
        SignatureChunk* next = chunks->next;
        if (chunks->flags & SignatureChunk::kOwnsData)
            arena.release(chunks->data);
        arena.release(chunks);
        chunks = next;
    }
}

} // namespace vxprint
