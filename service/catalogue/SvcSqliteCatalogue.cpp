#include "service/catalogue/SvcSqliteCatalogue.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/Paths.h"
#include "sqlite/SqliteTransaction.h"
#include "service/catalogue/SvcTrackTexts.h"
#include "service/images/SvcArtwork.h"

namespace {

constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS artists(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS albums(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS labels(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS genres(id INTEGER PRIMARY KEY, name TEXT NOT NULL,
    parent_id INTEGER NOT NULL DEFAULT 0, UNIQUE(name, parent_id));
CREATE TABLE IF NOT EXISTS art(id INTEGER PRIMARY KEY AUTOINCREMENT, digest TEXT NOT NULL UNIQUE,
    mime TEXT NOT NULL, bytes BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS tracks(id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL,
    subtitle TEXT NOT NULL, album_id INTEGER REFERENCES albums(id),
    genre_id INTEGER REFERENCES genres(id), subgenre_id INTEGER REFERENCES genres(id),
    label_id INTEGER REFERENCES labels(id), product TEXT NOT NULL, year TEXT NOT NULL,
    art_id INTEGER NOT NULL REFERENCES art(id), source TEXT NOT NULL UNIQUE,
    content_hash TEXT NOT NULL, duration REAL NOT NULL, share_subject TEXT NOT NULL,
    share_message TEXT NOT NULL, added INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS track_artists(track_id INTEGER NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
    position INTEGER NOT NULL, artist_id INTEGER NOT NULL REFERENCES artists(id),
    PRIMARY KEY(track_id, position));
CREATE INDEX IF NOT EXISTS track_artists_by_artist ON track_artists(artist_id);
CREATE TABLE IF NOT EXISTS providers(name TEXT PRIMARY KEY, icon_version INTEGER NOT NULL,
    mime TEXT NOT NULL, plain BLOB NOT NULL, focus BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS addons(id INTEGER PRIMARY KEY AUTOINCREMENT,
    track_id INTEGER NOT NULL REFERENCES tracks(id) ON DELETE CASCADE, position INTEGER NOT NULL,
    type_id INTEGER NOT NULL, type_name TEXT NOT NULL, provider TEXT REFERENCES providers(name),
    content_type TEXT NOT NULL, content TEXT NOT NULL, caption TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS addons_by_track ON addons(track_id, position);
CREATE TABLE IF NOT EXISTS tag_history(id INTEGER PRIMARY KEY,
    track_id INTEGER NOT NULL REFERENCES tracks(id) ON DELETE CASCADE, device TEXT NOT NULL,
    tagged_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS tag_history_by_time ON tag_history(tagged_at, track_id);
CREATE INDEX IF NOT EXISTS tag_history_by_device ON tag_history(track_id, device, tagged_at);
CREATE TABLE IF NOT EXISTS similar(track_id INTEGER NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
    other_id INTEGER NOT NULL REFERENCES tracks(id) ON DELETE CASCADE, rank INTEGER NOT NULL,
    PRIMARY KEY(track_id, other_id));
CREATE TABLE IF NOT EXISTS adverts(id INTEGER PRIMARY KEY AUTOINCREMENT, screens INTEGER NOT NULL,
    mime TEXT NOT NULL, image BLOB NOT NULL, location TEXT NOT NULL, text TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS devices(guid TEXT PRIMARY KEY, model TEXT NOT NULL, created INTEGER NOT NULL);
)SQL";

constexpr const char* kFormatName = "vellix-service catalogue";
constexpr const char* kFormatVersion = "1";

// Longest chart the service hands out.
constexpr uint32_t kChartLength = 100;

// Why the catalogue cannot be changed where it is, or empty when it can: the
// file and its folder must both be writable (SQLite makes its -wal and -shm
// files beside the file).
std::string whyNotWritable(const std::string& folder, const std::string& path) {
    for (const std::string& where : {folder, path}) {
        if (::faccessat(AT_FDCWD, where.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
            return std::strerror(errno);
    }
    return {};
}

bool nonEmptyFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && info.st_size > 0;
}

} // namespace

SvcSqliteCatalogue::SvcSqliteCatalogue(std::unique_ptr<SqliteConnection> db) : m_db(std::move(db)) {}

bool SvcSqliteCatalogue::exec(const char* sql) {
    return m_db->exec(sql) == SQLITE_OK;
}

HResult SvcSqliteCatalogue::open(const std::string& folder,
                                 std::unique_ptr<SvcSqliteCatalogue>& out, std::string& error,
                                 SvcAccess access) {
    if (!paths::ensureDirectory(folder)) {
        error = "cannot create the catalogue folder " + folder;
        return hr::FileNotFound;
    }
    std::string path = folder + "/catalogue.db";
    if (const std::string why = whyNotWritable(folder, path); !why.empty()) {
        if (access == SvcAccess::ReadOnly)
            return openReadOnly(path, out, error);
        error = "the catalogue " + path + " is read-only (" + why +
                "); `list` and `query` can read it, but changing it needs write access to the "
                "file and its folder";
        return hr::AccessDenied;
    }
    // Several threads share the connection, one at a time under m_mutex.
    constexpr SqliteOpenOptions kOptions{
        .busyTimeoutMs = 5000, .serialized = true, .extendedCodes = false, .setup = nullptr};
    int rc = SQLITE_OK;
    std::string message;
    std::unique_ptr<SqliteConnection> db = SqliteConnection::open(path, kOptions, &rc, &message);
    if (!db) {
        error = "cannot open " + path + ": " + message;
        return hr::FileNotFound;
    }
    std::unique_ptr<SvcSqliteCatalogue> catalogue(new SvcSqliteCatalogue(std::move(db)));

    // Refuse a damaged file or another program's database before writing to it.
    HResult format = catalogue->checkFormat(path, error);
    if (format.failed())
        return format;
    if (!catalogue->exec("PRAGMA journal_mode=WAL") || !catalogue->exec("PRAGMA foreign_keys=ON") ||
        !catalogue->exec("PRAGMA synchronous=NORMAL")) {
        error = "cannot configure " + path;
        return hr::InvalidData;
    }
    {
        SqliteTransaction tx(*catalogue->m_db);
        if (tx.beginCode() != SQLITE_OK || !catalogue->exec(kSchema)) {
            error = "cannot create the tables of " + path + ": " +
                    catalogue->m_db->errorMessage();
            return hr::InvalidData;
        }
        SqliteStatement meta(
            *catalogue->m_db,
            "INSERT OR IGNORE INTO meta(key, value) VALUES('format', ?1), ('version', ?2)");
        meta.bind(1, kFormatName).bind(2, kFormatVersion);
        // The identity that binds the landmark index to this catalogue: 128
        // random bits, made once.
        SqliteStatement identity(
            *catalogue->m_db,
            "INSERT OR IGNORE INTO meta(key, value) VALUES('identity', lower(hex(randomblob(16)))),"
            " ('index_generation', '1')");
        if (!meta.run() || !identity.run() || tx.commit() != SQLITE_OK) {
            error = "cannot initialise " + path;
            return hr::InvalidData;
        }
    }
    HResult seeded = catalogue->seed();
    if (seeded.failed()) {
        error = "cannot store the standard icons and adverts in " + path;
        return seeded;
    }
    out = std::move(catalogue);
    return hr::Ok;
}

// A catalogue that cannot be written: read as it is, with no schema step and
// no seeding. SQLite reads a file in write-ahead-log mode through its -shm
// file, which a read-only folder cannot hold; then, if no log is waiting
// to be taken in, the file is read as immutable (without locks or -shm).
// A log with content beside it is not passed over: the tracks it holds
// would be missing.
HResult SvcSqliteCatalogue::openReadOnly(const std::string& path,
                                         std::unique_ptr<SvcSqliteCatalogue>& out,
                                         std::string& error) {
    for (SqliteAccess access : {SqliteAccess::ReadOnly, SqliteAccess::Immutable}) {
        if (access == SqliteAccess::Immutable && nonEmptyFile(path + "-wal"))
            break;
        const SqliteOpenOptions options{.busyTimeoutMs = 5000,
                                        .serialized = true,
                                        .extendedCodes = false,
                                        .setup = nullptr,
                                        .access = access};
        int rc = SQLITE_OK;
        std::string message;
        std::unique_ptr<SqliteConnection> db = SqliteConnection::open(path, options, &rc, &message);
        if (!db) {
            if (rc == SQLITE_CANTOPEN && access == SqliteAccess::ReadOnly)
                continue;
            error = "cannot open " + path + " (read-only): " + message;
            return hr::FileNotFound;
        }
        std::unique_ptr<SvcSqliteCatalogue> catalogue(new SvcSqliteCatalogue(std::move(db)));
        catalogue->m_readOnly = true;
        SqliteStatement probe(*catalogue->m_db, "SELECT COUNT(*) FROM sqlite_master");
        const int probed = probe.valid() ? probe.step() : catalogue->m_db->errorCode();
        if (probed == SQLITE_CANTOPEN && access == SqliteAccess::ReadOnly)
            continue;
        HResult format = catalogue->checkFormat(path, error);
        if (format.failed())
            return format;
        SqliteStatement identity(*catalogue->m_db, "SELECT value FROM meta WHERE key='identity'");
        if (!identity.valid() || identity.step() != SQLITE_ROW) {
            error = "the catalogue " + path +
                    " is read-only and was made by an earlier version, which a command that "
                    "changes it brings up to date first";
            return hr::AccessDenied;
        }
        out = std::move(catalogue);
        return hr::Ok;
    }
    error = "the catalogue " + path +
            " is read-only, and the write-ahead log beside it cannot be read without writing "
            "its index file (-shm): copy the catalogue folder to a writable place";
    return hr::AccessDenied;
}

// Refuses a damaged file or another program's database; an empty database
// (a new catalogue) passes.
HResult SvcSqliteCatalogue::checkFormat(const std::string& path, std::string& error) {
    {
        SqliteStatement check(*m_db, "PRAGMA quick_check");
        if (!check.valid() || check.step() != SQLITE_ROW || check.text(0) != "ok") {
            error = path + " is damaged or not a database";
            return hr::InvalidData;
        }
    }
    SqliteStatement tables(*m_db, "SELECT COUNT(*) FROM sqlite_master WHERE type='table'");
    SqliteStatement meta(*m_db, "SELECT value FROM meta WHERE key='format'");
    const bool empty = tables.valid() && tables.step() == SQLITE_ROW && tables.integer(0) == 0;
    if (empty && m_readOnly) {
        error = path + " is read-only and holds no catalogue";
        return hr::InvalidData;
    }
    if (!empty && (!meta.valid() || meta.step() != SQLITE_ROW || meta.text(0) != kFormatName)) {
        error = path + " is not a catalogue of this service";
        return hr::InvalidData;
    }
    return hr::Ok;
}

// The providers of the standard add-ons and a house advert, made once.
HResult SvcSqliteCatalogue::seed() {
    std::lock_guard lock(m_mutex);
    SqliteStatement has(*m_db, "SELECT COUNT(*) FROM providers");
    if (!has.valid() || has.step() != SQLITE_ROW)
        return hr::InvalidData;
    if (has.integer(0) > 0)
        return hr::Ok;
    SqliteTransaction tx(*m_db);
    struct Provider {
        const char* name;
        const char* letter;
        uint32_t colour;
    } providers[] = {{SvcTrackTexts::kStoreProvider, "$", 0x2E7D32},
                     {SvcTrackTexts::kInfoProvider, "i", 0x1565C0}};
    for (const Provider& p : providers) {
        SqliteStatement ins(*m_db,
                            "INSERT INTO providers(name, icon_version, mime, plain, focus) "
                            "VALUES(?1, 1, 'image/png', ?2, ?3)");
        ins.bind(1, p.name)
            .bindBlob(2, SvcArtwork::iconPng(p.letter, p.colour, 120, false))
            .bindBlob(3, SvcArtwork::iconPng(p.letter, p.colour, 120, true));
        if (!ins.run())
            return hr::InvalidData;
    }
    SqliteStatement ad(*m_db, "INSERT INTO adverts(screens, mime, image, location, text) "
                                   "VALUES(63, 'image/jpeg', ?1, '/portal', ?2)");
    ad.bindBlob(1, SvcArtwork::advertJpeg(480, 96, "Vellix", "Discover the weekly tag chart"))
        .bind(2, SvcTrackTexts::kHouseAdvertText);
    if (!ad.run())
        return hr::InvalidData;
    return tx.commit() == SQLITE_OK ? HResult(hr::Ok) : HResult(hr::InvalidData);
}

int64_t SvcSqliteCatalogue::nameId(const char* table, const char* column,
                                   const std::string& value) {
    if (value.empty())
        return 0;
    // Table and column names are constants of this file, never input.
    std::string insert =
        std::string("INSERT OR IGNORE INTO ") + table + "(" + column + ") VALUES(?1)";
    std::string select = std::string("SELECT id FROM ") + table + " WHERE " + column + "=?1";
    SqliteStatement ins(*m_db, insert);
    ins.bind(1, value);
    if (!ins.run())
        return -1;
    SqliteStatement sel(*m_db, select);
    sel.bind(1, value);
    return sel.step() == SQLITE_ROW ? sel.integer(0) : -1;
}

int64_t SvcSqliteCatalogue::genreId(const std::string& name, int64_t parent) {
    if (name.empty())
        return 0;
    SqliteStatement ins(*m_db, "INSERT OR IGNORE INTO genres(name, parent_id) VALUES(?1, ?2)");
    ins.bind(1, name).bind(2, parent);
    if (!ins.run())
        return -1;
    SqliteStatement sel(*m_db, "SELECT id FROM genres WHERE name=?1 AND parent_id=?2");
    sel.bind(1, name).bind(2, parent);
    return sel.step() == SQLITE_ROW ? sel.integer(0) : -1;
}

HResult SvcSqliteCatalogue::addTrack(const SvcNewTrack& t, uint32_t& id) {
    id = 0;
    if (t.title.empty() || t.source.empty() || t.artBytes.empty())
        return hr::InvalidArg;
    std::lock_guard lock(m_mutex);
    {
        SqliteStatement same(*m_db, "SELECT id, content_hash FROM tracks WHERE source=?1");
        same.bind(1, t.source);
        if (same.step() == SQLITE_ROW) {
            id = static_cast<uint32_t>(same.integer(0));
            // A changed file under the same path is a conflict the caller resolves.
            return same.text(1) == t.contentHash ? hr::AlreadyExists : hr::InvalidData;
        }
    }
    {
        // The same bytes under another name are the same track.
        SqliteStatement same(*m_db,
                             "SELECT id FROM tracks WHERE content_hash=?1 AND content_hash<>''");
        same.bind(1, t.contentHash);
        if (same.step() == SQLITE_ROW) {
            id = static_cast<uint32_t>(same.integer(0));
            return hr::AlreadyExists;
        }
    }
    SqliteTransaction tx(*m_db);
    if (tx.beginCode() != SQLITE_OK)
        return hr::Fail;
    auto bindOptional = [](SqliteStatement& st, int index, int64_t value) {
        if (value > 0)
            st.bind(index, value);
        else
            st.bindNull(index);
    };
    int64_t album = nameId("albums", "name", t.album);
    int64_t label = nameId("labels", "name", t.label);
    int64_t genre = genreId(t.genre, 0);
    int64_t subGenre = genre > 0 ? genreId(t.subGenre, genre) : 0;
    if (album < 0 || label < 0 || genre < 0 || subGenre < 0)
        return hr::Fail;

    std::string digest = SvcTrackTexts::digest(t.artBytes);
    SqliteStatement artIns(*m_db,
                           "INSERT OR IGNORE INTO art(digest, mime, bytes) VALUES(?1, ?2, ?3)");
    artIns.bind(1, digest).bind(2, t.artMime).bindBlob(3, t.artBytes);
    SqliteStatement artSel(*m_db, "SELECT id FROM art WHERE digest=?1");
    artSel.bind(1, digest);
    if (!artIns.run() || artSel.step() != SQLITE_ROW)
        return hr::Fail;
    int64_t artId = artSel.integer(0);

    SqliteStatement ins(
        *m_db,
        "INSERT INTO tracks(title, subtitle, album_id, genre_id, subgenre_id, label_id, "
        "product, year, art_id, source, content_hash, duration, share_subject, "
        "share_message, added) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
        "?13, ?14, ?15)");
    ins.bind(1, t.title).bind(2, t.subtitle);
    bindOptional(ins, 3, album);
    bindOptional(ins, 4, genre);
    bindOptional(ins, 5, subGenre);
    bindOptional(ins, 6, label);
    ins.bind(7, t.product)
        .bind(8, t.year)
        .bind(9, artId)
        .bind(10, t.source)
        .bind(11, t.contentHash);
    ins.bindReal(12, t.durationSeconds)
        .bind(13, SvcTrackTexts::shareSubject(t))
        .bind(14, SvcTrackTexts::shareMessage(t))
        .bind(15, static_cast<int64_t>(std::time(nullptr)));
    if (!ins.run())
        return hr::Fail;
    int64_t trackId = m_db->lastInsertRowId();
    int position = 0;
    for (const std::string& name : t.artists) {
        int64_t artist = nameId("artists", "name", name);
        if (artist < 0)
            return hr::Fail;
        if (artist == 0)
            continue;
        SqliteStatement link(
            *m_db,
            "INSERT INTO track_artists(track_id, position, artist_id) VALUES(?1, ?2, ?3)");
        link.bind(1, trackId).bind(2, position++).bind(3, artist);
        if (!link.run())
            return hr::Fail;
    }
    position = 0;
    for (const SvcStandardAddOn& a : SvcTrackTexts::standardAddOns(t, static_cast<uint32_t>(trackId))) {
        SqliteStatement add(*m_db,
                            "INSERT INTO addons(track_id, position, type_id, type_name, "
                            "provider, content_type, content, caption) VALUES(?1, ?2, ?3, "
                            "?4, ?5, 'application/x-url', ?6, ?7)");
        add.bind(1, trackId)
            .bind(2, position++)
            .bind(3, int64_t{a.typeId})
            .bind(4, a.typeName)
            .bind(5, a.provider)
            .bind(6, a.content)
            .bind(7, a.caption);
        if (!add.run())
            return hr::Fail;
    }
    if (tx.commit() != SQLITE_OK)
        return hr::Fail;
    id = static_cast<uint32_t>(trackId);
    return hr::Ok;
}

HResult SvcSqliteCatalogue::removeTrack(uint32_t id) {
    std::lock_guard lock(m_mutex);
    SqliteTransaction tx(*m_db);
    if (tx.beginCode() != SQLITE_OK)
        return hr::Fail;
    SqliteStatement art(*m_db, "SELECT art_id FROM tracks WHERE id=?1");
    art.bind(1, int64_t{id});
    if (art.step() != SQLITE_ROW)
        return hr::NothingFound;
    int64_t artId = art.integer(0);
    SqliteStatement del(*m_db, "DELETE FROM tracks WHERE id=?1");
    del.bind(1, int64_t{id});
    SqliteStatement delArt(
        *m_db,
        "DELETE FROM art WHERE id=?1 AND NOT EXISTS(SELECT 1 FROM tracks WHERE art_id=?1)");
    delArt.bind(1, artId);
    if (!del.run() || !delArt.run() || tx.commit() != SQLITE_OK)
        return hr::Fail;
    return hr::Ok;
}

uint32_t SvcSqliteCatalogue::trackBySource(const std::string& source) {
    std::lock_guard lock(m_mutex);
    SqliteStatement st(*m_db, "SELECT id FROM tracks WHERE source=?1");
    st.bind(1, source);
    return st.step() == SQLITE_ROW ? static_cast<uint32_t>(st.integer(0)) : 0;
}

HResult SvcSqliteCatalogue::trackLocked(uint32_t id, SvcTrackInfo& out) {
    SqliteStatement st(
        *m_db,
        "SELECT t.id, t.title, t.subtitle, COALESCE(al.name, ''), COALESCE(g.id, 0), "
        "COALESCE(g.name, ''), COALESCE(sg.id, 0), COALESCE(sg.name, ''), "
        "COALESCE(l.name, ''), t.product, t.year, t.art_id, t.source, t.duration, "
        "t.share_subject, t.share_message, t.content_hash FROM tracks t "
        "LEFT JOIN albums al ON al.id = t.album_id LEFT JOIN genres g ON g.id = t.genre_id "
        "LEFT JOIN genres sg ON sg.id = t.subgenre_id LEFT JOIN labels l ON l.id = t.label_id "
        "WHERE t.id=?1");
    st.bind(1, int64_t{id});
    int rc = st.step();
    if (rc == SQLITE_DONE)
        return hr::NothingFound;
    if (rc != SQLITE_ROW)
        return hr::Fail;
    out = SvcTrackInfo{};
    out.id = static_cast<uint32_t>(st.integer(0));
    out.title = st.text(1);
    out.subtitle = st.text(2);
    out.album = st.text(3);
    out.genreId = static_cast<uint32_t>(st.integer(4));
    out.genre = st.text(5);
    out.subGenreId = static_cast<uint32_t>(st.integer(6));
    out.subGenre = st.text(7);
    out.label = st.text(8);
    out.product = st.text(9);
    out.year = st.text(10);
    out.artId = static_cast<uint32_t>(st.integer(11));
    out.source = st.text(12);
    out.durationSeconds = st.real(13);
    out.shareSubject = st.text(14);
    out.shareMessage = st.text(15);
    out.contentHash = st.text(16);
    SqliteStatement artists(*m_db,
                            "SELECT a.id, a.name FROM track_artists ta JOIN artists a "
                            "ON a.id = ta.artist_id WHERE ta.track_id=?1 ORDER BY ta.position");
    artists.bind(1, int64_t{id});
    while (artists.step() == SQLITE_ROW)
        out.artists.push_back({static_cast<uint32_t>(artists.integer(0)), artists.text(1)});
    return hr::Ok;
}

HResult SvcSqliteCatalogue::track(uint32_t id, SvcTrackInfo& out) {
    std::lock_guard lock(m_mutex);
    return trackLocked(id, out);
}

HResult SvcSqliteCatalogue::allTracks(std::vector<SvcTrackInfo>& out) {
    std::lock_guard lock(m_mutex);
    out.clear();
    std::vector<uint32_t> ids;
    SqliteStatement st(*m_db, "SELECT id FROM tracks ORDER BY id");
    while (st.step() == SQLITE_ROW)
        ids.push_back(static_cast<uint32_t>(st.integer(0)));
    for (uint32_t id : ids) {
        SvcTrackInfo info;
        HResult r = trackLocked(id, info);
        if (r.failed())
            return r;
        out.push_back(std::move(info));
    }
    return hr::Ok;
}

HResult SvcSqliteCatalogue::addOns(uint32_t trackId, std::vector<SvcAddOn>& out) {
    std::lock_guard lock(m_mutex);
    out.clear();
    SqliteStatement st(
        *m_db,
        "SELECT a.id, a.type_id, a.type_name, COALESCE(a.provider, ''), "
        "COALESCE(p.icon_version, 0), a.content_type, a.content, a.caption FROM addons a "
        "LEFT JOIN providers p ON p.name = a.provider WHERE a.track_id=?1 ORDER BY a.position");
    st.bind(1, int64_t{trackId});
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        SvcAddOn a;
        a.id = static_cast<uint32_t>(st.integer(0));
        a.typeId = static_cast<uint32_t>(st.integer(1));
        a.typeName = st.text(2);
        a.providerName = st.text(3);
        a.iconVersion = static_cast<uint32_t>(st.integer(4));
        a.contentType = st.text(5);
        a.content = st.text(6);
        a.caption = st.text(7);
        out.push_back(std::move(a));
    }
    return rc == SQLITE_DONE ? HResult(hr::Ok) : HResult(hr::Fail);
}

HResult SvcSqliteCatalogue::art(uint32_t artId, SvcImage& out) {
    std::lock_guard lock(m_mutex);
    SqliteStatement st(*m_db, "SELECT mime, bytes FROM art WHERE id=?1");
    st.bind(1, int64_t{artId});
    if (st.step() != SQLITE_ROW)
        return hr::NothingFound;
    out.mime = st.text(0);
    out.bytes = st.blob(1);
    return hr::Ok;
}

HResult SvcSqliteCatalogue::providerIcon(const std::string& provider, bool focused, SvcImage& out) {
    std::lock_guard lock(m_mutex);
    SqliteStatement st(*m_db, "SELECT mime, plain, focus FROM providers WHERE name=?1");
    st.bind(1, provider);
    if (st.step() != SQLITE_ROW)
        return hr::NothingFound;
    out.mime = st.text(0);
    out.bytes = st.blob(focused ? 2 : 1);
    return hr::Ok;
}

uint32_t SvcSqliteCatalogue::trackCount() {
    std::lock_guard lock(m_mutex);
    SqliteStatement st(*m_db, "SELECT COUNT(*) FROM tracks");
    return st.step() == SQLITE_ROW ? static_cast<uint32_t>(st.integer(0)) : 0;
}

HResult SvcSqliteCatalogue::indexBinding(std::string& identity, uint64_t& generation) {
    std::lock_guard lock(m_mutex);
    SqliteStatement st(*m_db, "SELECT (SELECT value FROM meta WHERE key='identity'),"
                              " (SELECT value FROM meta WHERE key='index_generation')");
    if (st.step() != SQLITE_ROW)
        return hr::Fail;
    identity = st.text(0);
    const std::string text = st.text(1);
    if (identity.size() != 32 || text.empty() ||
        text.find_first_not_of("0123456789") != std::string::npos || text.size() > 18)
        return hr::InvalidData;
    generation = std::stoull(text);
    return hr::Ok;
}

HResult SvcSqliteCatalogue::setIndexGeneration(uint64_t generation) {
    std::lock_guard lock(m_mutex);
    SqliteStatement st(*m_db, "UPDATE meta SET value=?1 WHERE key='index_generation'");
    st.bind(1, std::to_string(generation));
    return st.run() && m_db->changes() == 1 ? HResult(hr::Ok) : HResult(hr::Fail);
}

HResult SvcSqliteCatalogue::recordTag(uint32_t trackId, const std::string& deviceId, int64_t when) {
    std::lock_guard lock(m_mutex);
    const int64_t day = when >= 0 ? when / 86400 * 86400 : (when - 86399) / 86400 * 86400;
    SqliteStatement st(*m_db,
                       "INSERT INTO tag_history(track_id, device, tagged_at) "
                       "SELECT ?1, ?2, ?3 WHERE EXISTS(SELECT 1 FROM tracks WHERE id=?1) "
                       "AND NOT EXISTS(SELECT 1 FROM tag_history WHERE track_id=?1 AND device=?2 "
                       "AND tagged_at >= ?4 AND tagged_at < ?4 + 86400)");
    st.bind(1, int64_t{trackId}).bind(2, deviceId).bind(3, when).bind(4, day);
    if (!st.run())
        return hr::Fail;
    SqliteStatement prune(*m_db, "DELETE FROM tag_history WHERE tagged_at < ?1");
    prune.bind(1, when - kHistorySeconds);
    return prune.run() ? HResult(hr::Ok) : HResult(hr::Fail);
}

SvcTrackPage SvcSqliteCatalogue::page(const std::vector<uint32_t>& all, uint32_t from,
                                      uint32_t count) {
    SvcTrackPage p;
    p.total = static_cast<uint32_t>(all.size());
    for (size_t i = from; i < all.size() && p.trackIds.size() < count; ++i)
        p.trackIds.push_back(all[i]);
    return p;
}

HResult SvcSqliteCatalogue::chart(int64_t since, uint32_t from, uint32_t count, SvcTrackPage& out) {
    std::lock_guard lock(m_mutex);
    SqliteStatement st(*m_db, "SELECT track_id, COUNT(*) FROM tag_history WHERE tagged_at >= ?1 "
                              "GROUP BY track_id ORDER BY COUNT(*) DESC, MAX(tagged_at) DESC, "
                              "track_id LIMIT ?2");
    st.bind(1, since).bind(2, int64_t{kChartLength});
    std::vector<uint32_t> ids, counts;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        ids.push_back(static_cast<uint32_t>(st.integer(0)));
        counts.push_back(static_cast<uint32_t>(st.integer(1)));
    }
    if (rc != SQLITE_DONE)
        return hr::Fail;
    out = page(ids, from, count);
    for (size_t i = from; i < counts.size() && out.counts.size() < out.trackIds.size(); ++i)
        out.counts.push_back(counts[i]);
    return hr::Ok;
}

HResult SvcSqliteCatalogue::weeklyChart(int64_t now, int64_t maxAgeSeconds, SvcTrackPage& out) {
    std::lock_guard lock(m_chartMutex);
    // A clock set back counts again too.
    if (!m_weeklyValid || now - m_weeklyCountedAt >= maxAgeSeconds || now < m_weeklyCountedAt) {
        SvcTrackPage counted;
        HResult r = chart(now - kChartWindowSeconds, 0, UINT32_MAX, counted);
        if (r.failed())
            return r;
        m_weekly = std::move(counted);
        m_weeklyCountedAt = now;
        m_weeklyValid = true;
    }
    out = m_weekly;
    return hr::Ok;
}

HResult SvcSqliteCatalogue::similar(uint32_t trackId, uint32_t from, uint32_t count,
                                    SvcTrackPage& out) {
    std::lock_guard lock(m_mutex);
    {
        SqliteStatement exists(*m_db, "SELECT 1 FROM tracks WHERE id=?1");
        exists.bind(1, int64_t{trackId});
        if (exists.step() != SQLITE_ROW)
            return hr::NothingFound;
    }
    std::vector<uint32_t> ids;
    SqliteStatement explicitList(*m_db,
                                 "SELECT other_id FROM similar WHERE track_id=?1 ORDER BY rank");
    explicitList.bind(1, int64_t{trackId});
    while (explicitList.step() == SQLITE_ROW)
        ids.push_back(static_cast<uint32_t>(explicitList.integer(0)));
    if (ids.empty()) {
        // A shared artist weighs most, then the album, then the genre.
        SqliteStatement st(
            *m_db,
            "SELECT t.id, "
            "(CASE WHEN EXISTS(SELECT 1 FROM track_artists a JOIN track_artists b ON a.artist_id = "
            "b.artist_id WHERE a.track_id = s.id AND b.track_id = t.id) THEN 4 ELSE 0 END) + "
            "(CASE WHEN t.album_id IS NOT NULL AND t.album_id = s.album_id THEN 2 ELSE 0 END) + "
            "(CASE WHEN t.genre_id IS NOT NULL AND t.genre_id = s.genre_id THEN 1 ELSE 0 END) AS "
            "score "
            "FROM tracks t, tracks s WHERE s.id = ?1 AND t.id <> s.id AND score > 0 "
            "ORDER BY score DESC, t.id LIMIT 100");
        st.bind(1, int64_t{trackId});
        int rc;
        while ((rc = st.step()) == SQLITE_ROW)
            ids.push_back(static_cast<uint32_t>(st.integer(0)));
        if (rc != SQLITE_DONE)
            return hr::Fail;
    }
    out = page(ids, from, count);
    return hr::Ok;
}

HResult SvcSqliteCatalogue::setSimilar(uint32_t trackId, const std::vector<uint32_t>& others) {
    std::lock_guard lock(m_mutex);
    SqliteTransaction tx(*m_db);
    SqliteStatement clear(*m_db, "DELETE FROM similar WHERE track_id=?1");
    clear.bind(1, int64_t{trackId});
    if (tx.beginCode() != SQLITE_OK || !clear.run())
        return hr::Fail;
    int64_t rank = 0;
    for (uint32_t other : others) {
        SqliteStatement ins(
            *m_db,
            "INSERT OR IGNORE INTO similar(track_id, other_id, rank) VALUES(?1, ?2, ?3)");
        ins.bind(1, int64_t{trackId}).bind(2, int64_t{other}).bind(3, rank++);
        if (!ins.run())
            return hr::InvalidArg;
    }
    return tx.commit() == SQLITE_OK ? HResult(hr::Ok) : HResult(hr::Fail);
}

HResult SvcSqliteCatalogue::search(const std::string& text, uint32_t limit,
                                   std::vector<uint32_t>& out) {
    out.clear();
    if (text.empty())
        return hr::Ok;
    // The text is a bound value; its wildcard characters are escaped so that
    // it only ever matches itself.
    std::string pattern = "%";
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\')
            pattern.push_back('\\');
        pattern.push_back(c);
    }
    pattern.push_back('%');
    std::lock_guard lock(m_mutex);
    SqliteStatement st(
        *m_db, "SELECT DISTINCT t.id FROM tracks t LEFT JOIN albums al ON al.id = t.album_id "
                    "LEFT JOIN track_artists ta ON ta.track_id = t.id LEFT JOIN artists a ON a.id "
                    "= ta.artist_id "
                    "WHERE t.title LIKE ?1 ESCAPE '\\' OR al.name LIKE ?1 ESCAPE '\\' OR a.name "
                    "LIKE ?1 ESCAPE '\\' "
                    "ORDER BY t.id LIMIT ?2");
    st.bind(1, pattern).bind(2, int64_t{limit});
    int rc;
    while ((rc = st.step()) == SQLITE_ROW)
        out.push_back(static_cast<uint32_t>(st.integer(0)));
    return rc == SQLITE_DONE ? HResult(hr::Ok) : HResult(hr::Fail);
}

HResult SvcSqliteCatalogue::readAdvert(SqliteStatement& st, SvcAdvert& out) {
    int rc = st.step();
    if (rc == SQLITE_DONE)
        return hr::NothingFound;
    if (rc != SQLITE_ROW)
        return hr::Fail;
    out.id = static_cast<uint32_t>(st.integer(0));
    out.screens = static_cast<uint32_t>(st.integer(1));
    out.image.mime = st.text(2);
    out.image.bytes = st.blob(3);
    out.location = st.text(4);
    out.text = st.text(5);
    return hr::Ok;
}

HResult SvcSqliteCatalogue::advertFor(uint32_t screens, SvcAdvert& out) {
    std::lock_guard lock(m_mutex);
    SqliteStatement st(*m_db, "SELECT id, screens, mime, image, location, text FROM adverts "
                                   "WHERE ?1 = 0 OR (screens & ?1) <> 0 ORDER BY id LIMIT 1");
    st.bind(1, int64_t{screens});
    return readAdvert(st, out);
}

HResult SvcSqliteCatalogue::advert(uint32_t id, SvcAdvert& out) {
    std::lock_guard lock(m_mutex);
    SqliteStatement st(*m_db,
                       "SELECT id, screens, mime, image, location, text FROM adverts WHERE id=?1");
    st.bind(1, int64_t{id});
    return readAdvert(st, out);
}

HResult SvcSqliteCatalogue::addAdvert(const SvcAdvert& advert, uint32_t& id) {
    std::lock_guard lock(m_mutex);
    SqliteStatement st(*m_db, "INSERT INTO adverts(screens, mime, image, location, text) "
                                   "VALUES(?1, ?2, ?3, ?4, ?5)");
    st.bind(1, int64_t{advert.screens})
        .bind(2, advert.image.mime)
        .bindBlob(3, advert.image.bytes)
        .bind(4, advert.location)
        .bind(5, advert.text);
    if (!st.run())
        return hr::Fail;
    id = static_cast<uint32_t>(m_db->lastInsertRowId());
    return hr::Ok;
}

HResult SvcSqliteCatalogue::addDevice(const std::string& guid, const std::string& model,
                                      int64_t when) {
    std::lock_guard lock(m_mutex);
    SqliteStatement st(*m_db, "INSERT INTO devices(guid, model, created) VALUES(?1, ?2, ?3)");
    st.bind(1, guid).bind(2, model).bind(3, when);
    return st.run() ? HResult(hr::Ok) : HResult(hr::AlreadyExists);
}

bool SvcSqliteCatalogue::knowsDevice(const std::string& guid) {
    std::lock_guard lock(m_mutex);
    SqliteStatement st(*m_db, "SELECT 1 FROM devices WHERE guid=?1");
    st.bind(1, guid);
    return st.step() == SQLITE_ROW;
}
