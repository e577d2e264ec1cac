// The catalogue and the landmark index that the commands work on, in either
// place: a folder on this machine (the SQLite catalogue and the local index
// side by side), or a PostgreSQL database that several nodes share (both
// in the database, reached through one pool of connections).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/HResult.h"
#include "service/catalogue/SvcCatalogue.h"
#include "service/index/SvcLandmark.h"
#include "service/index/SvcTrackIndex.h"

class SvcPgLandmarkIndex;
class SvcPgPool;
class SvcSharedResults;

class SvcStore {
public:
    ~SvcStore();

    // Needed: the index checked whole; ForQuery: its tables and structure
    // checked, its bulk trusted (a one-shot query reads little of it).
    enum class Index { Needed, ForQuery, NotNeeded };

    // Opens `location`: a postgresql:// (or postgres://) address, else a
    // folder. `connections` sizes the database pool. `error` never holds the
    // address, which may carry a password.
    //
    // A folder's index must belong to its catalogue (identity and
    // generation): a missing index is made only for an empty catalogue; a
    // missing or empty one beside a catalogue that has tracks, one of another
    // catalogue or generation, and a damaged one are refused (hr::InvalidData)
    // with an error that names the way out, `reindex`. With Index::NotNeeded
    // the index is not opened (listing the catalogue).
    //
    // SvcAccess::ReadOnly opens a folder that cannot be written for reading
    // (see SvcSqliteCatalogue::open); the index is only ever read there, and
    // a missing one is not made.
    [[nodiscard]] static HResult open(const std::string& location, size_t connections,
                                      std::unique_ptr<SvcStore>& out, std::string& error,
                                      Index index = Index::Needed,
                                      SvcAccess access = SvcAccess::ReadWrite);
    // A folder's catalogue with a new, empty index of the next generation in
    // place of whatever index was there: the start of `reindex`. hr::NotImplemented
    // for a database, whose index lives with its catalogue.
    [[nodiscard]] static HResult openForReindex(const std::string& location,
                                                std::unique_ptr<SvcStore>& out,
                                                std::string& error);
    // Ends a reindex: the catalogue now expects the new index.
    [[nodiscard]] HResult finishReindex();
    // What catalogue and index disagree on, for an operator: tracks an
    // interrupted add left out of the index, tracks only the index holds.
    // Empty when they agree (and always for a database).
    std::string disagreement();

    bool isShared() const { return m_pgIndex != nullptr; }
    SvcCatalogue& catalogue() { return *m_catalogue; }
    // Recognition results the nodes share; null for a folder.
    SvcSharedResults* sharedResults() { return m_results.get(); }

    [[nodiscard]] HResult addLandmarks(uint32_t trackId, const SvcLandmarks& landmarks);
    // Many tracks as one change of the index.
    [[nodiscard]] HResult
    addManyLandmarks(const std::vector<std::pair<uint32_t, SvcLandmarks>>& tracks);
    [[nodiscard]] HResult removeLandmarks(uint32_t trackId);
    bool indexed(uint32_t trackId);
    // hr::Fail when the index cannot be read (the database is away).
    [[nodiscard]] HResult match(const SvcLandmarks& landmarks, SvcMatchResult& out);
    [[nodiscard]] HResult indexStats(SvcIndexStats& out);

    // A folder's index takes in what the command line added or removed by
    // itself, now and then as it is queried; reload takes it in at once. A
    // database needs none (every query reads it).
    [[nodiscard]] HResult reload(std::string& error);

private:
    SvcStore() = default;

    std::string m_folder;
    std::unique_ptr<SvcCatalogue> m_catalogue;
    std::unique_ptr<SvcTrackIndex> m_localIndex;
    SvcIndexBinding m_binding;
    std::unique_ptr<SvcPgLandmarkIndex> m_pgIndex;
    std::unique_ptr<SvcSharedResults> m_results;
};
