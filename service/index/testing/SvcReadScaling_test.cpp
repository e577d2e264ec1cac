// The benchmarks' estimate of what a query would read of a larger catalogue.
#include "service/index/testing/SvcReadScaling.h"

#include <gtest/gtest.h>

#include "service/index/SvcMatcher.h"

namespace {

using Lookup = SvcKeyRead::Lookup;

// `count` is the total and includes `onAnswer`. Pass 0 is the first pass; a single read with pass
// 1 makes its query count as one that needed the second.
SvcKeyRead readOf(uint32_t count, uint32_t onAnswer, Lookup lookup, uint8_t pass = 0) {
    SvcKeyRead read;
    read.count = count;
    read.onAnswer = onAnswer;
    read.lookup = lookup;
    read.pass = pass;
    return read;
}

// Queries of many rare keys, some common ones, and keys on the answer: what
// music gives.
std::vector<SvcFoldedReads> someQueries() {
    std::vector<SvcFoldedReads> queries;
    for (uint32_t q = 0; q < 20; ++q) {
        std::vector<SvcKeyRead> reads;
        for (uint32_t k = 0; k < 1000; ++k) {
            // Of the 1000 keys, 100 have 1 to 7 other entries and 9 have 40 (the multiples of 97
            // that are not multiples of 10); the rest have none. That leaves the zero bin well
            // filled, which scaleReads() needs before it fits.
            const uint32_t others = k % 10 == 0 ? 1 + k % 7 : (k % 97 == 0 ? 40 : 0);
            const uint32_t onAnswer = k % 25 == 0 ? 1 + q % 2 : 0;
            reads.push_back(readOf(others + onAnswer, onAnswer, Lookup::FirstPass));
            // Every fourth query, 5 of the 20, also gets second-pass reads. They mix Shifted and
            // Own lookups, so both histograms have data and both values of firstPassOnly occur.
            if (q % 4 == 0)
                reads.push_back(readOf(others, 0, k % 3 ? Lookup::Shifted : Lookup::Own, 1));
        }
        queries.push_back(foldReads(reads));
    }
    return queries;
}

// Works the expected figures out directly from the folded reads: a key counts up to one past its
// limit, and an answer key counts only when its whole count is within the limit.
TEST(ReadScalingTest, AtThisSizeItIsWhatWasRead) {
    const std::vector<SvcFoldedReads> queries = someQueries();
    const uint64_t entries = 1'000'000;
    const SvcScaledReads scaled = scaleReads(queries, entries, 1);
    ASSERT_EQ(scaled.rows.size(), queries.size());
    for (size_t q = 0; q < queries.size(); ++q) {
        double rows = 0, answerKeys = 0;
        bool second = false;
        for (const auto& [read, times] : queries[q]) {
            const uint32_t limit = SvcMatcher::keyLimit(read.lookup, entries);
            rows += times * std::min(read.count, limit + 1);
            answerKeys += read.onAnswer > 0 && read.count <= limit ? times : 0;
            second = second || read.pass == 1;
        }
        EXPECT_DOUBLE_EQ(scaled.rows[q], rows);
        EXPECT_DOUBLE_EQ(scaled.answerKeys[q], answerKeys);
        EXPECT_EQ(scaled.firstPassOnly[q], !second);
    }
}

TEST(ReadScalingTest, ALargerCatalogueReadsMoreUpToTheLimitsAndKeepsFewerAnswerKeys) {
    const std::vector<SvcFoldedReads> queries = someQueries();
    const uint64_t entries = 1'000'000;
    // Starts the chain at scale 1. Each scale is then compared with the one before it, so rows
    // must rise and answer keys must fall at every step, not just against the start.
    std::vector<double> before = scaleReads(queries, entries, 1).rows;
    std::vector<double> answerBefore = scaleReads(queries, entries, 1).answerKeys;
    for (const double scale : {10.0, 1e3, 1e6}) {
        SCOPED_TRACE(scale);
        const SvcScaledReads scaled = scaleReads(queries, entries, scale);
        const uint64_t larger = static_cast<uint64_t>(entries * scale);
        for (size_t q = 0; q < queries.size(); ++q) {
            // The ceiling on rows: every key read to one past the larger catalogue's limit. The
            // small allowance in the check below covers rounding in the summed expectations.
            double most = 0;
            for (const auto& [read, times] : queries[q])
                most += times * (SvcMatcher::keyLimit(read.lookup, larger) + 1.0);
            EXPECT_GT(scaled.rows[q], before[q]);
            EXPECT_LE(scaled.rows[q], most + 1e-6);
            EXPECT_LT(scaled.answerKeys[q], answerBefore[q]);
        }
        before = scaled.rows;
        answerBefore = scaled.answerKeys;
    }
}

TEST(ReadScalingTest, AKeyWithOtherEntriesHereGrowsFasterThanOneWithout) {
    // The rates are fitted to the keys of all the queries; each key's own
    // count then tells its rate.
    std::vector<SvcFoldedReads> queries = someQueries();
    // Three queries of a single key each, with 0, 1 and 3 other entries. All are Own lookups and
    // share one fit, so only their counts set them apart; they come last so that they can be found
    // from the end of the results.
    queries.push_back(foldReads({readOf(0, 0, Lookup::Own)}));
    queries.push_back(foldReads({readOf(1, 0, Lookup::Own)}));
    queries.push_back(foldReads({readOf(3, 0, Lookup::Own)}));
    const SvcScaledReads scaled = scaleReads(queries, 1'000'000, 100);
    const size_t n = scaled.rows.size();
    EXPECT_LT(scaled.rows[n - 3], scaled.rows[n - 2]);
    EXPECT_LT(scaled.rows[n - 2], scaled.rows[n - 1]);
}

// The last read differs from the repeated one only in its pass and must stay separate. That leaves
// three entries, with counts 1, 2 and 1, and the total of 4 shows that no read was lost in the
// merging.
TEST(ReadScalingTest, FoldingCountsEachDistinctRead) {
    const SvcFoldedReads folded =
        foldReads({readOf(2, 1, Lookup::Own), readOf(0, 0, Lookup::Shifted, 1),
                   readOf(2, 1, Lookup::Own), readOf(2, 1, Lookup::Own, 1)});
    ASSERT_EQ(folded.size(), 3u);
    size_t total = 0;
    for (const auto& [read, times] : folded)
        total += times;
    EXPECT_EQ(total, 4u);
}

} // namespace
