#include "engine/Arena.h"
#include "engine/BlockPool.h"
#include "engine/RecordList.h"
#include "engine/RecordSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

using namespace vxprint;

namespace {

struct ListFixture : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(arena.create(64 * 1024));
        pool.init(&arena);
    }
    void TearDown() override {
        pool.releaseAll();
        EXPECT_EQ(arena.nodeCount(), 1u) << "list memory leaked inside the arena";
        arena.destroy();
    }
    Arena arena;
    BlockPool pool;
};

constexpr uint32_t kBlockNode = (sizeof(ListBlock) + 23) & ~7u;

} // namespace

TEST_F(ListFixture, BlocksHoldAs512BytesAllow) {
    struct Case {
        uint32_t size, perBlock;
    };
    for (Case c : {Case{12, 42}, Case{8, 64}, Case{5, 102}}) {
        RecordList list;
        list.init(&pool, c.size);
        EXPECT_EQ(list.recordsPerBlock(), c.perBlock);
        list.reset();
    }
}

TEST_F(ListFixture, FillingABlockLinksTheNextAtOnce) {
    RecordList list;
    list.init(&pool, 12);
    const uint32_t start = arena.freeBytes();
    unsigned char record[12] = {};
    for (int i = 0; i < 41; ++i)
        ASSERT_TRUE(list.append(record));
    EXPECT_EQ(start - arena.freeBytes(), kBlockNode);
    ASSERT_TRUE(list.append(record)); // the 42nd fills the block
    EXPECT_EQ(start - arena.freeBytes(), 2 * kBlockNode);
    EXPECT_EQ(list.count(), 42u);
    list.reset();
    EXPECT_EQ(pool.pooledCount(), 2u);
}

TEST_F(ListFixture, FlattenKeepsOrderAndRecyclesBlocks) {
    RecordList list;
    list.init(&pool, 5);
    for (uint32_t i = 0; i < 250; ++i) { // three blocks of 102
        unsigned char item[5] = {static_cast<unsigned char>(i), 1, 2, 3,
                                 static_cast<unsigned char>(i >> 8)};
        ASSERT_TRUE(list.append(item));
    }
    unsigned char* flat = static_cast<unsigned char*>(list.flatten());
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(pool.pooledCount(), 3u);
    EXPECT_EQ(list.count(), 250u);
    for (uint32_t i = 0; i < 250; ++i) {
        EXPECT_EQ(flat[5 * i], static_cast<unsigned char>(i));
        EXPECT_EQ(flat[5 * i + 4], static_cast<unsigned char>(i >> 8));
    }
    // The array is 1252 bytes (1250 rounded up to 4) inside its node.
    EXPECT_TRUE(arena.contains(flat));
    list.reset();
    EXPECT_EQ(list.count(), 0u);
    // A new list reuses pooled blocks before asking the arena.
    const uint32_t free = arena.freeBytes();
    RecordList other;
    other.init(&pool, 8);
    unsigned char rec[8] = {};
    ASSERT_TRUE(other.append(rec));
    EXPECT_EQ(arena.freeBytes(), free);
    EXPECT_EQ(pool.pooledCount(), 2u);
    other.reset();
}

TEST_F(ListFixture, EmptyListFlattensToNothing) {
    RecordList list;
    list.init(&pool, 8);
    EXPECT_EQ(list.flatten(), nullptr);
    EXPECT_EQ(list.count(), 0u);
    list.reset();
}

TEST(RecordSort, SortsRandomAndDegenerateInputs) {
    std::mt19937 rng(7);
    for (uint32_t n : {0u, 1u, 2u, 3u, 10u, 257u, 1000u}) {
        for (int spread : {3, 1000000}) {
            std::vector<int> v(n);
            for (int& x : v)
                x = static_cast<int>(rng() % spread);
            std::vector<int> expected = v;
            std::sort(expected.begin(), expected.end(), std::greater<int>());
            heapSort(v.data(), n, [](int a, int b) { return a > b; });
            EXPECT_EQ(v, expected) << n << " values";
        }
    }
}
