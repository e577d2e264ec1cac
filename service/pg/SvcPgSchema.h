// Tables made and changed by version. Each part of the service that keeps
// tables in the database (the catalogue, the landmark index) names itself
// and lists its migrations: migration n takes its tables from version n to
// n + 1. `migrate` applies those not yet applied, each in one transaction,
// under a lock that nodes starting at the same time share, and records the
// version reached in the table "schema_versions".
#pragma once

#include <string>
#include <vector>

#include "platform/HResult.h"
#include "service/pg/SvcPgConnection.h"

class SvcPgSchema {
public:
    using Migration = std::vector<const char*>; // statements, in order

    // hr::InvalidData when the database holds a newer version than this
    // program knows, or tables of another program; `error` says why.
    [[nodiscard]] static HResult migrate(SvcPgConnection& conn, const std::string& component,
                                         const std::vector<Migration>& migrations,
                                         std::string& error);
};
