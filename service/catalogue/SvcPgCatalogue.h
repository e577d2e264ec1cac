// The catalogue in a PostgreSQL database, for deployments that outgrow one
// machine: several service nodes share it, each through a small pool of
// connections, so a track added or a tag recorded through one node is seen
// by all at once. The tables are made and migrated by version when a node
// opens the database. Every statement is prepared and bound.
//
// What each operation does is what SvcSqliteCatalogue does; the tests run
// the same cases on both. When the database cannot be reached, operations
// fail with hr::Fail (readers see "not found" or an empty answer as
// failures, never as data), and the next operation after the server is back
// succeeds.
#pragma once

#include <memory>
#include <string>

#include "service/catalogue/SvcCatalogue.h"

class SvcPgPool;
class SvcPgConnection;

class SvcPgCatalogue : public SvcCatalogue {
public:
    // Opens the catalogue at `address` (a postgresql:// URI), making or
    // migrating its tables. hr::InvalidData for a database of another
    // program or a newer version; hr::FileNotFound when unreachable.
    [[nodiscard]] static HResult open(const std::string& address, size_t connections,
                                      std::unique_ptr<SvcPgCatalogue>& out, std::string& error);
    ~SvcPgCatalogue() override;

    HResult addTrack(const SvcNewTrack& track, uint32_t& id) override;
    HResult removeTrack(uint32_t id) override;
    uint32_t trackBySource(const std::string& source) override;
    HResult track(uint32_t id, SvcTrackInfo& out) override;
    HResult allTracks(std::vector<SvcTrackInfo>& out) override;
    HResult addOns(uint32_t trackId, std::vector<SvcAddOn>& out) override;
    HResult art(uint32_t artId, SvcImage& out) override;
    HResult providerIcon(const std::string& provider, bool focused, SvcImage& out) override;
    uint32_t trackCount() override;
    HResult recordTag(uint32_t trackId, const std::string& deviceId, int64_t when) override;
    HResult chart(int64_t since, uint32_t from, uint32_t count, SvcTrackPage& out) override;
    HResult weeklyChart(int64_t now, int64_t maxAgeSeconds, SvcTrackPage& out) override;
    HResult similar(uint32_t trackId, uint32_t from, uint32_t count, SvcTrackPage& out) override;
    HResult setSimilar(uint32_t trackId, const std::vector<uint32_t>& others) override;
    HResult search(const std::string& text, uint32_t limit, std::vector<uint32_t>& out) override;
    HResult advertFor(uint32_t screens, SvcAdvert& out) override;
    HResult advert(uint32_t id, SvcAdvert& out) override;
    HResult addAdvert(const SvcAdvert& advert, uint32_t& id) override;
    HResult addDevice(const std::string& guid, const std::string& model, int64_t when) override;
    bool knowsDevice(const std::string& guid) override;

    // The pool, which the landmark index of the same database shares.
    const std::shared_ptr<SvcPgPool>& pool() const { return m_pool; }

private:
    explicit SvcPgCatalogue(std::shared_ptr<SvcPgPool> pool);
    HResult seed();
    HResult readTrack(SvcPgConnection& conn, uint32_t id, SvcTrackInfo& out);

    std::shared_ptr<SvcPgPool> m_pool;
};
