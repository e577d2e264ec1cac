// The embedded catalogue: one SQLite file, "catalogue.db", in the catalogue
// folder, in WAL mode so that a running service keeps reading while the
// command line adds or removes tracks. One connection serves all threads of
// a process, guarded by a mutex; every statement is prepared.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "service/catalogue/SvcCatalogue.h"
#include "sqlite/SqliteConnection.h"

class SvcSqliteCatalogue : public SvcCatalogue {
public:
    // Opens or creates the catalogue in `folder` (created when missing). A
    // file that is not a catalogue, or a damaged one, is refused with
    // hr::InvalidData and left untouched; `error` says why.
    //
    // A catalogue whose file or folder cannot be written (a read-only
    // mount, another user's files) is refused with hr::AccessDenied and a
    // message saying so, unless `access` is ReadOnly: then it is opened for
    // reading only, and makes no file beside it (no lock, no -wal or -shm).
    [[nodiscard]] static HResult open(const std::string& folder,
                                      std::unique_ptr<SvcSqliteCatalogue>& out, std::string& error,
                                      SvcAccess access = SvcAccess::ReadWrite);
    // True when opened for reading only: every change fails.
    bool readOnly() const { return m_readOnly; }

    HResult addTrack(const SvcNewTrack& track, uint32_t& id) override;
    HResult removeTrack(uint32_t id) override;
    uint32_t trackBySource(const std::string& source) override;
    HResult track(uint32_t id, SvcTrackInfo& out) override;
    HResult allTracks(std::vector<SvcTrackInfo>& out) override;
    HResult addOns(uint32_t trackId, std::vector<SvcAddOn>& out) override;
    HResult art(uint32_t artId, SvcImage& out) override;
    HResult providerIcon(const std::string& provider, bool focused, SvcImage& out) override;
    uint32_t trackCount() override;
    [[nodiscard]] HResult indexBinding(std::string& identity, uint64_t& generation) override;
    [[nodiscard]] HResult setIndexGeneration(uint64_t generation) override;
    HResult recordTag(uint32_t trackId, const std::string& deviceId, int64_t when) override;
    HResult chart(int64_t since, uint32_t from, uint32_t count, SvcTrackPage& out) override;
    HResult weeklyChart(int64_t now, int64_t maxAgeSeconds, SvcTrackPage& out) override;
    HResult similar(uint32_t trackId, uint32_t from, uint32_t count, SvcTrackPage& out) override;
    HResult search(const std::string& text, uint32_t limit, std::vector<uint32_t>& out) override;
    HResult advertFor(uint32_t screens, SvcAdvert& out) override;
    HResult advert(uint32_t id, SvcAdvert& out) override;
    HResult addAdvert(const SvcAdvert& advert, uint32_t& id) override;
    HResult addDevice(const std::string& guid, const std::string& model, int64_t when) override;
    bool knowsDevice(const std::string& guid) override;

    HResult setSimilar(uint32_t trackId, const std::vector<uint32_t>& others) override;

private:
    explicit SvcSqliteCatalogue(std::unique_ptr<SqliteConnection> db);
    [[nodiscard]] static HResult openReadOnly(const std::string& path,
                                              std::unique_ptr<SvcSqliteCatalogue>& out,
                                              std::string& error);
    [[nodiscard]] HResult checkFormat(const std::string& path, std::string& error);
    bool exec(const char* sql);
    HResult seed();
    int64_t nameId(const char* table, const char* column, const std::string& value);
    int64_t genreId(const std::string& name, int64_t parent);
    HResult trackLocked(uint32_t id, SvcTrackInfo& out);
    HResult readAdvert(SqliteStatement& st, SvcAdvert& out);
    static SvcTrackPage page(const std::vector<uint32_t>& all, uint32_t from, uint32_t count);

    std::mutex m_mutex;
    std::unique_ptr<SqliteConnection> m_db;
    bool m_readOnly = false;
    // The weekly chart as last counted (one process serves a folder).
    std::mutex m_chartMutex;
    SvcTrackPage m_weekly;
    int64_t m_weeklyCountedAt = 0;
    bool m_weeklyValid = false;
};
