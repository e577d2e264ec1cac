#include "service/program/SvcStore.h"

#include "service/catalogue/SvcPgCatalogue.h"
#include "service/catalogue/SvcSqliteCatalogue.h"
#include "service/index/SvcPgLandmarkIndex.h"
#include "service/pg/SvcPgPool.h"
#include "service/server/SvcPgResults.h"

SvcStore::~SvcStore() = default;

HResult SvcStore::open(const std::string& location, size_t connections,
                       std::unique_ptr<SvcStore>& out, std::string& error) {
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
    HResult r = SvcSqliteCatalogue::open(location, catalogue, error);
    if (r.failed())
        return r;
    std::unique_ptr<SvcTrackIndex> index;
    r = SvcTrackIndex::open(location, index, error);
    if (r.failed())
        return r;
    store->m_folder = location;
    store->m_catalogue = std::move(catalogue);
    store->m_localIndex.store(std::shared_ptr<SvcTrackIndex>(std::move(index)));
    out = std::move(store);
    return hr::Ok;
}

HResult SvcStore::addLandmarks(uint32_t trackId, const SvcLandmarks& landmarks) {
    if (m_pgIndex)
        return m_pgIndex->add(trackId, landmarks);
    return m_localIndex.load()->add(trackId, landmarks);
}

HResult SvcStore::removeLandmarks(uint32_t trackId) {
    if (m_pgIndex)
        return m_pgIndex->remove(trackId);
    return m_localIndex.load()->remove(trackId);
}

bool SvcStore::indexed(uint32_t trackId) {
    if (m_pgIndex)
        return m_pgIndex->contains(trackId);
    return m_localIndex.load()->contains(trackId);
}

HResult SvcStore::match(const SvcLandmarks& landmarks, SvcMatchResult& out) {
    if (m_pgIndex)
        return m_pgIndex->query(landmarks, out);
    out = m_localIndex.load()->query(landmarks);
    return hr::Ok;
}

HResult SvcStore::indexStats(SvcIndexStats& out) {
    if (m_pgIndex)
        return m_pgIndex->stats(out);
    out = m_localIndex.load()->stats();
    return hr::Ok;
}

HResult SvcStore::reload(std::string& error) {
    if (m_pgIndex)
        return hr::Ok;
    std::unique_ptr<SvcTrackIndex> fresh;
    HResult r = SvcTrackIndex::open(m_folder, fresh, error);
    if (r.failed())
        return r;
    m_localIndex.store(std::shared_ptr<SvcTrackIndex>(std::move(fresh)));
    return hr::Ok;
}
