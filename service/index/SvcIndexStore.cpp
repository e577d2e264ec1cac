#include "service/index/SvcIndexStore.h"

#include <sqlite3.h>
#include <sys/stat.h>

namespace {

// "VxLm": marks the file as ours; the schema version follows in user_version.
constexpr int kApplicationId = 0x56784C6D;
constexpr int kSchemaVersion = 1;
constexpr size_t kRecordSize = 8;
// Frequencies beyond the spectrum's 512 bins cannot come from the engine.
constexpr uint32_t kMaxFrequency = 512 * 64;

struct StatementCloser {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

Statement prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
        return nullptr;
    return Statement(statement);
}

std::string failure(sqlite3* db, const char* what) {
    return std::string(what) + ": " + sqlite3_errmsg(db);
}

bool isDamage(int code) {
    const int primary = code & 0xFF;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// Runs a statement without results; returns the SQLite code.
int run(sqlite3* db, const char* sql) {
    Statement statement = prepare(db, sql);
    if (!statement)
        return sqlite3_errcode(db);
    const int code = sqlite3_step(statement.get());
    return code == SQLITE_ROW ? SQLITE_DONE : code;
}

int singleInteger(sqlite3* db, const char* sql, int& value) {
    Statement statement = prepare(db, sql);
    if (!statement)
        return sqlite3_errcode(db);
    const int code = sqlite3_step(statement.get());
    if (code != SQLITE_ROW)
        return code;
    value = sqlite3_column_int(statement.get(), 0);
    return SQLITE_OK;
}

void putLe(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint64_t getLe(const unsigned char* p, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= uint64_t{p[i]} << (8 * i);
    return value;
}

} // namespace

void SvcIndexStore::Closer::operator()(sqlite3* db) const {
    sqlite3_close_v2(db);
}

SvcIndexStore::SvcIndexStore(sqlite3* db, std::string path) : m_db(db), m_path(std::move(path)) {}

SvcIndexStore::~SvcIndexStore() = default;

HResult SvcIndexStore::open(const std::string& folder, std::unique_ptr<SvcIndexStore>& out,
                            std::string& error) {
    out.reset();
    const std::string path = folder + "/" + kFileName;
    sqlite3* raw = nullptr;
    const int opened =
        sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    std::unique_ptr<SvcIndexStore> store(new SvcIndexStore(raw, path));
    if (opened != SQLITE_OK) {
        error = "cannot open the index " + path + ": " +
                (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(opened));
        return hr::Fail;
    }
    sqlite3* db = store->m_db.get();
    sqlite3_busy_timeout(db, 5000);

    int applicationId = 0;
    int version = 0;
    int code = singleInteger(db, "PRAGMA application_id", applicationId);
    if (code == SQLITE_OK)
        code = singleInteger(db, "PRAGMA user_version", version);
    if (code != SQLITE_OK) {
        error = "the index " + path + " is not a readable database: " + sqlite3_errmsg(db);
        return isDamage(code) ? hr::InvalidData : hr::Fail;
    }
    int tables = 0;
    if (singleInteger(db, "SELECT count(*) FROM sqlite_schema", tables) != SQLITE_OK) {
        error = failure(db, "cannot read the index's schema");
        return hr::InvalidData;
    }
    if (tables != 0 && (applicationId != kApplicationId || version != kSchemaVersion)) {
        error = "the file " + path + " is not a landmark index of this version";
        return hr::InvalidData;
    }
    if (tables != 0) {
        Statement check = prepare(db, "PRAGMA quick_check");
        const unsigned char* verdict = nullptr;
        if (check && sqlite3_step(check.get()) == SQLITE_ROW)
            verdict = sqlite3_column_text(check.get(), 0);
        if (verdict == nullptr || std::string(reinterpret_cast<const char*>(verdict)) != "ok") {
            error = "the index " + path + " is damaged: " +
                    (verdict ? reinterpret_cast<const char*>(verdict) : sqlite3_errmsg(db));
            return hr::InvalidData;
        }
    }
    if (run(db, "PRAGMA journal_mode=WAL") != SQLITE_DONE ||
        run(db, "PRAGMA synchronous=FULL") != SQLITE_DONE) {
        error = failure(db, "cannot set up the index's journal");
        return hr::Fail;
    }
    if (tables == 0) {
        if (run(db, "CREATE TABLE IF NOT EXISTS index_tracks ("
                    " track_id INTEGER PRIMARY KEY,"
                    " landmark_count INTEGER NOT NULL,"
                    " landmarks BLOB NOT NULL)") != SQLITE_DONE ||
            run(db, ("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str()) !=
                SQLITE_DONE ||
            run(db, ("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str()) !=
                SQLITE_DONE) {
            error = failure(db, "cannot create the index");
            return hr::Fail;
        }
    }
    out = std::move(store);
    return hr::Ok;
}

HResult SvcIndexStore::forEach(
    const std::function<void(uint32_t trackId, const SvcLandmarks& landmarks)>& visit,
    std::string& error) {
    sqlite3* db = m_db.get();
    Statement statement = prepare(
        db, "SELECT track_id, landmark_count, landmarks FROM index_tracks ORDER BY track_id");
    if (!statement) {
        error = failure(db, "cannot read the index");
        return isDamage(sqlite3_errcode(db)) ? hr::InvalidData : hr::Fail;
    }
    SvcLandmarks landmarks;
    int code;
    while ((code = sqlite3_step(statement.get())) == SQLITE_ROW) {
        const int64_t id = sqlite3_column_int64(statement.get(), 0);
        const int64_t count = sqlite3_column_int64(statement.get(), 1);
        const void* blob = sqlite3_column_blob(statement.get(), 2);
        const int size = sqlite3_column_bytes(statement.get(), 2);
        const std::string bytes(static_cast<const char*>(blob),
                                blob ? static_cast<size_t>(size) : 0);
        if (id < 0 || id > UINT32_MAX || !decode(bytes, landmarks) ||
            static_cast<int64_t>(landmarks.size()) != count) {
            error =
                "the index " + m_path + " holds a damaged record for track " + std::to_string(id);
            return hr::InvalidData;
        }
        visit(static_cast<uint32_t>(id), landmarks);
    }
    if (code != SQLITE_DONE) {
        error = failure(db, "cannot read the index");
        return isDamage(code) ? hr::InvalidData : hr::Fail;
    }
    return hr::Ok;
}

HResult SvcIndexStore::put(uint32_t trackId, const SvcLandmarks& landmarks, std::string& error) {
    sqlite3* db = m_db.get();
    Statement statement = prepare(db, "INSERT OR REPLACE INTO index_tracks (track_id, "
                                      "landmark_count, landmarks) VALUES (?, ?, ?)");
    const std::string bytes = encode(landmarks);
    if (!statement || sqlite3_bind_int64(statement.get(), 1, trackId) != SQLITE_OK ||
        sqlite3_bind_int64(statement.get(), 2, static_cast<int64_t>(landmarks.size())) !=
            SQLITE_OK ||
        sqlite3_bind_blob64(statement.get(), 3, bytes.data(), bytes.size(), SQLITE_TRANSIENT) !=
            SQLITE_OK ||
        sqlite3_step(statement.get()) != SQLITE_DONE) {
        error = failure(db, "cannot store the track's landmarks");
        return hr::Fail;
    }
    return hr::Ok;
}

HResult SvcIndexStore::erase(uint32_t trackId, std::string& error) {
    sqlite3* db = m_db.get();
    Statement statement = prepare(db, "DELETE FROM index_tracks WHERE track_id = ?");
    if (!statement || sqlite3_bind_int64(statement.get(), 1, trackId) != SQLITE_OK ||
        sqlite3_step(statement.get()) != SQLITE_DONE) {
        error = failure(db, "cannot remove the track's landmarks");
        return hr::Fail;
    }
    return sqlite3_changes(db) == 0 ? HResult(hr::NothingFound) : HResult(hr::Ok);
}

uint64_t SvcIndexStore::fileBytes() const {
    uint64_t total = 0;
    for (const char* suffix : {"", "-wal"}) {
        struct stat info;
        if (::stat((m_path + suffix).c_str(), &info) == 0)
            total += static_cast<uint64_t>(info.st_size);
    }
    return total;
}

std::string SvcIndexStore::encode(const SvcLandmarks& landmarks) {
    std::string out;
    out.reserve(landmarks.size() * kRecordSize);
    for (const SvcLandmark& landmark : landmarks) {
        putLe(out, landmark.time, 4);
        putLe(out, landmark.frequency, 2);
        putLe(out, landmark.magnitude, 2);
    }
    return out;
}

bool SvcIndexStore::decode(const std::string& bytes, SvcLandmarks& out) {
    out.clear();
    if (bytes.size() % kRecordSize != 0)
        return false;
    out.reserve(bytes.size() / kRecordSize);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    uint32_t previous = 0;
    for (size_t at = 0; at < bytes.size(); at += kRecordSize) {
        SvcLandmark landmark;
        landmark.time = static_cast<uint32_t>(getLe(p + at, 4));
        landmark.frequency = static_cast<uint16_t>(getLe(p + at + 4, 2));
        landmark.magnitude = static_cast<uint16_t>(getLe(p + at + 6, 2));
        // Stored sorted by time, within a 32-bit timeline of frames.
        if (landmark.time < previous || landmark.frequency >= kMaxFrequency ||
            landmark.time > (1u << 30))
            return false;
        previous = landmark.time;
        out.push_back(landmark);
    }
    return true;
}
