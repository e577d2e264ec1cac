#include "engine/Arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using vxprint::Arena;

namespace {

// Node size for a request of n bytes: header plus payload, rounded up to 8.
uint32_t nodeFor(uint32_t n) {
    return (n + 23) & ~7u;
}

struct ArenaFixture : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(arena.create(4096)); }
    void TearDown() override { arena.destroy(); }
    Arena arena;
};

} // namespace

TEST_F(ArenaFixture, NodeSizeFollowsTheRoundingRule) {
    for (uint32_t n : {0u, 1u, 7u, 8u, 9u, 24u, 100u, 512u}) {
        const uint32_t before = arena.freeBytes();
        void* p = arena.allocate(n);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(arena.contains(p));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        EXPECT_EQ(before - arena.freeBytes(), nodeFor(n)) << "request of " << n;
        arena.release(p);
        EXPECT_EQ(arena.freeBytes(), 4096u);
        EXPECT_EQ(arena.nodeCount(), 1u);
    }
}

TEST_F(ArenaFixture, TakesTheSmallestFreeNodeThatFits) {
    // Carve holes of 200, 64 and 120 bytes (node sizes) separated by used nodes.
    void* a = arena.allocate(200 - 16);
    void* sep1 = arena.allocate(8);
    void* b = arena.allocate(64 - 16);
    void* sep2 = arena.allocate(8);
    void* c = arena.allocate(120 - 16);
    void* sep3 = arena.allocate(8);
    arena.release(a);
    arena.release(b);
    arena.release(c);
    // 56-byte nodes fit all three holes; the 64-byte hole is the smallest.
    void* p = arena.allocate(40);
    EXPECT_EQ(p, b);
    // An exact fit for the 120-byte hole is taken although the bigger free
    // remainder of the block comes later.
    void* q = arena.allocate(120 - 16);
    EXPECT_EQ(q, c);
    // 200 bytes only fit the first hole.
    void* r = arena.allocate(200 - 16);
    EXPECT_EQ(r, a);
    for (void* x : {p, q, r, sep1, sep2, sep3})
        arena.release(x);
    EXPECT_EQ(arena.nodeCount(), 1u);
}

TEST_F(ArenaFixture, SplitsOnlyWhenTheRemainderExceedsAHeader) {
    void* a = arena.allocate(64 - 16);
    void* sep = arena.allocate(8);
    arena.release(a); // a 64-byte hole
    const uint32_t nodes = arena.nodeCount();
    // A 48-byte node leaves 16 bytes: not split, the caller gets all 64.
    void* p = arena.allocate(48 - 16);
    EXPECT_EQ(p, a);
    EXPECT_EQ(arena.nodeCount(), nodes);
    arena.release(p);
    // A 40-byte node leaves 24 bytes: split into a new free node.
    void* q = arena.allocate(40 - 16);
    EXPECT_EQ(q, a);
    EXPECT_EQ(arena.nodeCount(), nodes + 1);
    arena.release(q);
    arena.release(sep);
    EXPECT_EQ(arena.nodeCount(), 1u);
}

TEST_F(ArenaFixture, ReleaseMergesWithBothNeighboursInAnyOrder) {
    const std::vector<std::vector<int>> orders = {{0, 1, 2}, {2, 1, 0}, {0, 2, 1}, {1, 0, 2}};
    for (const auto& order : orders) {
        void* p[3] = {arena.allocate(100), arena.allocate(100), arena.allocate(100)};
        for (int i : order)
            arena.release(p[i]);
        EXPECT_EQ(arena.nodeCount(), 1u);
        EXPECT_EQ(arena.freeBytes(), 4096u);
    }
}

TEST_F(ArenaFixture, FallsBackToTheHeapWhenFull) {
    void* big = arena.allocate(4096 - 16);
    ASSERT_NE(big, nullptr);
    EXPECT_TRUE(arena.contains(big));
    EXPECT_EQ(arena.freeBytes(), 0u);
    // Nothing fits any more: the heap serves, and the block goes back to it.
    void* extra = arena.allocate(1000);
    ASSERT_NE(extra, nullptr);
    EXPECT_FALSE(arena.contains(extra));
    static_cast<unsigned char*>(extra)[999] = 1;
    arena.release(extra);
    arena.release(big);
    EXPECT_EQ(arena.freeBytes(), 4096u);
}

TEST(Arena, CanLiveOnACallerBlock) {
    alignas(8) static unsigned char block[1000];
    Arena arena;
    ASSERT_TRUE(arena.place(block, sizeof block));
    EXPECT_EQ(arena.capacity(), 1000u);
    void* p = arena.allocate(100);
    EXPECT_TRUE(arena.contains(p));
    arena.release(p);
    arena.destroy(); // must not free the static block
    EXPECT_FALSE(arena.exists());
}

TEST(Arena, RefusesABlockTooSmallForOneNode) {
    Arena arena;
    EXPECT_FALSE(arena.create(8));
    EXPECT_FALSE(arena.exists());
    // An arena without a block still serves from the heap.
    void* p = arena.allocate(10);
    ASSERT_NE(p, nullptr);
    arena.release(p);
}
