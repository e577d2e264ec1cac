// The landmark index in a PostgreSQL database, for several service nodes
// over one database: no node holds the index, each search of a query reads
// the postings of its keys from the database in one statement per
// connection (each partition's keys from that partition) and votes here,
// with the matcher that every store of the index shares (SvcMatcher), so
// that it decides as the local index does on the same tracks.
//
// Tables:
//  - postings(key, track_id, anchor_time, frames): one row per key of a
//    track (SvcLandmarkKeys: an anchor and two targets, a bigint),
//    hash-partitioned on the key, so that partitions can move to other
//    servers as foreign tables; an index on the key carries the other
//    columns, so a query reads the index alone. A query reads at most one
//    row past each key's limit, so a key too common to be telling costs it
//    little however many rows it has;
//  - index_tracks: each track's landmarks (for the check of candidates),
//    length and whether its postings are made (a migration of the keys
//    makes them anew from the landmarks); index_totals: the entries of all
//    keys.
//
// A node keeps a bounded cache of the landmarks of tracks it checked
// recently; a track added through any node is found by every node at its
// next query, with no reload.
//
// Threads: any number of queries, adds and removes may run at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/HResult.h"
#include "service/index/SvcLandmark.h"
#include "service/index/SvcTrackIndex.h"

class SvcPgPool;

// What one query read of the database.
struct SvcPgQueryCost {
    uint64_t statements = 0;
    uint64_t keys = 0;          // keys asked for
    uint64_t postingRows = 0;   // postings read
    uint64_t tracksFetched = 0; // track landmarks read (not in the cache)
};

class SvcPgLandmarkIndex {
public:
    // Partitions of the postings and key counts.
    static constexpr int kPartitions = 16;

    ~SvcPgLandmarkIndex();
    SvcPgLandmarkIndex(const SvcPgLandmarkIndex&) = delete;
    SvcPgLandmarkIndex& operator=(const SvcPgLandmarkIndex&) = delete;

    // Makes or migrates the index's tables in the pool's database.
    [[nodiscard]] static HResult open(std::shared_ptr<SvcPgPool> pool,
                                      std::unique_ptr<SvcPgLandmarkIndex>& out,
                                      std::string& error);

    // Indexes a track's landmarks under `trackId`, replacing what that id
    // had; one transaction. hr::InvalidArg for an empty set.
    [[nodiscard]] HResult add(uint32_t trackId, const SvcLandmarks& landmarks);
    // hr::NothingFound for an id not indexed.
    [[nodiscard]] HResult remove(uint32_t trackId);
    bool contains(uint32_t trackId);

    // The best match of a query's landmarks; hr::Fail (and no match) when
    // the database cannot be read. `cost`, when given, says what was read.
    [[nodiscard]] HResult query(const SvcLandmarks& landmarks, SvcMatchResult& out,
                                SvcPgQueryCost* cost = nullptr);

    // Whether queries read each partition's keys from that partition's own
    // table: this service computes the partition of a key as the server
    // does (checked at open); otherwise they go to the partitioned table.
    bool readsPartitionsDirectly() const { return m_routed; }

    void setThreshold(double score) { m_threshold = score; }
    double threshold() const { return m_threshold; }
    // fileBytes: the tables and indexes of the index in the database.
    [[nodiscard]] HResult stats(SvcIndexStats& out);

    // Bytes of track landmarks a node keeps cached at most.
    static constexpr size_t kCacheBytes = size_t{256} << 20;

    class TrackCache;

private:
    explicit SvcPgLandmarkIndex(std::shared_ptr<SvcPgPool> pool);

    std::shared_ptr<SvcPgPool> m_pool;
    std::unique_ptr<TrackCache> m_cache;
    // Whether this service computes which partition holds a key as the
    // server does: then each partition's keys are read from it alone.
    bool m_routed = false;
    double m_threshold = SvcTrackIndex::kDefaultThreshold;
};
