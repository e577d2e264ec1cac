#include "service/program/SvcStore.h"

#include <algorithm>
#include <filesystem>

#include "service/catalogue/SvcPgCatalogue.h"
#include "service/catalogue/SvcSqliteCatalogue.h"
#include "service/index/SvcPgLandmarkIndex.h"
#include "service/pg/SvcPgPool.h"
#include "service/server/SvcPgResults.h"

namespace {

const char* kReindexAdvice =
    "run `vellix-service reindex` to rebuild the index from the tracks' files";

} // namespace

SvcStore::~SvcStore() = default;

HResult SvcStore::open(const std::string& location, size_t connections,
                       std::unique_ptr<SvcStore>& out, std::string& error, Index index,
                       SvcAccess access) {
    std::unique_ptr<SvcStore> store(new SvcStore());
    if (SvcPgPool::isAddress(location)) {
        std::unique_ptr<SvcPgCatalogue> catalogue;
        HResult r = SvcPgCatalogue::open(location, connections, catalogue, error);
        if (r.failed())
            return r;
        r = SvcPgLandmarkIndex::open(catalogue->pool(), store->m_pgIndex, error);
        if (r.failed())
            return r;
        std::unique_ptr<SvcPgResults> results;
        r = SvcPgResults::open(catalogue->pool(), results, error);
        if (r.failed())
            return r;
        store->m_results = std::move(results);
        store->m_catalogue = std::move(catalogue);
        out = std::move(store);
        return hr::Ok;
    }
    std::unique_ptr<SvcSqliteCatalogue> catalogue;
    HResult r = SvcSqliteCatalogue::open(location, catalogue, error, access);
    if (r.failed())
        return r;
    if (catalogue->indexBinding(store->m_binding.catalogueIdentity, store->m_binding.generation)
            .failed()) {
        error = "the catalogue in " + location + " names no identity for its index";
        return hr::InvalidData;
    }
    store->m_folder = location;
    if (index == Index::NotNeeded) {
        store->m_catalogue = std::move(catalogue);
        out = std::move(store);
        return hr::Ok;
    }
    r = SvcTrackIndex::open(location, store->m_binding, store->m_localIndex, error,
                            index == Index::ForQuery ? SvcIndexSegment::Check::TrustBulk
                                                     : SvcIndexSegment::Check::Whole);
    const uint32_t tracks = catalogue->trackCount();
    if (r == hr::NothingFound && tracks == 0 && !catalogue->readOnly() &&
        !std::filesystem::exists(std::filesystem::path(location) /
                                 SvcTrackIndex::kEarlierFileName))
        r = SvcTrackIndex::create(location, store->m_binding, store->m_localIndex, error);
    if (r == hr::NothingFound) {
        error += ", but the catalogue holds " + std::to_string(tracks) + " tracks: " + kReindexAdvice;
        return hr::InvalidData;
    }
    if (r.failed()) {
        error += ": " + std::string(kReindexAdvice) + " (the index is left as it is until then)";
        return r;
    }
    if (tracks > 0 && store->m_localIndex->trackIds().empty()) {
        error = "the landmark index holds none of the catalogue's " + std::to_string(tracks) +
                " tracks: " + kReindexAdvice;
        return hr::InvalidData;
    }
    store->m_catalogue = std::move(catalogue);
    out = std::move(store);
    return hr::Ok;
}

HResult SvcStore::openForReindex(const std::string& location, std::unique_ptr<SvcStore>& out,
                                 std::string& error) {
    if (SvcPgPool::isAddress(location)) {
        error = "a database keeps its index with its catalogue; there is nothing to rebuild";
        return hr::NotImplemented;
    }
    std::unique_ptr<SvcStore> store;
    HResult r = open(location, 1, store, error, Index::NotNeeded);
    if (r.failed())
        return r;
    SvcIndexBinding next = store->m_binding;
    ++next.generation;
    r = SvcTrackIndex::create(location, next, store->m_localIndex, error);
    if (r.failed())
        return r;
    store->m_binding = next;
    out = std::move(store);
    return hr::Ok;
}

HResult SvcStore::finishReindex() {
    if (!m_localIndex)
        return hr::Unexpected;
    HResult r = m_catalogue->setIndexGeneration(m_binding.generation);
    if (r.failed())
        return r;
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(std::filesystem::path(m_folder) /
                                    (std::string(SvcTrackIndex::kEarlierFileName) + suffix),
                                ec);
    return hr::Ok;
}

std::string SvcStore::disagreement() {
    if (!m_localIndex)
        return {};
    std::vector<SvcTrackInfo> tracks;
    if (m_catalogue->allTracks(tracks).failed())
        return {};
    const std::vector<uint32_t> indexed = m_localIndex->trackIds();
    size_t missing = 0, extra = indexed.size();
    for (const SvcTrackInfo& t : tracks) {
        if (std::binary_search(indexed.begin(), indexed.end(), t.id))
            --extra;
        else
            ++missing;
    }
    std::string out;
    if (missing > 0)
        out += std::to_string(missing) +
               " tracks of the catalogue are not in the landmark index (an add was cut short?): "
               "add their files again, or " +
               kReindexAdvice + "\n";
    if (extra > 0)
        out += "the landmark index holds " + std::to_string(extra) +
               " tracks the catalogue does not; they are never answered\n";
    return out;
}

HResult SvcStore::addLandmarks(uint32_t trackId, const SvcLandmarks& landmarks) {
    if (m_pgIndex)
        return m_pgIndex->add(trackId, landmarks);
    return m_localIndex->add(trackId, landmarks);
}

HResult SvcStore::addManyLandmarks(const std::vector<std::pair<uint32_t, SvcLandmarks>>& tracks) {
    if (m_pgIndex) {
        for (const auto& [id, landmarks] : tracks) {
            const HResult r = m_pgIndex->add(id, landmarks);
            if (r.failed())
                return r;
        }
        return hr::Ok;
    }
    return m_localIndex->addMany(tracks);
}

HResult SvcStore::removeLandmarks(uint32_t trackId) {
    if (m_pgIndex)
        return m_pgIndex->remove(trackId);
    return m_localIndex->remove(trackId);
}

bool SvcStore::indexed(uint32_t trackId) {
    if (m_pgIndex)
        return m_pgIndex->contains(trackId);
    return m_localIndex->contains(trackId);
}

HResult SvcStore::match(const SvcLandmarks& landmarks, SvcMatchResult& out) {
    if (m_pgIndex)
        return m_pgIndex->query(landmarks, out);
    out = m_localIndex->query(landmarks);
    return hr::Ok;
}

HResult SvcStore::indexStats(SvcIndexStats& out) {
    if (m_pgIndex)
        return m_pgIndex->stats(out);
    out = m_localIndex->stats();
    return hr::Ok;
}

HResult SvcStore::reload(std::string& error) {
    if (m_pgIndex)
        return hr::Ok;
    return m_localIndex->refresh(error);
}
