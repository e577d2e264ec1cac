/*
 * Extrapolates what queries would read of a larger catalogue from the reads they made of this one.
 * foldReads() shrinks a query's reads to distinct ones with counts; scaleReads() then builds
 * histograms over all queries, fits a gamma distribution of key rates to each, and goes through
 * the queries again to turn every folded read into an expected row count and a chance of staying
 * within its limit. The fit has to come first, because each key's own estimate starts from it.
 * printScaledReads() repeats this for each catalogue size and prints percentiles. No state is kept
 * between calls.
 */
#include "service/index/testing/SvcReadScaling.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>

#include "service/index/SvcMatcher.h"
#include "tests/support/Percentile.h"

namespace {

// Counts above this are taken as "at least this" in the fit: a common key's
// exact count says little about the rare ones.
constexpr uint32_t kFitCounts = 64;

// A gamma distribution of the keys' rates (other tracks' entries per
// catalogue of this size): shape and mean.
struct Rates {
    double shape = 1, mean = 0;
};

// Log probability of a count n when the key's rate is gamma distributed and the count is Poisson
// given that rate. Shape and mean must both be above zero. With shape 1 and mean 1, a count of 0
// has probability 1/2 and a count of 1 has 1/4.
double logNegativeBinomial(uint32_t n, double shape, double mean) {
    return std::lgamma(n + shape) - std::lgamma(shape) - std::lgamma(n + 1.0) +
           shape * std::log(shape / (shape + mean)) + n * std::log(mean / (shape + mean));
}

// The histogram needs kFitCounts + 1 bins: 0 to 63 hold exact counts, and bin 64 holds everything
// from 64 up, so it is weighed by the probability left over after the exact ones.
double logLikelihood(const std::vector<double>& histogram, double shape, double mean) {
    double sum = 0, below = 0;
    for (uint32_t n = 0; n < kFitCounts; ++n) {
        const double logP = logNegativeBinomial(n, shape, mean);
        below += std::exp(logP);
        sum += histogram[n] * logP;
    }
    // Rounding can bring the leftover probability to zero or just below; the floor keeps the
    // logarithm finite.
    return sum + histogram[kFitCounts] * std::log(std::max(1e-300, 1 - below));
}

// Maximum likelihood by search over powers of ten: steps of 0.1, then 0.01, then 0.001 in the
// exponent, each later round reaching two of the previous steps to either side of the best point.
// The best likelihood carries over between rounds, so a round that finds nothing better keeps the
// earlier point.
Rates fit(const std::vector<double>& histogram) {
    Rates best;
    double bestLikelihood = -INFINITY;
    // A grid in log space, then a finer one around its best.
    double shapeStep = 0.1, meanStep = 0.1;
    double shapeFrom = -4, shapeTo = 2, meanFrom = -6, meanTo = 2;
    for (int round = 0; round < 3; ++round) {
        Rates here = best;
        for (double s = shapeFrom; s <= shapeTo; s += shapeStep)
            for (double m = meanFrom; m <= meanTo; m += meanStep) {
                const double l = logLikelihood(histogram, std::pow(10, s), std::pow(10, m));
                if (l > bestLikelihood) {
                    bestLikelihood = l;
                    here = {std::pow(10, s), std::pow(10, m)};
                }
            }
        best = here;
        shapeFrom = std::log10(best.shape) - 2 * shapeStep;
        shapeTo = std::log10(best.shape) + 2 * shapeStep;
        meanFrom = std::log10(best.mean) - 2 * meanStep;
        meanTo = std::log10(best.mean) + 2 * meanStep;
        shapeStep /= 10;
        meanStep /= 10;
    }
    return best;
}

// Of a count `base` plus a negative binomial draw (shape r, success p):
// the expectation of the count read (at most `most`), and the probability
// that it is at most `limit`.
struct Outlook {
    double read = 0, within = 0;
};

// Sums the distribution term by term up to `most`. For base 1, r 1, p 0.5, limit 2 and most 3:
// counts 1 and 2 have probabilities 0.5 and 0.25, so `within` is 0.75, and the remaining 0.25 is
// read as 3, giving 0.5 + 0.5 + 0.75 = 1.75 for `read`.
Outlook outlook(double base, double r, double p, double most, double limit) {
    Outlook out;
    if (base > limit) {
        out.read = std::min(base, most);
        return out;
    }
    // Starts from P(0) = p^r and steps by P(x + 1) = P(x) (x + r) / (x + 1) (1 - p). Working in
    // logs keeps a tiny P(0) from becoming zero and wiping out every later term.
    double logP = r * std::log(p), below = 0;
    const double logQ = std::log1p(-p);
    for (double x = 0; base + x < most; ++x) {
        const double prob = std::exp(logP);
        out.read += (base + x) * prob;
        if (base + x <= limit)
            out.within += prob;
        below += prob;
        logP += std::log((x + r) / (x + 1)) + logQ;
    }
    // All draws that reach `most` are read as exactly `most`, because reading stops there.
    out.read += most * std::max(0.0, 1 - below);
    return out;
}

} // namespace

SvcFoldedReads foldReads(const std::vector<SvcKeyRead>& reads) {
    // Sorting and merging must use the same fields: equal reads then stand next to each other, and
    // comparing with the last entry is enough.
    const auto fields = [](const SvcKeyRead& r) {
        return std::tuple(r.count, r.onAnswer, r.lookup, r.pass);
    };
    std::vector<SvcKeyRead> sorted = reads;
    std::sort(sorted.begin(), sorted.end(),
              [&](const SvcKeyRead& a, const SvcKeyRead& b) { return fields(a) < fields(b); });
    SvcFoldedReads out;
    for (const SvcKeyRead& read : sorted)
        if (!out.empty() && fields(out.back().first) == fields(read))
            ++out.back().second;
        else
            out.push_back({read, 1});
    return out;
}

SvcScaledReads scaleReads(const std::vector<SvcFoldedReads>& queries, uint64_t entries,
                          double scale) {
    // Own keys of the plain search and of the speed search share the
    // rates, not (necessarily) the limits.
    const auto kindOf = [](const SvcKeyRead& read) {
        return read.lookup == SvcKeyRead::Lookup::Shifted ? 1 : 0;
    };
    const auto limitOf = [](const SvcKeyRead& read) { return static_cast<int>(read.lookup); };
    // limitOf() indexes the limits by the enumerator's numeric value, so this array must list the
    // lookups in the order of those values.
    const SvcKeyRead::Lookup lookups[4] = {SvcKeyRead::Lookup::FirstPass, SvcKeyRead::Lookup::Own,
                                           SvcKeyRead::Lookup::Shifted,
                                           SvcKeyRead::Lookup::SpeedStep};
    const uint64_t larger = static_cast<uint64_t>(std::llround(entries * scale));
    double limitHere[4], limitThere[4];
    for (int kind = 0; kind < 4; ++kind) {
        limitHere[kind] = SvcMatcher::keyLimit(lookups[kind], entries);
        limitThere[kind] = SvcMatcher::keyLimit(lookups[kind], larger);
    }
    // Entries of other tracks: over the limit here they were not delivered,
    // and all count as others.
    const auto others = [&](const SvcKeyRead& read) {
        // With a limit of 10, a count of 9 with 2 on the answer gives 7 others, while a count of
        // 11 gives 11. onAnswer must not exceed count, as the subtraction is unsigned.
        return read.count > limitHere[limitOf(read)] ? read.count : read.count - read.onAnswer;
    };
    std::vector<double> histogram[2] = {std::vector<double>(kFitCounts + 1),
                                        std::vector<double>(kFitCounts + 1)};
    for (const SvcFoldedReads& reads : queries)
        for (const auto& [read, times] : reads)
            histogram[kindOf(read)][std::min(others(read), kFitCounts)] += times;
    Rates rates[2];
    // A kind that no query looked up has an empty histogram and keeps the default rates, which no
    // read then uses.
    for (int kind = 0; kind < 2; ++kind)
        if (histogram[kind][0] > 0)
            rates[kind] = fit(histogram[kind]);

    SvcScaledReads out;
    for (const SvcFoldedReads& reads : queries) {
        double rows = 0, answerKeys = 0, keys = 0;
        bool second = false;
        for (const auto& [read, times] : reads) {
            keys += times;
            const int kind = kindOf(read), limit = limitOf(read);
            const uint32_t n = others(read);
            // own + n equals read.count in both cases, so the outlook starts from the full count
            // seen here.
            const double own = read.count > limitHere[limit] ? 0 : read.onAnswer;
            // The key's rate given its count here: gamma of shape + n and
            // rate shape / mean + 1; the entries of scale - 1 more
            // catalogues of this size are negative binomial.
            const double shape = rates[kind].shape + n;
            // Example: a fitted shape of 0.5 and mean of 0.1 give rate 6. A key with n = 0 then
            // expects 0.5 / 6 = 0.08 more entries per added catalogue, one with n = 3 expects 3.5
            // / 6 = 0.58. The floor on the mean avoids dividing by the default of zero.
            const double rate = rates[kind].shape / std::max(rates[kind].mean, 1e-12) + 1;
            // At a scale of 1 or less nothing is drawn: the count seen here is capped at one past
            // this catalogue's limit, and the key is either within the limit or not.
            const Outlook o = scale <= 1
                                  ? Outlook{std::min<double>(read.count, limitHere[limit] + 1),
                                            read.count <= limitHere[limit] ? 1.0 : 0.0}
                                  : outlook(own + n, shape, rate / (rate + scale - 1),
                                            limitThere[limit] + 1, limitThere[limit]);
            rows += times * o.read;
            // Counts keys, not entries: each adds its probability of staying within the limit,
            // however many entries it has on the answer.
            if (own > 0)
                answerKeys += times * o.within;
            second = second || read.pass == 1;
        }
        out.rows.push_back(rows);
        out.answerKeys.push_back(answerKeys);
        out.keys.push_back(keys);
        out.firstPassOnly.push_back(!second);
    }
    return out;
}

void printScaledReads(const std::vector<SvcFoldedReads>& queries, uint64_t entries,
                      double audioHours, const std::vector<double>& hours) {
    for (const double there : hours) {
        // Catalogue size is taken as proportional to hours of audio, so audioHours must not be
        // zero.
        const SvcScaledReads scaled = scaleReads(queries, entries, there / audioHours);
        std::vector<double> first, second, firstAnswer, secondAnswer, firstKeys;
        for (size_t q = 0; q < scaled.rows.size(); ++q) {
            (scaled.firstPassOnly[q] ? first : second).push_back(scaled.rows[q]);
            (scaled.firstPassOnly[q] ? firstAnswer : secondAnswer).push_back(scaled.answerKeys[q]);
            if (scaled.firstPassOnly[q])
                firstKeys.push_back(scaled.keys[q]);
        }
        std::printf("at %.0f h of audio (x %.1f), extrapolated: rows median %.0f, p99 %.0f; "
                    "first pass only (%zu queries, keys median %.0f) median %.0f, p99 %.0f; with "
                    "the second (%zu) median %.0f, p99 %.0f; keys on the answer within their "
                    "limit median %.1f (first pass only %.1f, with the second %.1f)\n",
                    there, there / audioHours, percentile(scaled.rows, 0.5),
                    percentile(scaled.rows, 0.99), first.size(), percentile(firstKeys, 0.5),
                    percentile(first, 0.5), percentile(first, 0.99), second.size(),
                    percentile(second, 0.5), percentile(second, 0.99),
                    percentile(scaled.answerKeys, 0.5), percentile(firstAnswer, 0.5),
                    percentile(secondAnswer, 0.5));
    }
}
