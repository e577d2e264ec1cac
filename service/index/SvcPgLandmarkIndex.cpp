#include "service/index/SvcPgLandmarkIndex.h"

#include <algorithm>
#include <list>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "service/index/SvcLandmarkCodec.h"
#include "service/index/SvcLandmarkPairs.h"
#include "service/index/SvcMatcher.h"
#include "service/index/SvcPostingSource.h"
#include "service/pg/SvcPgPool.h"
#include "service/pg/SvcPgSchema.h"

namespace {

// The statements of the first version: fixed text, the partitions spelled out.
std::vector<std::string> firstVersion() {
    std::vector<std::string> s = {
        "CREATE TABLE index_tracks(track_id integer PRIMARY KEY, frames integer NOT NULL, "
        "landmark_count integer NOT NULL, entries integer NOT NULL, landmarks bytea NOT NULL)",
        "CREATE TABLE index_totals(id integer PRIMARY KEY CHECK (id = 1), entries bigint NOT NULL, "
        "tracks bigint NOT NULL, landmarks bigint NOT NULL, frames bigint NOT NULL)",
        "INSERT INTO index_totals VALUES(1, 0, 0, 0, 0)",
        "CREATE TABLE postings(key integer NOT NULL, track_id integer NOT NULL, "
        "anchor_time integer NOT NULL, frames integer NOT NULL) PARTITION BY HASH (key)",
        "CREATE TABLE key_counts(key integer NOT NULL, entries integer NOT NULL) "
        "PARTITION BY HASH (key)",
    };
    for (int p = 0; p < SvcPgLandmarkIndex::kPartitions; ++p) {
        const std::string n = std::to_string(p);
        const std::string bounds = " FOR VALUES WITH (MODULUS " +
                                   std::to_string(SvcPgLandmarkIndex::kPartitions) +
                                   ", REMAINDER " + n + ")";
        s.push_back("CREATE TABLE postings_" + n + " PARTITION OF postings" + bounds);
        s.push_back("CREATE TABLE key_counts_" + n + " PARTITION OF key_counts" + bounds);
    }
    s.push_back("CREATE INDEX postings_by_key ON postings(key) INCLUDE (track_id, anchor_time, "
                "frames)");
    s.push_back("ALTER TABLE key_counts ADD PRIMARY KEY (key)");
    return s;
}

const std::vector<SvcPgSchema::Migration>& migrations() {
    static const std::vector<std::string> first = firstVersion();
    static const std::vector<SvcPgSchema::Migration> all = [] {
        SvcPgSchema::Migration m;
        for (const std::string& statement : first)
            m.push_back(statement.c_str());
        return std::vector<SvcPgSchema::Migration>{m};
    }();
    return all;
}

// What verification needs of a track, built from its landmarks as every
// store builds it.
struct TrackData {
    uint32_t frames = 0;
    std::vector<uint64_t> points;
    std::vector<uint32_t> binCounts;

    size_t bytes() const { return points.size() * 8 + binCounts.size() * 4 + 64; }
};

std::shared_ptr<const TrackData> trackData(const SvcLandmarks& landmarks) {
    auto data = std::make_shared<TrackData>();
    data->frames = landmarks.empty() ? 1 : landmarks.back().time + 1;
    data->points.reserve(landmarks.size());
    for (const SvcLandmark& landmark : landmarks)
        data->points.push_back(uint64_t{landmark.time} << SvcPostingSource::kPointFrequencyBits |
                               landmark.frequency);
    std::sort(data->points.begin(), data->points.end());
    data->binCounts.assign(SvcPostingSource::kBins, 0);
    for (const SvcLandmark& landmark : landmarks)
        ++data->binCounts[std::min(SvcLandmarkPairs::binOf(landmark.frequency),
                                   SvcPostingSource::kBins - 1)];
    return data;
}

std::vector<uint32_t> keysOf(const SvcLandmarks& landmarks, std::vector<uint32_t>* times) {
    std::vector<SvcLandmarkPair> pairs;
    SvcLandmarkPairs::build(landmarks, pairs);
    std::vector<uint32_t> keys;
    keys.reserve(pairs.size());
    for (const SvcLandmarkPair& pair : pairs) {
        keys.push_back(pair.key);
        if (times)
            times->push_back(pair.anchorTime);
    }
    return keys;
}

bool sortedByTime(const SvcLandmarks& landmarks) {
    return std::is_sorted(landmarks.begin(), landmarks.end(),
                          [](const SvcLandmark& a, const SvcLandmark& b) {
                              return a.time != b.time ? a.time < b.time : a.frequency < b.frequency;
                          });
}

SvcLandmarks sortedCopy(const SvcLandmarks& landmarks) {
    SvcLandmarks copy = landmarks;
    std::sort(copy.begin(), copy.end(), [](const SvcLandmark& a, const SvcLandmark& b) {
        return a.time != b.time ? a.time < b.time : a.frequency < b.frequency;
    });
    return copy;
}

} // namespace

// Landmarks of recently checked tracks, least recently used out first.
class SvcPgLandmarkIndex::TrackCache {
public:
    std::shared_ptr<const TrackData> find(uint32_t id) {
        std::lock_guard lock(m_mutex);
        auto it = m_map.find(id);
        if (it == m_map.end())
            return nullptr;
        m_order.splice(m_order.begin(), m_order, it->second.second);
        return it->second.first;
    }
    void put(uint32_t id, std::shared_ptr<const TrackData> data) {
        std::lock_guard lock(m_mutex);
        forgetLocked(id);
        m_bytes += data->bytes();
        m_order.push_front(id);
        m_map[id] = {std::move(data), m_order.begin()};
        while (m_bytes > kCacheBytes && !m_order.empty())
            forgetLocked(m_order.back());
    }
    void forget(uint32_t id) {
        std::lock_guard lock(m_mutex);
        forgetLocked(id);
    }

private:
    void forgetLocked(uint32_t id) {
        auto it = m_map.find(id);
        if (it == m_map.end())
            return;
        m_bytes -= it->second.first->bytes();
        m_order.erase(it->second.second);
        m_map.erase(it);
    }

    std::mutex m_mutex;
    std::list<uint32_t> m_order;
    std::unordered_map<uint32_t,
                       std::pair<std::shared_ptr<const TrackData>, std::list<uint32_t>::iterator>>
        m_map;
    size_t m_bytes = 0;
};

namespace {

// The index as one query sees it: the postings its keys read, placed on a
// timeline of this query's own (tracks in the order the postings met them),
// and the tracks' landmarks from the cache or the database.
class QuerySource final : public SvcPostingSource {
public:
    QuerySource(SvcPgConnection& conn, SvcPgLandmarkIndex::TrackCache& cache, uint64_t entries,
                SvcPgQueryCost& cost)
        : m_conn(conn), m_cache(cache), m_entries(entries), m_cost(cost) {}

    bool failed() const { return m_failed; }

    uint64_t entryCount() const override { return m_entries; }

    void postings(std::span<const SvcKeyRequest> requests, SvcPostings& out) const override {
        out.clear();
        out.counts.assign(requests.size(), 0);
        out.start.assign(requests.size() + 1, 0);
        if (m_failed || requests.empty())
            return;
        std::vector<uint32_t> keys, limits;
        keys.reserve(requests.size());
        limits.reserve(requests.size());
        for (const SvcKeyRequest& r : requests) {
            keys.push_back(r.key);
            limits.push_back(r.maxEntries);
        }
        SvcPgParams p;
        p.addArray(keys).addArray(limits);
        // Every key of the request in one statement: its count, and its
        // postings when the count is within the request's limit. A key
        // without a limit needs no count: its postings are all delivered
        // and counted here. Each key is looked up on its own (LATERAL, kept
        // apart by OFFSET 0), so that only its partition's index is read; in
        // key order, so that the reads move through each index in one
        // direction. Left to itself the planner would sort and merge whole
        // tables.
        SvcPgResult r = m_conn.run(
            "index_postings",
            "SELECT r.i, k.entries, p.track_id, p.anchor_time, p.frames "
            "FROM (SELECT * FROM unnest($1::integer[], $2::bigint[]) WITH ORDINALITY "
            "AS u(key, lim, i) ORDER BY key) r "
            "LEFT JOIN LATERAL (SELECT entries FROM key_counts WHERE key = r.key "
            "AND r.lim < $3 OFFSET 0) k ON true "
            "LEFT JOIN LATERAL (SELECT track_id, anchor_time, frames FROM postings "
            "WHERE key = r.key AND (r.lim >= $3 OR COALESCE(k.entries, 0) <= r.lim) OFFSET 0) p "
            "ON true",
            p.add(int64_t{UINT32_MAX}));
        ++m_cost.statements;
        m_cost.keys += requests.size();
        if (!r.ok()) {
            m_failed = true;
            return;
        }
        std::vector<std::vector<uint32_t>> delivered(requests.size());
        for (int row = 0; row < r.rows(); ++row) {
            const int64_t i = r.integer(row, 0) - 1;
            if (i < 0 || i >= static_cast<int64_t>(requests.size()))
                continue;
            const size_t request = static_cast<size_t>(i);
            if (requests[request].maxEntries != UINT32_MAX)
                out.counts[request] = static_cast<uint32_t>(r.integer(row, 1));
            if (r.isNull(row, 2))
                continue;
            if (requests[request].maxEntries == UINT32_MAX)
                ++out.counts[request];
            ++m_cost.postingRows;
            const uint32_t base = baseOf(static_cast<uint32_t>(r.integer(row, 2)),
                                         static_cast<uint32_t>(r.integer(row, 4)));
            if (base == 0)
                continue; // this query's timeline is full
            delivered[static_cast<size_t>(i)].push_back(base +
                                                        static_cast<uint32_t>(r.integer(row, 3)));
        }
        for (size_t i = 0; i < requests.size(); ++i) {
            out.start[i] = static_cast<uint32_t>(out.positions.size());
            out.positions.insert(out.positions.end(), delivered[i].begin(), delivered[i].end());
        }
        out.start[requests.size()] = static_cast<uint32_t>(out.positions.size());
    }

    bool trackAt(int64_t position, SvcTrackView& out) const override {
        const auto after = std::upper_bound(m_placed.begin(), m_placed.end(), position,
                                            [](int64_t p, const Placed& placed) {
                                                return p < int64_t{placed.base} - kTrackGapFrames;
                                            });
        if (after == m_placed.begin())
            return false;
        const Placed& placed = *(after - 1);
        if (position >= int64_t{placed.base} + placed.frames)
            return false;
        std::shared_ptr<const TrackData> data = landmarksOf(placed.id);
        if (!data)
            return false;
        out.id = placed.id;
        out.base = placed.base;
        out.frames = data->frames;
        out.points = data->points;
        out.binCounts = data->binCounts;
        return true;
    }

private:
    struct Placed {
        uint32_t base;
        uint32_t frames;
        uint32_t id;
    };

    // The track's place on this query's timeline, given at its first
    // posting; 0 when the timeline has no room left.
    uint32_t baseOf(uint32_t id, uint32_t frames) const {
        auto it = m_bases.find(id);
        if (it != m_bases.end())
            return it->second;
        if (m_next + frames + kTrackGapFrames > UINT32_MAX)
            return 0;
        const uint32_t base = static_cast<uint32_t>(m_next);
        m_next += uint64_t{frames} + kTrackGapFrames;
        m_bases.emplace(id, base);
        m_placed.push_back({base, frames, id});
        return base;
    }

    std::shared_ptr<const TrackData> landmarksOf(uint32_t id) const {
        auto held = m_held.find(id);
        if (held != m_held.end())
            return held->second;
        std::shared_ptr<const TrackData> data = m_cache.find(id);
        if (!data && !m_failed) {
            SvcPgParams p;
            p.add(int64_t{id});
            SvcPgResult r = m_conn.run("index_track_landmarks",
                                       "SELECT landmarks FROM index_tracks WHERE track_id = $1", p);
            ++m_cost.statements;
            SvcLandmarks landmarks;
            if (!r.ok()) {
                m_failed = true;
            } else if (r.rows() == 1 && SvcLandmarkCodec::decode(r.bytes(0, 0), landmarks)) {
                ++m_cost.tracksFetched;
                data = trackData(landmarks);
                m_cache.put(id, data);
            }
        }
        // Views handed out stay valid while this query runs.
        if (data)
            m_held.emplace(id, data);
        return data;
    }

    SvcPgConnection& m_conn;
    SvcPgLandmarkIndex::TrackCache& m_cache;
    const uint64_t m_entries;
    SvcPgQueryCost& m_cost;
    mutable bool m_failed = false;
    mutable uint64_t m_next = kTrackGapFrames;
    mutable std::unordered_map<uint32_t, uint32_t> m_bases;
    mutable std::vector<Placed> m_placed; // by base, rising
    mutable std::unordered_map<uint32_t, std::shared_ptr<const TrackData>> m_held;
};

} // namespace

SvcPgLandmarkIndex::SvcPgLandmarkIndex(std::shared_ptr<SvcPgPool> pool)
    : m_pool(std::move(pool)), m_cache(std::make_unique<TrackCache>()) {}

SvcPgLandmarkIndex::~SvcPgLandmarkIndex() = default;

HResult SvcPgLandmarkIndex::open(std::shared_ptr<SvcPgPool> pool,
                                 std::unique_ptr<SvcPgLandmarkIndex>& out, std::string& error) {
    {
        SvcPgPool::Lease conn = pool->acquire();
        if (!conn) {
            error = "cannot connect to the database";
            return hr::FileNotFound;
        }
        HResult r = SvcPgSchema::migrate(*conn, "index", migrations(), error);
        if (r.failed())
            return r;
    }
    out.reset(new SvcPgLandmarkIndex(std::move(pool)));
    return hr::Ok;
}

namespace {

// Takes a track's postings, key counts and totals out; inside a transaction.
// hr::NothingFound when the track is not indexed.
HResult eraseTrack(SvcPgConnection& conn, uint32_t trackId) {
    SvcPgParams id;
    id.add(int64_t{trackId});
    SvcPgResult old = conn.run(
        "index_track_delete",
        "DELETE FROM index_tracks WHERE track_id = $1 RETURNING landmarks, frames, landmark_count, "
        "entries",
        id);
    if (!old.ok())
        return hr::Fail;
    if (old.rows() == 0)
        return hr::NothingFound;
    SvcLandmarks landmarks;
    if (!SvcLandmarkCodec::decode(old.bytes(0, 0), landmarks))
        return hr::InvalidData;
    std::vector<uint32_t> keys = keysOf(landmarks, nullptr);
    SvcPgParams p;
    p.addArray(keys).add(int64_t{trackId});
    if (!conn.run("index_postings_delete",
                  "DELETE FROM postings WHERE key = ANY($1::integer[]) AND track_id = $2", p)
             .ok())
        return hr::Fail;
    SvcPgParams counts;
    counts.addArray(keys);
    if (!conn.run("index_counts_less",
                  "UPDATE key_counts k SET entries = k.entries - d.n FROM (SELECT key, COUNT(*) "
                  "AS n FROM unnest($1::integer[]) AS u(key) GROUP BY key) d WHERE k.key = d.key",
                  counts)
             .ok())
        return hr::Fail;
    SvcPgParams totals;
    totals.add(old.integer(0, 3)).add(old.integer(0, 2)).add(old.integer(0, 1));
    if (!conn.run("index_totals_less",
                  "UPDATE index_totals SET entries = entries - $1, tracks = tracks - 1, "
                  "landmarks = landmarks - $2, frames = frames - $3",
                  totals)
             .ok())
        return hr::Fail;
    return hr::Ok;
}

} // namespace

HResult SvcPgLandmarkIndex::add(uint32_t trackId, const SvcLandmarks& given) {
    if (given.empty())
        return hr::InvalidArg;
    const SvcLandmarks landmarks = sortedByTime(given) ? given : sortedCopy(given);
    std::vector<uint32_t> times;
    const std::vector<uint32_t> keys = keysOf(landmarks, &times);
    const uint32_t frames = landmarks.back().time + 1;
    SvcPgPool::Lease conn = m_pool->acquire();
    if (!conn)
        return hr::Fail;
    SvcPgTransaction tx(*conn);
    if (!tx.open())
        return hr::Fail;
    const HResult erased = eraseTrack(*conn, trackId);
    if (erased.failed())
        return erased;
    SvcPgParams track;
    track.add(int64_t{trackId}).add(int64_t{frames}).add(static_cast<int64_t>(landmarks.size()));
    track.add(static_cast<int64_t>(keys.size())).addBytes(SvcLandmarkCodec::encode(landmarks));
    SvcPgParams postings;
    postings.addArray(keys).add(int64_t{trackId}).addArray(times).add(int64_t{frames});
    SvcPgParams counts;
    counts.addArray(keys);
    SvcPgParams totals;
    totals.add(static_cast<int64_t>(keys.size())).add(static_cast<int64_t>(landmarks.size()));
    totals.add(int64_t{frames});
    // Key counts are taken in key order, so that two nodes adding at once
    // lock them in the same order and never deadlock.
    if (!conn->run("index_track_insert",
                   "INSERT INTO index_tracks(track_id, frames, landmark_count, entries, landmarks) "
                   "VALUES($1, $2, $3, $4, $5)",
                   track)
             .ok() ||
        !conn->run("index_postings_insert",
                   "INSERT INTO postings(key, track_id, anchor_time, frames) "
                   "SELECT u.key, $2, u.t, $4 FROM unnest($1::integer[], $3::integer[]) AS u(key, t)",
                   postings)
             .ok() ||
        !conn->run("index_counts_more",
                   "INSERT INTO key_counts(key, entries) SELECT key, COUNT(*) FROM "
                   "unnest($1::integer[]) AS u(key) GROUP BY key ORDER BY key "
                   "ON CONFLICT(key) DO UPDATE SET entries = key_counts.entries + EXCLUDED.entries",
                   counts)
             .ok() ||
        !conn->run("index_totals_more",
                   "UPDATE index_totals SET entries = entries + $1, tracks = tracks + 1, "
                   "landmarks = landmarks + $2, frames = frames + $3",
                   totals)
             .ok() ||
        !tx.commit())
        return hr::Fail;
    m_cache->forget(trackId);
    return hr::Ok;
}

HResult SvcPgLandmarkIndex::remove(uint32_t trackId) {
    SvcPgPool::Lease conn = m_pool->acquire();
    if (!conn)
        return hr::Fail;
    SvcPgTransaction tx(*conn);
    if (!tx.open())
        return hr::Fail;
    const HResult erased = eraseTrack(*conn, trackId);
    if (erased.failed() || erased == hr::NothingFound)
        return erased;
    if (!tx.commit())
        return hr::Fail;
    m_cache->forget(trackId);
    return hr::Ok;
}

bool SvcPgLandmarkIndex::contains(uint32_t trackId) {
    SvcPgPool::Lease conn = m_pool->acquire();
    if (!conn)
        return false;
    SvcPgParams p;
    p.add(int64_t{trackId});
    return conn->run("index_contains", "SELECT 1 FROM index_tracks WHERE track_id = $1", p)
               .rows() == 1;
}

HResult SvcPgLandmarkIndex::query(const SvcLandmarks& given, SvcMatchResult& out,
                                  SvcPgQueryCost* cost) {
    out = SvcMatchResult{};
    SvcPgQueryCost local;
    SvcPgQueryCost& spent = cost ? *cost : local;
    spent = SvcPgQueryCost{};
    const SvcLandmarks landmarks = sortedByTime(given) ? given : sortedCopy(given);
    SvcPgPool::Lease conn = m_pool->acquire();
    if (!conn)
        return hr::Fail;
    SvcPgResult totals = conn->run("index_entries", "SELECT entries FROM index_totals");
    ++spent.statements;
    if (!totals.ok() || totals.rows() != 1)
        return hr::Fail;
    QuerySource source(*conn, *m_cache, static_cast<uint64_t>(totals.integer(0, 0)), spent);
    SvcMatchResult result = SvcMatcher::match(source, landmarks, m_threshold);
    if (source.failed())
        return hr::Fail;
    out = std::move(result);
    return hr::Ok;
}

HResult SvcPgLandmarkIndex::stats(SvcIndexStats& out) {
    out = SvcIndexStats{};
    SvcPgPool::Lease conn = m_pool->acquire();
    if (!conn)
        return hr::Fail;
    SvcPgResult r = conn->run(
        "index_stats",
        "SELECT t.tracks, t.landmarks, t.entries, t.frames, "
        "(SELECT COALESCE(SUM(pg_total_relation_size(c.oid)), 0) FROM pg_class c WHERE "
        "c.relkind = 'r' AND (c.relname LIKE 'postings%' OR c.relname LIKE 'key_counts%' OR "
        "c.relname = 'index_tracks')) FROM index_totals t");
    if (!r.ok() || r.rows() != 1)
        return hr::Fail;
    out.tracks = static_cast<size_t>(r.integer(0, 0));
    out.landmarks = static_cast<size_t>(r.integer(0, 1));
    out.hashes = static_cast<size_t>(r.integer(0, 2));
    out.audioSeconds = static_cast<double>(r.integer(0, 3)) / SvcLandmarkUnits::kFramesPerSecond;
    out.fileBytes = static_cast<uint64_t>(r.integer(0, 4));
    return hr::Ok;
}
