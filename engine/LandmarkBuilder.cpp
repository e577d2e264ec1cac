#include "engine/LandmarkBuilder.h"

#include "engine/Arena.h"
#include "engine/PeakPicker.h"
#include "engine/RecordSort.h"
#include "engine/SignatureChunk.h"

#include <string.h>

namespace vxprint {

namespace {

constexpr uint8_t kTimeEscape = VXPRINT_STREAM_TIME_ESCAPE;
constexpr int32_t kMaxDelta = 254;

void putU16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void putU32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

SignatureChunk* newChunk(Arena& arena, uint32_t id, uint32_t type, unsigned char* data,
                         uint32_t size) {
    SignatureChunk* chunk = static_cast<SignatureChunk*>(arena.allocate(sizeof(SignatureChunk)));
    if (chunk == nullptr) {
        arena.release(data);
        return nullptr;
    }
    chunk->id = id;
    chunk->type = type;
    chunk->size = data != nullptr ? size : 0;
    chunk->flags = SignatureChunk::kPresent | SignatureChunk::kOwnsData;
    chunk->data = data;
    chunk->next = nullptr;
    return chunk;
}

} // namespace

void LandmarkBuilder::init(BlockPool* pool, int32_t cap) {
    cap_ = cap;
    for (RecordList& list : bands_)
        list.init(pool, kLandmarkRecordSize);
    stream_.init(pool, kStreamItemSize);
}

void LandmarkBuilder::reset() {
    for (RecordList& list : bands_)
        list.reset();
    stream_.reset();
}

int LandmarkBuilder::bandOf(int bin) {
    if (bin >= 32 && bin < 66)
        return 0;
    if (bin >= 66 && bin < 185)
        return 1;
    if (bin >= 185 && bin < 448)
        return 2;
    return -1;
}

uint16_t LandmarkBuilder::refinedFrequency(int bin, uint16_t below, uint16_t value,
                                           uint16_t above) {
    const int32_t d = 2 * int32_t{value} - below - above;
    const int32_t delta = d > 0 ? (32 * (int32_t{above} - below)) / d : 0;
    return static_cast<uint16_t>(64 * bin + delta);
}

void LandmarkBuilder::select(RecordList& pending) {
    const uint32_t count = pending.count();
    PeakRecord* peaks = static_cast<PeakRecord*>(pending.flatten());
    if (peaks == nullptr)
        return;
    heapSort(peaks, count,
             [](const PeakRecord& a, const PeakRecord& b) { return a.value > b.value; });
    int32_t taken[kBands] = {0, 0, 0};
    for (uint32_t k = 0; k < count; ++k) {
        const PeakRecord& peak = peaks[k];
        const int bin = static_cast<int>(peak.position >> 19);
        const int b = bandOf(bin);
        if (b < 0 || taken[b] >= cap_)
            continue;
        const LandmarkRecord landmark = {peak.position & 0x7FFFFu, peak.value,
                                         refinedFrequency(bin, peak.below, peak.value, peak.above)};
        if (bands_[b].append(&landmark))
            ++taken[b];
    }
}

void LandmarkBuilder::encodeBand(int b) {
    stream_.reset();
    (void)stream_.prepare();
    const uint32_t count = bands_[b].count();
    LandmarkRecord* marks = static_cast<LandmarkRecord*>(bands_[b].flatten());
    if (marks == nullptr)
        return;
    heapSort(marks, count,
             [](const LandmarkRecord& a, const LandmarkRecord& b) { return a.time < b.time; });
    // The first landmark always needs an escape.
    int32_t previous = -(1 << 30);
    for (uint32_t k = 0; k < count;) {
        const int32_t time = static_cast<int32_t>(marks[k].time);
        const int32_t delta = time - previous;
        unsigned char item[kStreamItemSize];
        if (delta < 0 || delta > kMaxDelta) {
            item[0] = kTimeEscape;
            putU32(item + 1, marks[k].time);
            previous = time;
            if (!stream_.append(item))
                return;
            continue; // the same landmark again, now with delta 0
        }
        item[0] = static_cast<unsigned char>(delta);
        putU16(item + 1, marks[k].magnitude);
        putU16(item + 3, marks[k].frequency);
        previous = time;
        if (!stream_.append(item))
            return;
        ++k;
    }
}

SignatureChunk* LandmarkBuilder::buildChunks(Arena& arena, int32_t sampleCount) {
    SignatureChunk* head = nullptr;
    SignatureChunk** tail = &head;
    auto link = [&](SignatureChunk* chunk) {
        if (chunk != nullptr) {
            *tail = chunk;
            tail = &chunk->next;
        }
    };

    unsigned char* header = static_cast<unsigned char*>(arena.allocate(VXPRINT_HEADER_RECORD_SIZE));
    if (header != nullptr) {
        putU32(header + 0, VXPRINT_HEADER_RECORD_MARK);
        putU32(header + 4, static_cast<uint32_t>(sampleCount));
        putU32(header + 8, 0);
        putU32(header + 12, VXPRINT_HEADER_RECORD_WORD3);
        putU32(header + 16, 0);
        putU32(header + 20, VXPRINT_HEADER_RECORD_WORD5);
        link(newChunk(arena, VXPRINT_HEADER_CHUNK_ID, VXPRINT_HEADER_CHUNK_TYPE, header,
                      VXPRINT_HEADER_RECORD_SIZE));
    }

    for (int b = 0; b < kBands; ++b) {
        encodeBand(b);
        const uint32_t items = stream_.count();
        const uint32_t used = items * kStreamItemSize;
        const uint32_t size = (used + 3u) & ~3u;
        unsigned char* data = nullptr;
        if (size > 0) {
            data = static_cast<unsigned char*>(arena.allocate(size));
            if (data != nullptr) {
                stream_.copyTo(data);
                memset(data + used, 0, size - used);
            }
        }
        link(newChunk(arena, 0, VXPRINT_BAND_CHUNK_TYPE_BASE + static_cast<uint32_t>(b), data,
                      size));
    }
    stream_.reset();
    return head;
}

} // namespace vxprint
