#include "engine/Arena.h"

#include <stdlib.h>

namespace vxprint {

bool Arena::create(uint32_t capacity) {
    capacity &= ~7u;
    if (capacity < kHeaderSize)
        return false;
    void* block = malloc(capacity);
    if (block == nullptr)
        return false;
    if (!place(block, capacity)) {
        free(block);
        return false;
    }
    ownsBlock_ = true;
    return true;
}

bool Arena::place(void* block, uint32_t size) {
    size &= ~7u;
    if (block == nullptr || size < kHeaderSize)
        return false;
    base_ = static_cast<unsigned char*>(block);
    size_ = size;
    ownsBlock_ = false;
    Node* first = nodeAt(0);
    first->owner = kArenaOwner;
    first->previous = kNone;
    first->next = kNone;
    first->flags = kFree;
    return true;
}

void Arena::destroy() {
    if (ownsBlock_)
        free(base_);
    base_ = nullptr;
    size_ = 0;
    ownsBlock_ = false;
}

void* Arena::allocate(uint32_t n) {
    // The node holds the header and the payload, rounded up to 8 bytes.
    const uint64_t wanted = (static_cast<uint64_t>(n) + kHeaderSize + 7) & ~uint64_t{7};
    if (wanted > 0xFFFFFFF0u)
        return nullptr;
    const uint32_t need = static_cast<uint32_t>(wanted);

    Node* best = nullptr;
    uint32_t bestSize = 0;
    if (base_ != nullptr) {
        for (uint32_t offset = 0; offset != kNone;) {
            Node* node = nodeAt(offset);
            const uint32_t size = nodeSize(node);
            if ((node->flags & kFree) && size >= need && (best == nullptr || size < bestSize)) {
                best = node;
                bestSize = size;
                if (size == need)
                    break;
            }
            offset = node->next;
        }
    }

    if (best == nullptr) {
        Node* node = static_cast<Node*>(malloc(need));
        if (node == nullptr)
            return nullptr;
        node->owner = 0;
        node->previous = kNone;
        node->next = kNone;
        node->flags = 0;
        return reinterpret_cast<unsigned char*>(node) + kHeaderSize;
    }

    // Split off the remainder when it can hold more than a bare header.
    if (bestSize - need > kHeaderSize) {
        const uint32_t restOffset = offsetOf(best) + need;
        Node* rest = nodeAt(restOffset);
        rest->owner = kArenaOwner;
        rest->previous = offsetOf(best);
        rest->next = best->next;
        rest->flags = kFree;
        if (best->next != kNone)
            nodeAt(best->next)->previous = restOffset;
        best->next = restOffset;
    }
    best->flags &= ~kFree;
    return reinterpret_cast<unsigned char*>(best) + kHeaderSize;
}

void Arena::release(void* payload) {
    if (payload == nullptr)
        return;
    Node* node = reinterpret_cast<Node*>(static_cast<unsigned char*>(payload) - kHeaderSize);
    if (!contains(payload)) {
        free(node);
        return;
    }
    node->flags |= kFree;
    // Merge with a free successor first, then with a free predecessor.
    if (node->next != kNone) {
        Node* next = nodeAt(node->next);
        if (next->flags & kFree) {
            node->next = next->next;
            if (next->next != kNone)
                nodeAt(next->next)->previous = offsetOf(node);
        }
    }
    if (node->previous != kNone) {
        Node* previous = nodeAt(node->previous);
        if (previous->flags & kFree) {
            previous->next = node->next;
            if (node->next != kNone)
                nodeAt(node->next)->previous = node->previous;
        }
    }
}

bool Arena::contains(const void* payload) const {
    const unsigned char* p = static_cast<const unsigned char*>(payload);
    return base_ != nullptr && p >= base_ + kHeaderSize && p < base_ + size_;
}

uint32_t Arena::freeBytes() const {
    uint32_t total = 0;
    if (base_ == nullptr)
        return 0;
    for (uint32_t offset = 0; offset != kNone; offset = nodeAt(offset)->next)
        if (nodeAt(offset)->flags & kFree)
            total += nodeSize(nodeAt(offset));
    return total;
}

uint32_t Arena::nodeCount() const {
    uint32_t count = 0;
    if (base_ == nullptr)
        return 0;
    for (uint32_t offset = 0; offset != kNone; offset = nodeAt(offset)->next)
        ++count;
    return count;
}

} // namespace vxprint
