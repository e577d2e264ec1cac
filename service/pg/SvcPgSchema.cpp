#include "service/pg/SvcPgSchema.h"

namespace {
// The advisory lock that serialises migrations across nodes.
constexpr int64_t kMigrationLock = 0x56584d49; // "VXMI"
} // namespace

HResult SvcPgSchema::migrate(SvcPgConnection& conn, const std::string& component,
                             const std::vector<Migration>& migrations, std::string& error) {
    for (;;) {
        SvcPgTransaction tx(conn);
        if (!tx.open()) {
            error = conn.lastError();
            return hr::Fail;
        }
        SvcPgParams lockKey;
        lockKey.add(kMigrationLock);
        if (!conn.run("schema_lock", "SELECT pg_advisory_xact_lock($1)", lockKey).ok()) {
            error = conn.lastError();
            return hr::Fail;
        }
        SvcPgResult has = conn.run("schema_has_versions",
                                   "SELECT to_regclass('schema_versions') IS NOT NULL, "
                                   "(SELECT COUNT(*) FROM pg_tables WHERE schemaname = "
                                   "current_schema())");
        if (!has.ok()) {
            error = has.message();
            return hr::Fail;
        }
        if (has.text(0, 0) != "t") {
            if (has.integer(0, 1) > 0) {
                error = "the database holds tables of another program";
                return hr::InvalidData;
            }
            if (!conn.run("schema_create_versions",
                          "CREATE TABLE schema_versions(component text PRIMARY KEY, "
                          "version integer NOT NULL)")
                     .ok()) {
                error = conn.lastError();
                return hr::Fail;
            }
        }
        SvcPgParams name;
        name.add(component);
        SvcPgResult current = conn.run(
            "schema_version", "SELECT version FROM schema_versions WHERE component = $1", name);
        if (!current.ok()) {
            error = current.message();
            return hr::Fail;
        }
        const int64_t version = current.rows() ? current.integer(0, 0) : 0;
        if (version > static_cast<int64_t>(migrations.size())) {
            error = "the database's " + component + " tables are of version " +
                    std::to_string(version) + ", newer than this program knows";
            return hr::InvalidData;
        }
        if (version == static_cast<int64_t>(migrations.size()))
            return tx.commit() ? HResult(hr::Ok) : HResult(hr::Fail);
        const Migration& step = migrations[static_cast<size_t>(version)];
        for (size_t i = 0; i < step.size(); ++i) {
            // Statement names are per text: one name for each statement of
            // each migration.
            const std::string statement =
                "schema_" + component + "_" + std::to_string(version) + "_" + std::to_string(i);
            SvcPgResult r = conn.run(statement.c_str(), step[i]);
            if (!r.ok()) {
                error = "cannot migrate the " + component + " tables to version " +
                        std::to_string(version + 1) + ": " + r.message();
                return hr::Fail;
            }
        }
        SvcPgParams done;
        done.add(component).add(version + 1);
        if (!conn.run("schema_set_version",
                      "INSERT INTO schema_versions(component, version) VALUES($1, $2) "
                      "ON CONFLICT(component) DO UPDATE SET version = EXCLUDED.version",
                      done)
                 .ok() ||
            !tx.commit()) {
            error = conn.lastError();
            return hr::Fail;
        }
    }
}
