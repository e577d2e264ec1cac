#include "service/index/SvcPgLandmarkIndex.h"

#include <algorithm>
#include <list>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "service/index/SvcLandmarkCodec.h"
#include "service/index/SvcLandmarkKeys.h"
#include "service/index/SvcMatcher.h"
#include "service/index/SvcPostingSource.h"
#include "service/pg/SvcPgPool.h"
#include "service/pg/SvcPgSchema.h"

namespace {

// The statements of the first version: fixed text, the partitions spelled out.
std::vector<std::string> firstVersion() {
    // The order counts: a partitioned parent must exist before its partitions. index_totals holds
    // a single row (the CHECK allows no id but 1), inserted here because later code only updates
    // it.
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
    // Each remainder from 0 to kPartitions - 1 needs its own partition, or an insert whose key
    // hashes to a missing one fails. The modulus is written into the tables when they are made, so
    // a changed kPartitions does not reshape a database that already has them.
    for (int p = 0; p < SvcPgLandmarkIndex::kPartitions; ++p) {
        const std::string n = std::to_string(p);
        const std::string bounds = " FOR VALUES WITH (MODULUS " +
                                   std::to_string(SvcPgLandmarkIndex::kPartitions) +
                                   ", REMAINDER " + n + ")";
        s.push_back("CREATE TABLE postings_" + n + " PARTITION OF postings" + bounds);
        s.push_back("CREATE TABLE key_counts_" + n + " PARTITION OF key_counts" + bounds);
    }
    // The INCLUDE columns are the ones a query reads, so a lookup by key can be answered from the
    // index alone. Made on the parent, the index is made on each partition too.
    s.push_back("CREATE INDEX postings_by_key ON postings(key) INCLUDE (track_id, anchor_time, "
                "frames)");
    s.push_back("ALTER TABLE key_counts ADD PRIMARY KEY (key)");
    return s;
}

// The second version: keys of an anchor and two targets (SvcLandmarkKeys)
// in a bigint, in place of the pair keys. The postings of the pair keys go;
// each track's landmarks stay, and open() makes their postings anew
// (index_tracks.keyed says which are done). The key counts go too: a query
// reads at most one entry past a key's limit, which tells it the same.
std::vector<std::string> secondVersion() {
    // Dropping the parent drops its partitions and indexes, which frees their names for the new
    // tables below. The entry counts go to 0 along with the postings, so keyTracks() can add each
    // track's new count from nothing, and erasing a track not yet keyed takes away 0. The totals
    // of tracks, landmarks and frames stay, since the tracks do.
    std::vector<std::string> s = {
        "DROP TABLE key_counts",
        "DROP TABLE postings",
        "CREATE TABLE postings(key bigint NOT NULL, track_id integer NOT NULL, "
        "anchor_time integer NOT NULL, frames integer NOT NULL) PARTITION BY HASH (key)",
        "ALTER TABLE index_tracks ADD COLUMN keyed boolean NOT NULL DEFAULT false",
        "UPDATE index_tracks SET entries = 0",
        "UPDATE index_totals SET entries = 0",
    };
    for (int p = 0; p < SvcPgLandmarkIndex::kPartitions; ++p) {
        const std::string n = std::to_string(p);
        s.push_back("CREATE TABLE postings_" + n +
                    " PARTITION OF postings FOR VALUES WITH (MODULUS " +
                    std::to_string(SvcPgLandmarkIndex::kPartitions) + ", REMAINDER " + n + ")");
    }
    s.push_back("CREATE INDEX postings_by_key ON postings(key) INCLUDE (track_id, anchor_time, "
                "frames)");
    return s;
}

// The third version: an anchor's keys taken in the order of their span
// (SvcLandmarkKeys), so that crowded anchors have other keys than before.
// The postings go, and open() makes them anew from the landmarks.
std::vector<std::string> thirdVersion() {
    return {
        "TRUNCATE postings",
        "UPDATE index_tracks SET keyed = false, entries = 0",
        "UPDATE index_totals SET entries = 0",
    };
}

const std::vector<SvcPgSchema::Migration>& migrations() {
    static const std::vector<std::vector<std::string>> versions = {firstVersion(), secondVersion(),
                                                                   thirdVersion()};
    static const std::vector<SvcPgSchema::Migration> all = [] {
        std::vector<SvcPgSchema::Migration> steps(versions.size());
        for (size_t v = 0; v < versions.size(); ++v)
            for (const std::string& statement : versions[v])
                steps[v].push_back(statement.c_str());
        return steps;
    }();
    return all;
}

// What verification needs of a track, built from its landmarks as every
// store builds it.
struct TrackData {
    uint32_t frames = 0;
    std::vector<uint64_t> points;
    std::vector<uint32_t> binCounts;

    // An estimate for the cache's budget. It must give the same figure when a track is put and
    // when it is forgotten, or m_bytes would drift; the data is const once shared, so it does.
    size_t bytes() const { return points.size() * 8 + binCounts.size() * 4 + 64; }
};

std::shared_ptr<const TrackData> trackData(const SvcLandmarks& landmarks) {
    auto data = std::make_shared<TrackData>();
    // Needs landmarks sorted by time, as the last one sets the length: a last time of 99 gives 100
    // frames. This is the same rule as in add(), and landmarks() compares the two lengths.
    data->frames = landmarks.empty() ? 1 : landmarks.back().time + 1;
    data->points.reserve(landmarks.size());
    // Time sits above the frequency bits, so sorting the plain numbers sorts by time and then by
    // frequency. Time 3 with frequency 7 becomes 3 x 2^kPointFrequencyBits + 7.
    for (const SvcLandmark& landmark : landmarks)
        data->points.push_back(uint64_t{landmark.time} << SvcPostingSource::kPointFrequencyBits |
                               landmark.frequency);
    std::sort(data->points.begin(), data->points.end());
    data->binCounts.assign(SvcPostingSource::kBins, 0);
    // A frequency whose bin lies past the end is counted in the last bin, which keeps the index
    // inside the array.
    for (const SvcLandmark& landmark : landmarks)
        ++data->binCounts[std::min(SvcLandmarkKeys::binOf(landmark.frequency),
                                   SvcPostingSource::kBins - 1)];
    return data;
}

// Keys and times run in parallel: entry i of each comes from the same hash. A caller that needs
// only the keys, as eraseTrack() does, passes null for times.
std::vector<uint64_t> keysOf(const SvcLandmarks& landmarks, std::vector<uint32_t>* times) {
    std::vector<SvcLandmarkHash> hashes;
    SvcLandmarkKeys::build(landmarks, hashes);
    std::vector<uint64_t> keys;
    keys.reserve(hashes.size());
    for (const SvcLandmarkHash& hash : hashes) {
        keys.push_back(hash.key);
        if (times)
            times->push_back(hash.anchorTime);
    }
    return keys;
}

// Must use the same order as sortedCopy(), by time and then by frequency, which is the order
// match() asks for. Callers test first so that landmarks already in order skip the sort.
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

// The partition of `postings` that PostgreSQL's hash partitioning puts a
// key in: its hash of a bigint with the partitioning seed (the 64-bit form
// of the lookup3 hash of the key folded to 32 bits), combined as for a
// one-column partition key, modulo the partitions. open() checks it against
// the server before a query relies on it.
uint32_t rotl(uint32_t x, int k) {
    return x << k | x >> (32 - k);
}

int partitionOf(uint64_t key) {
    const int64_t value = static_cast<int64_t>(key);
    const uint32_t high = static_cast<uint32_t>(value >> 32);
    const uint32_t folded = static_cast<uint32_t>(value) ^ (value >= 0 ? high : ~high);
    constexpr uint64_t kSeed = 0x7A5B22367996DCFDull;
    uint32_t a = 0x9e3779b9u + 4 + 3923095, b = a, c = a;
    a += static_cast<uint32_t>(kSeed >> 32);
    b += static_cast<uint32_t>(kSeed);
    // mix(a, b, c)
    a -= c, a ^= rotl(c, 4), c += b;
    b -= a, b ^= rotl(a, 6), a += c;
    c -= b, c ^= rotl(b, 8), b += a;
    a -= c, a ^= rotl(c, 16), c += b;
    b -= a, b ^= rotl(a, 19), a += c;
    c -= b, c ^= rotl(b, 4), b += a;
    a += folded;
    // final(a, b, c)
    c ^= b, c -= rotl(b, 14);
    a ^= c, a -= rotl(c, 11);
    b ^= a, b -= rotl(a, 25);
    c ^= b, c -= rotl(b, 16);
    a ^= c, a -= rotl(c, 4);
    b ^= a, b -= rotl(a, 14);
    c ^= b, c -= rotl(b, 24);
    const uint64_t hash = uint64_t{b} << 32 | c;
    const uint64_t combined = hash + 0x49a0f4dd15e5a8e3ull;
    return static_cast<int>(combined % SvcPgLandmarkIndex::kPartitions);
}

// Whether the server puts keys in the partitions partitionOf() says, for
// keys spread over the whole key range.
bool partitionsAsComputed(SvcPgConnection& conn) {
    std::vector<uint64_t> keys;
    std::vector<uint32_t> partitions;
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 256; ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        const uint64_t key = i == 0   ? 0
                             : i == 1 ? (uint64_t{1} << SvcLandmarkKeys::kKeyBits) - 1
                                      : x >> (64 - SvcLandmarkKeys::kKeyBits);
        keys.push_back(key);
        partitions.push_back(static_cast<uint32_t>(partitionOf(key)));
    }
    SvcPgParams p;
    p.addInt8Array(keys).addInt4Array(partitions).add(int64_t{SvcPgLandmarkIndex::kPartitions});
    SvcPgResult r = conn.run(
        "index_partitions_check",
        "SELECT bool_and(satisfies_hash_partition('postings'::regclass, $3::integer, u.p, u.key)) "
        "FROM unnest($1::bigint[], $2::integer[]) AS u(key, p)",
        p);
    return r.ok() && r.rows() == 1 && r.text(0, 0) == "t";
}

// How many connections a search's postings are read over at most, and the
// keys that make another worth its round trip.
constexpr int kMaxConnections = 4;
constexpr size_t kKeysPerConnection = 4096;

// The statement that reads the postings of the partitions p with
// p % connections == group, each partition's keys looked up one by one in
// its own table's index (no partition pruning per key): three arrays per
// partition, its keys in rising order, their limits and request numbers.
struct GroupStatement {
    std::string name;
    std::string sql;
    std::vector<int> partitions;
};

const GroupStatement& groupStatement(int connections, int group) {
    static const std::vector<std::vector<GroupStatement>> all = [] {
        std::vector<std::vector<GroupStatement>> out(kMaxConnections + 1);
        for (int k = 1; k <= kMaxConnections; ++k)
            for (int g = 0; g < k; ++g) {
                GroupStatement s;
                s.name = "index_postings_" + std::to_string(k) + "_" + std::to_string(g);
                int param = 1;
                for (int p = g; p < SvcPgLandmarkIndex::kPartitions; p += k) {
                    if (!s.partitions.empty())
                        s.sql += " UNION ALL ";
                    const std::string n = std::to_string(param);
                    s.sql += "SELECT r.i, p.track_id, p.anchor_time, p.frames FROM unnest($" + n +
                             "::bigint[], $" + std::to_string(param + 1) + "::bigint[], $" +
                             std::to_string(param + 2) +
                             "::integer[]) AS r(key, lim, i) CROSS JOIN LATERAL (SELECT "
                             "track_id, anchor_time, frames FROM postings_" +
                             std::to_string(p) + " WHERE key = r.key LIMIT r.lim + 1) p";
                    param += 3;
                    s.partitions.push_back(p);
                }
                out[k].push_back(std::move(s));
            }
        return out;
    }();
    return all[connections][group];
}

} // namespace

// Landmarks of recently checked tracks, least recently used out first.
class SvcPgLandmarkIndex::TrackCache {
public:
    // A hit moves the track to the front of the order. splice() relinks the list node without
    // copying it, so the iterator kept in the map stays valid.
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
        // An older entry goes first, so that its bytes are not counted twice and its list node is
        // not left behind.
        forgetLocked(id);
        m_bytes += data->bytes();
        m_order.push_front(id);
        m_map[id] = {std::move(data), m_order.begin()};
        // Evicts from the back until the budget holds. Data larger than the whole budget ends up
        // evicting itself as well; the caller still has its own shared pointer.
        while (m_bytes > kCacheBytes && !m_order.empty())
            forgetLocked(m_order.back());
    }
    void forget(uint32_t id) {
        std::lock_guard lock(m_mutex);
        forgetLocked(id);
    }

private:
    // The caller holds m_mutex. The id is taken by value because put() passes m_order.back(), an
    // element that this method destroys.
    void forgetLocked(uint32_t id) {
        auto it = m_map.find(id);
        if (it == m_map.end())
            return;
        m_bytes -= it->second.first->bytes();
        m_order.erase(it->second.second);
        m_map.erase(it);
    }

    std::mutex m_mutex;
    // Most recently used first. Each id here has exactly one entry in m_map, which holds the
    // iterator back to it.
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
    QuerySource(SvcPgConnection& conn, SvcPgPool& pool, bool routed,
                SvcPgLandmarkIndex::TrackCache& cache, uint64_t entries, SvcPgQueryCost& cost)
        : m_conn(conn), m_pool(pool), m_routed(routed), m_cache(cache), m_entries(entries),
          m_cost(cost) {}

    bool failed() const { return m_failed; }

    uint64_t entryCount() const override { return m_entries; }

    void postings(std::span<const SvcKeyRequest> requests, SvcPostings& out) const override {
        out.clear();
        out.counts.assign(requests.size(), 0);
        out.start.assign(requests.size() + 1, 0);
        if (m_failed || requests.empty())
            return;
        std::vector<SvcPgResult> results;
        if (m_routed)
            readByPartition(requests, results);
        else
            results.push_back(readInOne(requests));
        m_cost.keys += requests.size();
        std::vector<std::vector<uint32_t>> delivered(requests.size());
        for (const SvcPgResult& r : results) {
            if (!r.ok()) {
                m_failed = true;
                return;
            }
            for (int row = 0; row < r.rows(); ++row) {
                const int64_t i = r.binaryInteger(row, 0) - 1;
                if (i < 0 || i >= static_cast<int64_t>(requests.size()))
                    continue;
                const size_t request = static_cast<size_t>(i);
                ++out.counts[request];
                ++m_cost.postingRows;
                const uint32_t base = baseOf(static_cast<uint32_t>(r.binaryInteger(row, 1)),
                                             static_cast<uint32_t>(r.binaryInteger(row, 3)));
                if (base == 0)
                    continue; // this query's timeline is full
                delivered[request].push_back(base + static_cast<uint32_t>(r.binaryInteger(row, 2)));
            }
        }
        for (size_t i = 0; i < requests.size(); ++i) {
            out.start[i] = static_cast<uint32_t>(out.positions.size());
            if (out.counts[i] <= requests[i].maxEntries)
                out.positions.insert(out.positions.end(), delivered[i].begin(), delivered[i].end());
        }
        out.start[requests.size()] = static_cast<uint32_t>(out.positions.size());
    }

    // Every key in one statement on the partitioned table, for a server
    // whose partitions partitionOf() does not name: each key looked up on
    // its own (LATERAL), so that only its partition's index is read, in key
    // order, so that the reads move through each index in one direction.
    // Left to itself the planner would sort and merge whole tables.
    SvcPgResult readInOne(std::span<const SvcKeyRequest> requests) const {
        std::vector<uint64_t> keys, limits;
        keys.reserve(requests.size());
        limits.reserve(requests.size());
        for (const SvcKeyRequest& r : requests) {
            keys.push_back(r.key);
            limits.push_back(r.maxEntries);
        }
        SvcPgParams p;
        p.addInt8Array(keys).addInt8Array(limits);
        ++m_cost.statements;
        return m_conn.runBinary(
            "index_postings_limited",
            "SELECT r.i::integer, p.track_id, p.anchor_time, p.frames "
            "FROM (SELECT * FROM unnest($1::bigint[], $2::bigint[]) WITH ORDINALITY "
            "AS u(key, lim, i) ORDER BY key) r "
            "CROSS JOIN LATERAL (SELECT track_id, anchor_time, frames FROM postings "
            "WHERE key = r.key LIMIT r.lim + 1) p",
            p);
    }

    // The keys sorted into their partitions, each partition's looked up in
    // its own table in rising order; the partitions shared out over this
    // query's connection and up to kMaxConnections - 1 spare ones of the
    // pool, whose statements run at once.
    void readByPartition(std::span<const SvcKeyRequest> requests,
                         std::vector<SvcPgResult>& results) const {
        struct Wanted {
            uint64_t key;
            uint64_t limit;
            uint32_t request; // from 1
        };
        std::vector<std::vector<Wanted>> byPartition(SvcPgLandmarkIndex::kPartitions);
        for (size_t i = 0; i < requests.size(); ++i)
            byPartition[partitionOf(requests[i].key)].push_back(
                {requests[i].key, requests[i].maxEntries, static_cast<uint32_t>(i + 1)});
        for (std::vector<Wanted>& keys : byPartition)
            std::sort(keys.begin(), keys.end(),
                      [](const Wanted& a, const Wanted& b) { return a.key < b.key; });
        std::vector<SvcPgPool::Lease> spares;
        while (static_cast<int>(spares.size()) + 1 < kMaxConnections &&
               requests.size() > (spares.size() + 1) * kKeysPerConnection) {
            SvcPgPool::Lease spare = m_pool.acquireSpare();
            if (!spare)
                break;
            spares.push_back(std::move(spare));
        }
        const int connections = static_cast<int>(spares.size()) + 1;
        auto connection = [&](int group) -> SvcPgConnection& {
            return group == 0 ? m_conn : *spares[static_cast<size_t>(group - 1)];
        };
        for (int group = 0; group < connections; ++group) {
            const GroupStatement& statement = groupStatement(connections, group);
            SvcPgParams p;
            std::vector<uint64_t> keys, limits;
            std::vector<uint32_t> numbers;
            for (const int partition : statement.partitions) {
                keys.clear(), limits.clear(), numbers.clear();
                for (const Wanted& w : byPartition[partition]) {
                    keys.push_back(w.key);
                    limits.push_back(w.limit);
                    numbers.push_back(w.request);
                }
                p.addInt8Array(keys).addInt8Array(limits).addInt4Array(numbers);
            }
            connection(group).start(statement.name.c_str(), statement.sql.c_str(), p);
            ++m_cost.statements;
        }
        for (int group = 0; group < connections; ++group)
            results.push_back(connection(group).finish());
    }

    // A track owns the positions from kTrackGapFrames before its base up to its last frame. The
    // gap is there because a query may start before the track does, which puts its start below the
    // base.
    bool trackAt(int64_t position, SvcTrackView& out) const override {
        // Finds the first track whose range begins after the position; the one before it is the
        // only track that can own the position. This binary search relies on m_placed rising by
        // base.
        const auto after = std::upper_bound(m_placed.begin(), m_placed.end(), position,
                                            [](int64_t p, const Placed& placed) {
                                                return p < int64_t{placed.base} - kTrackGapFrames;
                                            });
        if (after == m_placed.begin())
            return false;
        const Placed& placed = *(after - 1);
        if (position >= int64_t{placed.base} + placed.frames)
            return false;
        out = SvcTrackView{};
        out.id = placed.id;
        out.base = placed.base;
        out.frames = placed.frames;
        return true;
    }

    // Fills in the points and bin counts of each view, looking first in what this query holds,
    // then in the shared cache, then in the database. A view whose track is gone, cannot be
    // decoded or has changed length is left as it came, and the call reports nothing.
    void landmarks(std::span<SvcTrackView* const> views) const override {
        // The tracks neither this query nor the cache holds, in one statement.
        std::vector<uint32_t> wanted;
        for (const SvcTrackView* view : views) {
            if (m_held.count(view->id))
                continue;
            if (std::shared_ptr<const TrackData> data = m_cache.find(view->id))
                m_held.emplace(view->id, std::move(data));
            else if (std::find(wanted.begin(), wanted.end(), view->id) == wanted.end())
                wanted.push_back(view->id);
        }
        if (!wanted.empty() && !m_failed) {
            SvcPgParams p;
            p.addArray(wanted);
            SvcPgResult r = m_conn.runBinary(
                "index_tracks_landmarks",
                "SELECT track_id, landmarks FROM index_tracks WHERE track_id = ANY($1::integer[])",
                p);
            ++m_cost.statements;
            if (!r.ok())
                m_failed = true;
            for (int row = 0; row < r.rows(); ++row) {
                const uint32_t id = static_cast<uint32_t>(r.binaryInteger(row, 0));
                SvcLandmarks landmarks;
                const std::string_view bytes = r.view(row, 1);
                // Skipped, not treated as a failure of the query: one unreadable track should not
                // cost the answer for the others.
                if (!SvcLandmarkCodec::decode(std::string(bytes), landmarks) || landmarks.empty())
                    continue;
                ++m_cost.tracksFetched;
                std::shared_ptr<const TrackData> data = trackData(landmarks);
                // The cache may evict this at once or later, on behalf of another query, so m_held
                // takes its own reference below.
                m_cache.put(id, data);
                // Views handed out stay valid while this query runs.
                m_held.emplace(id, std::move(data));
            }
        }
        for (SvcTrackView* view : views) {
            const auto held = m_held.find(view->id);
            if (held == m_held.end())
                continue;
            // The track as the postings placed it: a track replaced since
            // has another length, and its postings are not these.
            if (held->second->frames != view->frames)
                continue;
            view->points = held->second->points;
            view->binCounts = held->second->binCounts;
        }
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
        // Summed in 64 bits, so the test itself cannot wrap. m_next does not move on a refusal, so
        // a shorter track may still fit afterwards.
        if (m_next + frames + kTrackGapFrames > UINT32_MAX)
            return 0;
        const uint32_t base = static_cast<uint32_t>(m_next);
        // Leaves one gap between tracks, so their ranges touch but do not overlap. With a gap of
        // G, a first track of 100 frames has base G and owns 0 to G + 99; the next has base 2G +
        // 100 and owns positions from G + 100.
        m_next += uint64_t{frames} + kTrackGapFrames;
        m_bases.emplace(id, base);
        m_placed.push_back({base, frames, id});
        return base;
    }

    SvcPgConnection& m_conn;
    SvcPgPool& m_pool;
    const bool m_routed; // partitionOf() holds for this server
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

namespace {

// Takes a track's postings, key counts and totals out; inside a transaction.
// hr::NothingFound when the track is not indexed.
HResult eraseTrack(SvcPgConnection& conn, uint32_t trackId) {
    // The deleted row hands back all that is needed to undo the track: its landmarks, to work out
    // its keys, and its share of the totals.
    SvcPgParams id;
    id.add(int64_t{trackId});
    SvcPgResult old = conn.run(
        "index_track_delete",
        "DELETE FROM index_tracks WHERE track_id = $1 RETURNING landmarks, frames, landmark_count, "
        "entries",
        id);
    if (!old.ok())
        return hr::Fail;
    // Not a failure: add() goes on from here with a track that is new.
    if (old.rows() == 0)
        return hr::NothingFound;
    SvcLandmarks landmarks;
    if (!SvcLandmarkCodec::decode(old.bytes(0, 0), landmarks))
        return hr::InvalidData;
    // There is no index on track_id, so the postings are found through their keys, built again
    // from the stored landmarks. This finds them all only while SvcLandmarkKeys::build gives the
    // same keys as when they were written; a change to it needs the postings made anew.
    const std::vector<uint64_t> keys = keysOf(landmarks, nullptr);
    SvcPgParams p;
    p.addArray(keys).add(int64_t{trackId});
    if (!conn.run("index_postings_delete",
                  "DELETE FROM postings WHERE key = ANY($1::bigint[]) AND track_id = $2", p)
             .ok())
        return hr::Fail;
    SvcPgParams totals;
    // The order follows the statement below, not the columns returned: entries (3), landmark count
    // (2), frames (1).
    totals.add(old.integer(0, 3)).add(old.integer(0, 2)).add(old.integer(0, 1));
    if (!conn.run("index_totals_less",
                  "UPDATE index_totals SET entries = entries - $1, tracks = tracks - 1, "
                  "landmarks = landmarks - $2, frames = frames - $3",
                  totals)
             .ok())
        return hr::Fail;
    return hr::Ok;
}

// Writes a track's postings and adds them to the totals; inside a
// transaction. `landmarks` counts toward the totals' landmarks and tracks
// unless it is 0 (a track whose postings are made anew).
HResult insertPostings(SvcPgConnection& conn, uint32_t trackId, const std::vector<uint64_t>& keys,
                       const std::vector<uint32_t>& times, uint32_t frames, size_t landmarks) {
    // unnest() pairs keys with times by place and fills a shorter array with nulls, which the NOT
    // NULL columns refuse, so both must have the same length.
    SvcPgParams postings;
    postings.addArray(keys).add(int64_t{trackId}).addArray(times).add(int64_t{frames});
    SvcPgParams totals;
    totals.add(static_cast<int64_t>(keys.size())).add(static_cast<int64_t>(landmarks));
    // A track keyed anew is already in the totals, so with `landmarks` 0 only the entries grow:
    // the frames and the track count each add 0. The postings still carry the real length.
    totals.add(landmarks ? int64_t{frames} : int64_t{0}).add(int64_t{landmarks ? 1 : 0});
    if (!conn.run("index_postings_insert",
                  "INSERT INTO postings(key, track_id, anchor_time, frames) "
                  "SELECT u.key, $2, u.t, $4 FROM unnest($1::bigint[], $3::integer[]) AS u(key, t)",
                  postings)
             .ok() ||
        !conn.run("index_totals_more",
                  "UPDATE index_totals SET entries = entries + $1, tracks = tracks + $4, "
                  "landmarks = landmarks + $2, frames = frames + $3",
                  totals)
             .ok())
        return hr::Fail;
    return hr::Ok;
}

// A track's postings are a hundred thousand rows and more, which a loaded
// server may take longer to write than a request's statements are allowed
// (the session's limit). A transaction that writes them lifts the limit for
// itself alone; it ends with the transaction.
bool allowLongWrites(SvcPgConnection& conn) {
    return conn.run("index_long_writes", "SELECT set_config('statement_timeout', '600000', true)")
        .ok();
}

// Gives the tracks whose postings a migration took away their postings
// anew, from their landmarks: a batch of tracks per transaction. Nodes that
// start at once share the work (each takes rows the others have not
// locked); a node may start serving while another finishes it.
HResult keyTracks(SvcPgConnection& conn, std::string& error) {
    for (;;) {
        SvcPgTransaction tx(conn);
        if (!tx.open() || !allowLongWrites(conn)) {
            error = conn.lastError();
            return hr::Fail;
        }
        SvcPgResult r = conn.runBinary(
            "index_unkeyed", "SELECT track_id, frames, landmarks FROM index_tracks WHERE NOT keyed "
                             "ORDER BY track_id LIMIT 64 FOR UPDATE SKIP LOCKED");
        if (!r.ok()) {
            error = r.message();
            return hr::Fail;
        }
        if (r.rows() == 0)
            return tx.commit() ? HResult(hr::Ok) : HResult(hr::Fail);
        for (int row = 0; row < r.rows(); ++row) {
            const uint32_t id = static_cast<uint32_t>(r.binaryInteger(row, 0));
            SvcLandmarks landmarks;
            if (!SvcLandmarkCodec::decode(std::string(r.view(row, 2)), landmarks)) {
                error =
                    "the landmarks of track " + std::to_string(id) + " in the database are damaged";
                return hr::InvalidData;
            }
            std::vector<uint32_t> times;
            const std::vector<uint64_t> keys = keysOf(landmarks, &times);
            SvcPgParams done;
            done.add(int64_t{id}).add(static_cast<int64_t>(keys.size()));
            if (insertPostings(conn, id, keys, times,
                               static_cast<uint32_t>(r.binaryInteger(row, 1)), 0)
                    .failed() ||
                !conn.run("index_keyed",
                          "UPDATE index_tracks SET keyed = true, entries = $2 WHERE track_id = $1",
                          done)
                     .ok()) {
                error = conn.lastError();
                return hr::Fail;
            }
        }
        if (!tx.commit()) {
            error = conn.lastError();
            return hr::Fail;
        }
    }
}

} // namespace

HResult SvcPgLandmarkIndex::open(std::shared_ptr<SvcPgPool> pool,
                                 std::unique_ptr<SvcPgLandmarkIndex>& out, std::string& error) {
    bool routed = false;
    {
        SvcPgPool::Lease conn = pool->acquire();
        if (!conn) {
            error = "cannot connect to the database";
            return hr::FileNotFound;
        }
        HResult r = SvcPgSchema::migrate(*conn, "index", migrations(), error);
        if (r.failed())
            return r;
        r = keyTracks(*conn, error);
        if (r.failed())
            return r;
        routed = partitionsAsComputed(*conn);
    }
    out.reset(new SvcPgLandmarkIndex(std::move(pool)));
    out->m_routed = routed;
    return hr::Ok;
}

HResult SvcPgLandmarkIndex::add(uint32_t trackId, const SvcLandmarks& given) {
    if (given.empty())
        return hr::InvalidArg;
    const SvcLandmarks landmarks = sortedByTime(given) ? given : sortedCopy(given);
    std::vector<uint32_t> times;
    const std::vector<uint64_t> keys = keysOf(landmarks, &times);
    const uint32_t frames = landmarks.back().time + 1;
    SvcPgPool::Lease conn = m_pool->acquire();
    if (!conn)
        return hr::Fail;
    SvcPgTransaction tx(*conn);
    if (!tx.open() || !allowLongWrites(*conn))
        return hr::Fail;
    const HResult erased = eraseTrack(*conn, trackId);
    if (erased.failed())
        return erased;
    SvcPgParams track;
    track.add(int64_t{trackId}).add(int64_t{frames}).add(static_cast<int64_t>(landmarks.size()));
    track.add(static_cast<int64_t>(keys.size())).addBytes(SvcLandmarkCodec::encode(landmarks));
    if (!conn->run("index_track_insert",
                   "INSERT INTO index_tracks(track_id, frames, landmark_count, entries, landmarks, "
                   "keyed) VALUES($1, $2, $3, $4, $5, true)",
                   track)
             .ok() ||
        insertPostings(*conn, trackId, keys, times, frames, landmarks.size()).failed() ||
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
    // With nothing found there is nothing to commit, and the caller learns that the track was not
    // there.
    if (erased.failed() || erased == hr::NothingFound)
        return erased;
    if (!tx.commit())
        return hr::Fail;
    m_cache->forget(trackId);
    return hr::Ok;
}

// False also when no connection can be had, so false alone does not prove that the track is
// absent.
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
    QuerySource source(*conn, *m_pool, m_routed, *m_cache,
                       static_cast<uint64_t>(totals.integer(0, 0)), spent);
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
    // The partitioned parent has another relkind and holds no rows itself; the name pattern picks
    // up its partitions. pg_total_relation_size counts their indexes too, and for index_tracks the
    // landmarks stored out of line.
    SvcPgResult r =
        conn->run("index_stats",
                  "SELECT t.tracks, t.landmarks, t.entries, t.frames, "
                  "(SELECT COALESCE(SUM(pg_total_relation_size(c.oid)), 0) FROM pg_class c WHERE "
                  "c.relkind = 'r' AND (c.relname LIKE 'postings%' OR c.relname = 'index_tracks')) "
                  "FROM index_totals t");
    if (!r.ok() || r.rows() != 1)
        return hr::Fail;
    out.tracks = static_cast<size_t>(r.integer(0, 0));
    out.landmarks = static_cast<size_t>(r.integer(0, 1));
    out.hashes = static_cast<size_t>(r.integer(0, 2));
    out.audioSeconds = static_cast<double>(r.integer(0, 3)) / SvcLandmarkUnits::kFramesPerSecond;
    out.fileBytes = static_cast<uint64_t>(r.integer(0, 4));
    return hr::Ok;
}
