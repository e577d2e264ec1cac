#include "engine/BlockPool.h"

#include "engine/Arena.h"

namespace vxprint {

void BlockPool::init(Arena* arena) {
    arena_ = arena;
    free_ = nullptr;
    pooled_ = 0;
}

ListBlock* BlockPool::take() {
    ListBlock* block = free_;
    if (block != nullptr) {
        free_ = block->next;
        --pooled_;
    } else {
        block = static_cast<ListBlock*>(arena_->allocate(sizeof(ListBlock)));
        if (block == nullptr)
            return nullptr;
    }
    block->next = nullptr;
    return block;
}

void BlockPool::give(ListBlock* chain) {
    while (chain != nullptr) {
        ListBlock* next = chain->next;
        chain->next = free_;
        free_ = chain;
        ++pooled_;
        chain = next;
    }
}

void BlockPool::releaseAll() {
    while (free_ != nullptr) {
        ListBlock* next = free_->next;
        arena_->release(free_);
        free_ = next;
    }
    pooled_ = 0;
}

} // namespace vxprint
