// What a query would read of a larger catalogue, from what it read of this
// one (SvcKeyRead of each key it looked up), for the benchmarks.
//
// A key's entries of tracks other than the answer's grow with the audio, at
// a rate of the key's own: music is uneven, and some keys are far more
// common than others. The rates of the keys a query reads are taken to
// follow a gamma distribution, fitted (by maximum likelihood, for each kind
// of lookup: own keys, keys a frame off) to how many entries of other tracks
// the keys have here; each key's own count then narrows its rate (its
// posterior), and its count in a catalogue `scale` times this one is this
// one's plus a negative binomial draw of the rest. So a key with no other
// entries here is mostly rare there too, but some of them are not. The
// answer's own entries stay as they are. The larger catalogue's limits
// follow its mean entries of a key (SvcMatcher::keyLimit), a key is read up
// to one past its limit, as the stores read, and the searches are taken to
// run the same passes as here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "service/index/SvcTrackIndex.h"

// One query's reads, folded: each distinct read and how often it came (a
// query reads tens of thousands of keys, most of them alike).
using SvcFoldedReads = std::vector<std::pair<SvcKeyRead, uint32_t>>;
SvcFoldedReads foldReads(const std::vector<SvcKeyRead>& reads);

struct SvcScaledReads {
    // Of each query, in the order given: the rows it would read (entries,
    // expected), and the keys it read that have entries on the answer's
    // track and would still be within their limit (expected): the votes
    // that would remain for the answer.
    std::vector<double> rows, answerKeys;
    // Keys it looked up, as here.
    std::vector<double> keys;
    // Whether each query's search ended with its first pass.
    std::vector<bool> firstPassOnly;
};

// `queries`: the reads of each query; `entries`: the entries of the index
// they were read from; `scale`: the larger catalogue's audio over this one's
// (1 gives what was read).
SvcScaledReads scaleReads(const std::vector<SvcFoldedReads>& queries, uint64_t entries,
                          double scale);

// Prints, for each of `hours` (audio of a larger catalogue), the rows a query
// would read there and the keys on the answer's track within their limit:
// median and p99 of all queries, and of those that ended with the first
// pass and those that did not. `audioHours` is this one's.
void printScaledReads(const std::vector<SvcFoldedReads>& queries, uint64_t entries,
                      double audioHours, const std::vector<double>& hours);
