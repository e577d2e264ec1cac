#include "service/index/SvcTrackIndex.h"

#include <algorithm>
#include <mutex>

#include "service/index/SvcIndexStore.h"
#include "service/index/SvcTrackLandmarkTables.h"

namespace {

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

SvcTrackIndex::SvcTrackIndex() : m_tables(std::make_unique<SvcTrackLandmarkTables>()) {}

SvcTrackIndex::~SvcTrackIndex() = default;

std::unique_ptr<SvcTrackIndex> SvcTrackIndex::createInMemory() {
    return std::unique_ptr<SvcTrackIndex>(new SvcTrackIndex());
}

HResult SvcTrackIndex::open(const std::string& folder, std::unique_ptr<SvcTrackIndex>& out,
                            std::string& error) {
    out.reset();
    std::unique_ptr<SvcTrackIndex> index(new SvcTrackIndex());
    HResult result = SvcIndexStore::open(folder, index->m_store, error);
    if (result.failed())
        return result;
    // Loaded in batches straight into the bucket array; a batch's landmarks
    // are held only until it is indexed.
    constexpr size_t kBatchLandmarks = size_t{1} << 23;
    SvcTrackLandmarkTables& tables = *index->m_tables;
    std::vector<std::pair<uint32_t, SvcLandmarks>> batch;
    size_t batchLandmarks = 0;
    bool full = false;
    auto flush = [&] {
        if (!tables.addAll(batch))
            full = true;
        batch.clear();
        batchLandmarks = 0;
    };
    result = index->m_store->forEach(
        [&](uint32_t trackId, const SvcLandmarks& landmarks) {
            batch.emplace_back(trackId, landmarks);
            batchLandmarks += landmarks.size();
            if (batchLandmarks >= kBatchLandmarks)
                flush();
        },
        error);
    if (result.failed())
        return result;
    flush();
    if (full) {
        error = "the index holds more audio than one process can search";
        return hr::OutOfMemory;
    }
    out = std::move(index);
    return hr::Ok;
}

HResult SvcTrackIndex::add(uint32_t trackId, const SvcLandmarks& landmarks) {
    if (landmarks.empty())
        return hr::InvalidArg;
    const SvcLandmarks sorted = sortedByTime(landmarks) ? landmarks : sortedCopy(landmarks);
    std::unique_lock lock(m_lock);
    if (m_store) {
        std::string error;
        const HResult stored = m_store->put(trackId, sorted, error);
        if (stored.failed())
            return stored;
    }
    if (!m_tables->add(trackId, sorted))
        return hr::OutOfMemory;
    return hr::Ok;
}

HResult SvcTrackIndex::remove(uint32_t trackId) {
    std::unique_lock lock(m_lock);
    if (!m_tables->contains(trackId))
        return hr::NothingFound;
    if (m_store) {
        std::string error;
        const HResult erased = m_store->erase(trackId, error);
        if (erased.failed())
            return erased;
    }
    m_tables->remove(trackId);
    return hr::Ok;
}

bool SvcTrackIndex::contains(uint32_t trackId) const {
    std::shared_lock lock(m_lock);
    return m_tables->contains(trackId);
}

SvcMatchResult SvcTrackIndex::query(const SvcLandmarks& landmarks) const {
    const SvcLandmarks sorted = sortedByTime(landmarks) ? landmarks : sortedCopy(landmarks);
    std::shared_lock lock(m_lock);
    return m_tables->query(sorted, m_threshold);
}

void SvcTrackIndex::setThreshold(double score) {
    std::unique_lock lock(m_lock);
    m_threshold = score;
}

double SvcTrackIndex::threshold() const {
    std::shared_lock lock(m_lock);
    return m_threshold;
}

SvcIndexStats SvcTrackIndex::stats() const {
    std::shared_lock lock(m_lock);
    SvcIndexStats stats = m_tables->stats();
    if (m_store)
        stats.fileBytes = m_store->fileBytes();
    return stats;
}
