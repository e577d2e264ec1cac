#include "service/index/SvcIndexStore.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include "sqlite/SqliteError.h"

namespace {

// "VxLm": marks the file as ours; the schema version follows in user_version.
constexpr int kApplicationId = 0x56784C6D;
constexpr int kSchemaVersion = 1;
constexpr size_t kRecordSize = 8;
// Frequencies beyond the spectrum's 512 bins cannot come from the engine.
constexpr uint32_t kMaxFrequency = 512 * 64;

std::string failure(SqliteConnection& db, const char* what) {
    return std::string(what) + ": " + db.errorMessage();
}

bool isDamage(int code) {
    return sqlite_error::isUnreadableFile(code);
}

// Runs a statement without results; returns the SQLite code.
int run(SqliteConnection& db, const char* sql) {
    SqliteStatement statement(db, sql);
    if (!statement.valid())
        return db.errorCode();
    const int code = statement.step();
    return code == SQLITE_ROW ? SQLITE_DONE : code;
}

int singleInteger(SqliteConnection& db, const char* sql, int& value) {
    SqliteStatement statement(db, sql);
    if (!statement.valid())
        return db.errorCode();
    const int code = statement.step();
    if (code != SQLITE_ROW)
        return code;
    value = static_cast<int>(statement.integer(0));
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

SvcIndexStore::SvcIndexStore(std::unique_ptr<SqliteConnection> db, std::string path)
    : m_db(std::move(db)), m_path(std::move(path)) {}

SvcIndexStore::~SvcIndexStore() = default;

HResult SvcIndexStore::open(const std::string& folder, std::unique_ptr<SvcIndexStore>& out,
                            std::string& error) {
    out.reset();
    const std::string path = folder + "/" + kFileName;
    constexpr SqliteOpenOptions kOptions{
        .busyTimeoutMs = 5000, .serialized = true, .extendedCodes = false, .setup = nullptr};
    int opened = SQLITE_OK;
    std::string message;
    std::unique_ptr<SqliteConnection> connection =
        SqliteConnection::open(path, kOptions, &opened, &message);
    if (!connection) {
        error = "cannot open the index " + path + ": " + message;
        return hr::Fail;
    }
    std::unique_ptr<SvcIndexStore> store(new SvcIndexStore(std::move(connection), path));
    SqliteConnection& db = *store->m_db;

    int applicationId = 0;
    int version = 0;
    int code = singleInteger(db, "PRAGMA application_id", applicationId);
    if (code == SQLITE_OK)
        code = singleInteger(db, "PRAGMA user_version", version);
    if (code != SQLITE_OK) {
        error = "the index " + path + " is not a readable database: " + db.errorMessage();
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
        SqliteStatement check(db, "PRAGMA quick_check");
        const bool stepped = check.step() == SQLITE_ROW;
        const std::string verdict = stepped ? check.text(0) : std::string();
        if (!stepped || verdict != "ok") {
            error = "the index " + path + " is damaged: " + (stepped ? verdict : db.errorMessage());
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
    SqliteConnection& db = *m_db;
    SqliteStatement statement(
        db, "SELECT track_id, landmark_count, landmarks FROM index_tracks ORDER BY track_id");
    if (!statement.valid()) {
        error = failure(db, "cannot read the index");
        return isDamage(db.errorCode()) ? hr::InvalidData : hr::Fail;
    }
    SvcLandmarks landmarks;
    int code;
    while ((code = statement.step()) == SQLITE_ROW) {
        const int64_t id = statement.integer(0);
        const int64_t count = statement.integer(1);
        const std::string bytes = statement.blob(2);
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
    SqliteConnection& db = *m_db;
    SqliteStatement statement(db, "INSERT OR REPLACE INTO index_tracks (track_id, "
                                  "landmark_count, landmarks) VALUES (?, ?, ?)");
    const std::string bytes = encode(landmarks);
    statement.bind(1, int64_t{trackId})
        .bind(2, static_cast<int64_t>(landmarks.size()))
        .bindBlob(3, bytes);
    if (!statement.run()) {
        error = failure(db, "cannot store the track's landmarks");
        return hr::Fail;
    }
    return hr::Ok;
}

HResult SvcIndexStore::erase(uint32_t trackId, std::string& error) {
    SqliteConnection& db = *m_db;
    SqliteStatement statement(db, "DELETE FROM index_tracks WHERE track_id = ?");
    if (!statement.bind(1, int64_t{trackId}).run()) {
        error = failure(db, "cannot remove the track's landmarks");
        return hr::Fail;
    }
    return db.changes() == 0 ? HResult(hr::NothingFound) : HResult(hr::Ok);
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
