#include "engine/RecordList.h"

#include "engine/Arena.h"
#include "engine/BlockPool.h"

#include <string.h>

namespace vxprint {

void RecordList::init(BlockPool* pool, uint32_t recordSize) {
    pool_ = pool;
    recordSize_ = recordSize;
    perBlock_ = ListBlock::kRecordBytes / recordSize;
    count_ = 0;
    fill_ = 0;
    first_ = nullptr;
    current_ = nullptr;
    flat_ = nullptr;
}

bool RecordList::prepare() {
    if (current_ != nullptr && fill_ < perBlock_)
        return true;
    ListBlock* block = pool_->take();
    if (block == nullptr)
        return false;
    if (current_ == nullptr)
        first_ = block;
    else
        current_->next = block;
    current_ = block;
    fill_ = 0;
    return true;
}

bool RecordList::append(const void* record) {
    if (!prepare())
        return false;
    memcpy(current_->records + fill_ * recordSize_, record, recordSize_);
    ++fill_;
    ++count_;
    // A full block gets its successor at once; should that fail, the next
    // append tries again.
    if (fill_ == perBlock_)
        (void)prepare();
    return true;
}

void RecordList::copyTo(void* out) const {
    unsigned char* dest = static_cast<unsigned char*>(out);
    uint32_t left = count_;
    for (const ListBlock* block = first_; block != nullptr && left > 0; block = block->next) {
        const uint32_t n = left < perBlock_ ? left : perBlock_;
        memcpy(dest, block->records, n * recordSize_);
        dest += n * recordSize_;
        left -= n;
    }
}

void RecordList::copyFrom(uint32_t first, void* out) const {
    unsigned char* dest = static_cast<unsigned char*>(out);
    uint32_t skip = first;
    uint32_t left = count_ > first ? count_ - first : 0;
    for (const ListBlock* block = first_; block != nullptr && left > 0; block = block->next) {
        if (skip >= perBlock_) {
            skip -= perBlock_;
            continue;
        }
        const uint32_t n = left < perBlock_ - skip ? left : perBlock_ - skip;
        memcpy(dest, block->records + skip * recordSize_, n * recordSize_);
        dest += n * recordSize_;
        left -= n;
        skip = 0;
    }
}

void* RecordList::flatten() {
    if (flat_ != nullptr)
        return flat_;
    void* array = nullptr;
    if (count_ > 0) {
        const uint32_t bytes = (count_ * recordSize_ + 3u) & ~3u;
        array = pool_->arena().allocate(bytes);
        if (array != nullptr)
            copyTo(array);
    }
    pool_->give(first_);
    first_ = nullptr;
    current_ = nullptr;
    fill_ = 0;
    flat_ = array;
    if (array == nullptr)
        count_ = 0;
    return array;
}

void RecordList::reset() {
    if (flat_ != nullptr)
        pool_->arena().release(flat_);
    flat_ = nullptr;
    pool_->give(first_);
    first_ = nullptr;
    current_ = nullptr;
    fill_ = 0;
    count_ = 0;
}

} // namespace vxprint
