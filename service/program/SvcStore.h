// The catalogue and the landmark index that the commands work on, in either
// place: a folder on this machine (the SQLite catalogue and the local index
// side by side), or a PostgreSQL database that several nodes share (both
// in the database, reached through one pool of connections).
#pragma once

#include <atomic>
#include <memory>
#include <string>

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

    // Opens `location`: a postgresql:// (or postgres://) address, else a
    // folder. `connections` sizes the database pool. `error` never holds the
    // address, which may carry a password.
    [[nodiscard]] static HResult open(const std::string& location, size_t connections,
                                      std::unique_ptr<SvcStore>& out, std::string& error);

    bool isShared() const { return m_pgIndex != nullptr; }
    SvcCatalogue& catalogue() { return *m_catalogue; }
    // Recognition results the nodes share; null for a folder.
    SvcSharedResults* sharedResults() { return m_results.get(); }

    [[nodiscard]] HResult addLandmarks(uint32_t trackId, const SvcLandmarks& landmarks);
    [[nodiscard]] HResult removeLandmarks(uint32_t trackId);
    bool indexed(uint32_t trackId);
    // hr::Fail when the index cannot be read (the database is away).
    [[nodiscard]] HResult match(const SvcLandmarks& landmarks, SvcMatchResult& out);
    [[nodiscard]] HResult indexStats(SvcIndexStats& out);

    // A folder's index is read once into memory: reload takes in what the
    // command line added or removed since. A database needs none (every
    // query reads it). Queries running meanwhile finish on the index they
    // started with.
    [[nodiscard]] HResult reload(std::string& error);

private:
    SvcStore() = default;

    std::string m_folder;
    std::unique_ptr<SvcCatalogue> m_catalogue;
    std::atomic<std::shared_ptr<SvcTrackIndex>> m_localIndex;
    std::unique_ptr<SvcPgLandmarkIndex> m_pgIndex;
    std::unique_ptr<SvcSharedResults> m_results;
};
