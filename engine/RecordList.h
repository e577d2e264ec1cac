#pragma once

#include <stdint.h>

namespace vxprint {

class BlockPool;
struct ListBlock;

// A growing list of fixed-size records (peaks, landmarks, stream items) kept
// in a chain of 512-byte blocks from the context's BlockPool, so that
// appending never allocates per record. When the records are needed together
// (for sorting) the list is flattened into one contiguous array.
//
// A flattened list holds its records in the array only; it must be reset
// before records are appended again.
class RecordList {
public:
    void init(BlockPool* pool, uint32_t recordSize);

    // Appends one record of the list's record size. Returns false (and drops
    // the record) only when no block can be obtained.
    bool append(const void* record);
    // Makes sure the list has a current block with room for one record.
    bool prepare();

    uint32_t count() const { return count_; }
    uint32_t recordSize() const { return recordSize_; }
    uint32_t recordsPerBlock() const { return perBlock_; }

    // Copies the records, in order, to out (count() * recordSize() bytes).
    void copyTo(void* out) const;
    // Copies records first .. count() - 1, in order, to out.
    void copyFrom(uint32_t first, void* out) const;
    // Copies the records into one array from the arena (its size rounded up
    // to a multiple of 4) and gives the blocks back to the pool. Returns the
    // array, or nullptr for an empty list or when memory is exhausted (then
    // the records are dropped). The list owns the array until reset().
    void* flatten();
    void* flattened() const { return flat_; }

    // Releases the flattened array, gives the blocks back and empties the list.
    void reset();

private:
    BlockPool* pool_ = nullptr;
    uint32_t recordSize_ = 0;
    uint32_t perBlock_ = 0;
    uint32_t count_ = 0;
    uint32_t fill_ = 0; // records in current_
    ListBlock* first_ = nullptr;
    ListBlock* current_ = nullptr;
    void* flat_ = nullptr;
};

} // namespace vxprint
