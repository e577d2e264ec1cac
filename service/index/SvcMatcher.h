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
// track has at the same place (within a frame and half a bin), less the
// number that chance would put there, given how many landmarks the track has
// in each bin. Unrelated audio meets a few such coincidences; a genuine match
// meets every landmark that survived the room, so this count separates the
// two far better than the votes do at low signal-to-noise ratios.
//
// The plain search looks up the query's own keys first, about a seventh of
// what it would read with the keys of each landmark a frame off; those are
// looked up, and voted with the first votes, only when the first pass is not
// settled (decisive, and well above the threshold), as for a clip in noise
// or music the catalogue lacks. Every key with far more entries than the
// mean is passed over: a large catalogue's common keys are mostly chance.
//
// Queries also try small speed changes (a record played fast, a radio
// station's tempo change) when the plain search is not decisive. The
// decision (decide()) then weighs the best score against the best of the
// other tracks checked over every speed tried.
//
// Threads: match() may run on any number of threads over one source.
#pragma once

#include <cstddef>
#include <cstdint>

#include "service/index/SvcLandmark.h"
#include "service/index/SvcPostingSource.h"
#include "service/index/SvcTrackIndex.h"

class SvcMatcher {
public:
    // The decision rule, the one place that says what is a match.
    //
    // `best` is the score of the best candidate, `runnerUp` the best score
    // of any other track the query met (a copy of the same recording aside;
    // 0 when none), `threshold` the least score a match needs. A match needs
    // best >= threshold, above what noise alone scores, and one of:
    //  - best >= kRunnerUpRatio x runnerUp: music that merely resembles the
    //    catalogue (one key, one tempo, one drum kit) meets several tracks
    //    about as well as its best, while a true match stands out from
    //    everything else the query meets;
    //  - runnerUp >= kSecondSongScore: a runner-up this strong is no
    //    resemblance but a second catalogue song heard at once, and the
    //    best, the song that explains the most of the recording, is the
    //    louder one. (The mean magnitude of the landmarks each explains was
    //    measured as a tie-breaker and told the two apart no better: the
    //    peaks a quieter song keeps in a mix are its locally loud ones.)
    // Returns whether the best candidate is the answer.
    static bool decide(double best, double runnerUp, double threshold);

    // A runner-up this strong is a second song, not a rival explanation.
    static constexpr double kSecondSongScore = 40;
    // A match must score this many times what the best other track scores.
    static constexpr double kRunnerUpRatio = 2.0;
    // Runners-up reported with a result, the best candidate included.
    static constexpr size_t kReportedCandidates = 5;

    // The best match of `landmarks` (sorted by time, then frequency) in
    // `source`, decided against `threshold`.
    static SvcMatchResult match(const SvcPostingSource& source, const SvcLandmarks& landmarks,
                                double threshold);
};
