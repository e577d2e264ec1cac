/*
 * Tests `IceKey` against known triplets and for the rules around it: rounds and key sizes by
 * level, refused lengths, independent blocks and use from several threads. `fromHex` turns the
 * hexadecimal constants into bytes for most of these checks. Random data comes from a generator
 * with a fixed seed, so a failure can be repeated.
 */
#include "wire/IceKey.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    // Comparing `i + 1` keeps an empty string from underflowing; an odd last digit is dropped.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// The certification triplets published with the algorithm by its author.
struct Triplet {
    int level;
    const char* key;
    const char* plain;
    const char* cipher;
};
constexpr Triplet Triplets[] = {
    {0, "deadbeef01234567", "fedcba9876543210", "de240d83a00a9cc0"},
    {1, "deadbeef01234567", "fedcba9876543210", "7d6ef1ef30d47a96"},
    {2, "00112233445566778899aabbccddeeff", "fedcba9876543210", "f94840d86972f21c"},
};

TEST(IceKey, MatchesPublishedTriplets) {
    for (const Triplet& t : Triplets) {
        // Adds the level to any failure message from this pass.
        SCOPED_TRACE(t.level);
        IceKey key(t.level);
        ASSERT_TRUE(key.setKey(fromHex(t.key)));
        const auto plain = fromHex(t.plain);
        const auto expected = fromHex(t.cipher);
        std::array<uint8_t, 8> out{};
        key.encryptBlock(plain.data(), out.data());
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), expected);
        std::array<uint8_t, 8> back{};
        key.decryptBlock(out.data(), back.data());
        EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.end()), plain);
    }
}

// Levels below 1 all behave as the thin variant, so -1 gives the same numbers as 0. From 1 upwards
// the rounds are 16 and the key bytes 8 per level.
TEST(IceKey, LevelsGiveRoundsAndKeySizes) {
    struct Case {
        int level, rounds;
        size_t keySize;
    } cases[] = {{-1, 8, 8}, {0, 8, 8}, {1, 16, 8}, {2, 32, 16}, {3, 48, 24}};
    for (const Case& c : cases) {
        IceKey key(c.level);
        EXPECT_EQ(key.rounds(), c.rounds) << c.level;
        EXPECT_EQ(key.keySize(), c.keySize) << c.level;
    }
}

TEST(IceKey, RefusesKeyOfWrongLength) {
    IceKey key(2);
    EXPECT_FALSE(key.setKey(fromHex("deadbeef01234567")));
    // The same object takes a correct key after a refused one.
    EXPECT_TRUE(key.setKey(fromHex("00112233445566778899aabbccddeeff")));
}

TEST(IceKey, EcbRoundTripsAndKeepsBlocksIndependent) {
    std::mt19937 rng(7);
    // Level 0 takes the short path in `setKey`; levels 1 and 3 run its loop, once and three times.
    for (int level : {0, 1, 3}) {
        IceKey key(level);
        std::vector<uint8_t> k(key.keySize());
        for (auto& b : k) {
            b = static_cast<uint8_t>(rng());
        }
        ASSERT_TRUE(key.setKey(k));
        std::vector<uint8_t> data(64);
        for (auto& b : data) {
            b = static_cast<uint8_t>(rng());
        }
        // Two equal blocks encipher equally: ECB, no chaining.
        std::copy(data.begin(), data.begin() + 8, data.begin() + 8);
        auto work = data;
        ASSERT_TRUE(key.encryptEcb(work));
        EXPECT_NE(work, data);
        // Would fail if the second block depended on the first.
        EXPECT_TRUE(std::equal(work.begin(), work.begin() + 8, work.begin() + 8));
        ASSERT_TRUE(key.decryptEcb(work));
        EXPECT_EQ(work, data);
        // A block and a half: the whole block at the front must stay untouched too.
        std::vector<uint8_t> ragged(12, 1);
        EXPECT_FALSE(key.encryptEcb(ragged));
        EXPECT_EQ(ragged, std::vector<uint8_t>(12, 1));
    }
}

TEST(IceKey, ConcurrentFirstUseGivesTheSameResult) {
    // Keys made on several threads at once must all see complete tables.
    std::vector<std::thread> threads;
    // One slot for each thread, so the writes need no lock.
    std::array<std::array<uint8_t, 8>, 8> results{};
    const auto k = fromHex("deadbeef01234567");
    const auto plain = fromHex("fedcba9876543210");
    for (size_t i = 0; i < results.size(); ++i) {
        // `i` is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, i] {
            IceKey key(1);
            (void)key.setKey(k);
            key.encryptBlock(plain.data(), results[i].data());
        });
    }
    // The results may be read only after every thread has finished.
    for (auto& t : threads) {
        t.join();
    }
    for (const auto& r : results) {
        EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.end()), fromHex("7d6ef1ef30d47a96"));
    }
}

} // namespace
