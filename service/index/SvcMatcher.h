// The matcher: from a query's landmarks to a decision, over any store of the
// index (SvcPostingSource). Every store shares this code, so that they answer
// alike.
//
// Key votes only nominate candidates: the query's landmarks are keyed as
// the references were (SvcLandmarkKeys: an anchor and two targets), the
// store gives the entries of each key, and each entry votes for the timeline
// place where the query would start. A key survives noise only when all its
// landmarks do, so votes are few in a noisy room; they serve to find where
// to look, and a single vote nominates (a key of three landmarks is rare
// enough that chance seldom gives a track even one). Each
// of the best-voted candidates (a track, an offset, a speed) is then checked
// landmark by landmark: its score is the number of query landmarks that the
// track has at the same place (within three frames and half a bin), less the
// number that chance would put there, given how many landmarks the track has
// in each bin. Unrelated audio meets a few such coincidences; a genuine match
// meets every landmark that survived the room, so this count separates the
// two far better than the votes do at low signal-to-noise ratios.
//
// The plain search looks up the query's own keys of short span first, a
// small part of what it would read with all its keys and the keys of each
// landmark a frame off, and of them reads only the rare ones (a few entries
// at most, however large the catalogue); the rest are looked up, and voted
// with the first votes, only when the first pass is not settled (decisive,
// and well above the threshold), as for a clip in noise or music the
// catalogue lacks. Every key with far more entries than the mean is passed
// over: a large catalogue's common keys are mostly chance.
//
// Each check also notes the share of the query's landmark energy (from
// their magnitudes) that the landmarks found in place carry: of two songs
// heard at once, the louder carries the more.
//
// Queries also try small speed changes (a record played fast, a radio
// station's tempo change) when the plain search is not decisive. The
// decision (decide()) then weighs the best score against the best of the
// other tracks checked over every speed tried.
//
// Threads: match() may run on any number of threads over one source. A
// search shares its checks, and a store its large lookups, with the few
// helper threads of SvcSharedWork.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "service/index/SvcLandmark.h"
#include "service/index/SvcPostingSource.h"
#include "service/index/SvcTrackIndex.h"

class SvcMatcher {
public:
    // What the decision weighs of one track a query met, at its best place.
    struct Contender {
        double score = 0;  // query landmarks in place, beyond chance (>= 0)
        double energy = 0; // their share of the energy of all the query's landmarks
        // The share of them that the first contender finds too (0 for the
        // first).
        double shared = 0;
        // How far the score stands above what this query meets by chance:
        // standard deviations above the mean score of every candidate of
        // the other tracks checked (0 when too few were checked to tell).
        double standing = 0;
    };

    // The decision rule, the one place that says what is a match, and which.
    //
    // `contenders` are the tracks the query met: the best-scoring first, then
    // the others by score, copies of the first's recording (the same
    // recording on two albums) left out. `threshold` is the least score a
    // match needs, above what noise alone scores.
    //
    // A contender that finds mostly the landmarks the first finds (a share
    // of kVersionShared or more) is another version of the same piece (a
    // remaster, a longer cut): like a copy, it backs the first up and is
    // weighed against nothing. Chance coincidences and a second song find
    // landmarks of their own.
    //
    // The answer is the best-scoring track, but for two songs heard at
    // once: when the best scores at least kSecondSongScore, a song is
    // surely there, and any other (not a version) that scores at least
    // `threshold` is a second one; of those, the answer is the one whose
    // landmarks carry the largest share of the query's landmark energy: the
    // louder song. The count alone does not tell: the engine keeps a quota of
    // peaks per band, and a quieter song whose sound lies where the louder
    // has little fills the other bands' quotas and outscores it. (The mean
    // magnitude of the landmarks each explains told them apart no better:
    // the peaks a quieter song keeps in a mix are its locally loud ones.)
    //
    // The answer, of score `best`, with `runnerUp` the best score of the
    // other contenders but versions (0 for none), is a match when best >=
    // threshold and one of the first two holds, or when the third does:
    //  - best >= kRunnerUpRatio x runnerUp: music that merely resembles the
    //    catalogue (one key, one tempo, one drum kit) meets several tracks
    //    about as well as its best, while a true match stands out from
    //    everything else the query meets;
    //  - runnerUp >= kSecondSongScore: a runner-up this strong is no
    //    resemblance but a second catalogue song heard at once;
    //  - standing >= kOutstanding, best >= kOutstandingRatio x runnerUp and
    //    best >= kOutstandingThreshold x threshold (so also below the
    //    threshold): the answer stands far out of the spread of scores that
    //    chance gives this query (every candidate of the other tracks checked
    //    so far: a hundred or more at the query's speed, several hundred once
    //    other speeds are tried), and well ahead of the runner-up. In heavy
    //    noise a genuine match keeps only a few landmarks, and the best of
    //    the other tracks is merely the largest of those chance scores, a
    //    noisy yardstick: a clip whose runner-up happens to be high is
    //    refused by the ratio alone, while the spread of all the others still
    //    shows the match for what it is. The runner-up must still trail by
    //    kOutstandingRatio, so that two tracks heard about equally well stay
    //    no match. The threshold is the level noise alone reaches for any
    //    query; a score that stands this far above this query's own chance
    //    scores needs less of it.
    struct Decision {
        bool match = false;
        // The answer, or with no match the contender that fell short.
        size_t answer = 0;
        // The contender it was weighed against; -1 for none.
        int runnerUp = -1;
    };
    static Decision decide(std::span<const Contender> contenders, double threshold);

    // A runner-up this strong is a second song, not a rival explanation.
    static constexpr double kSecondSongScore = 40;
    // A contender that finds this share of its landmarks among those the
    // best one finds is a version of the same piece.
    static constexpr double kVersionShared = 0.5;
    // A match must score this many times what the best other track scores.
    static constexpr double kRunnerUpRatio = 2.0;
    // Or stand this many standard deviations above the query's chance
    // scores, with this many times the runner-up's score and this share of
    // the threshold. (At 1,000 tracks, three seeds, the best of the unknown
    // real clips that the ratio refused stood at most 7.6 above their chance
    // scores; genuine matches in noise that it refused, up to 11.7.)
    static constexpr double kOutstanding = 8.0;
    static constexpr double kOutstandingRatio = 1.5;
    static constexpr double kOutstandingThreshold = 0.8;
    // Runners-up reported with a result, the best candidate included.
    static constexpr size_t kReportedCandidates = 5;

    // The most entries a key of `lookup` is read with in a store of
    // `entries` entries; a key with more is passed over.
    static uint32_t keyLimit(SvcKeyRead::Lookup lookup, uint64_t entries);

    // The best match of `landmarks` (sorted by time, then frequency) in
    // `source`, decided against `threshold`; `reads`, when given, receives
    // what the search read of each key.
    static SvcMatchResult match(const SvcPostingSource& source, const SvcLandmarks& landmarks,
                                double threshold, std::vector<SvcKeyRead>* reads = nullptr);
};
