#include "service/server/SvcPgResults.h"

#include "service/pg/SvcPgPool.h"
#include "service/pg/SvcPgSchema.h"
#include "service/server/SvcRecognitionQueue.h"

namespace {

const std::vector<SvcPgSchema::Migration> kMigrations = {
    {
        "CREATE TABLE recognition_results(request_id integer PRIMARY KEY, "
        "context text NOT NULL, done boolean NOT NULL DEFAULT false, "
        "matched boolean NOT NULL DEFAULT false, failed boolean NOT NULL DEFAULT false, "
        "track_id integer NOT NULL DEFAULT 0, score double precision NOT NULL DEFAULT 0, "
        "offset_seconds double precision NOT NULL DEFAULT 0, expires timestamptz NOT NULL)",
        "CREATE INDEX recognition_results_by_expiry ON recognition_results(expires)",
    },
};

} // namespace

HResult SvcPgResults::open(std::shared_ptr<SvcPgPool> pool, std::unique_ptr<SvcPgResults>& out,
                           std::string& error) {
    {
        SvcPgPool::Lease conn = pool->acquire();
        if (!conn) {
            error = "cannot connect to the database";
            return hr::FileNotFound;
        }
        HResult r = SvcPgSchema::migrate(*conn, "results", kMigrations, error);
        if (r.failed())
            return r;
    }
    out.reset(new SvcPgResults(std::move(pool)));
    return hr::Ok;
}

HResult SvcPgResults::reserve(uint32_t requestId, const std::string& context, int64_t seconds) {
    SvcPgPool::Lease conn = m_pool->acquire();
    if (!conn)
        return hr::Fail;
    // Expired rows go a few at a time, so no request pays for many. Rows
    // that another request is deleting already are skipped, not waited for:
    // requests clearing the same rows would queue behind one another and
    // deadlock.
    conn->run("results_expire",
              "DELETE FROM recognition_results WHERE request_id IN (SELECT request_id FROM "
              "recognition_results WHERE expires < now() LIMIT 16 FOR UPDATE SKIP LOCKED)")
        .ok();
    SvcPgParams p;
    p.add(int64_t{requestId}).add(context).add(seconds);
    SvcPgResult r = conn->run("results_reserve",
                              "INSERT INTO recognition_results(request_id, context, expires) "
                              "VALUES($1, $2, now() + make_interval(secs => $3)) "
                              "ON CONFLICT(request_id) DO UPDATE SET context = EXCLUDED.context, "
                              "done = false, matched = false, failed = false, track_id = 0, "
                              "score = 0, offset_seconds = 0, expires = EXCLUDED.expires "
                              "WHERE recognition_results.expires < now()",
                              p);
    if (!r.ok())
        return hr::Fail;
    return r.affected() == 1 ? HResult(hr::Ok) : HResult(hr::AlreadyExists);
}

HResult SvcPgResults::publish(uint32_t requestId, const SvcMatchOutcome& outcome, int64_t seconds) {
    SvcPgPool::Lease conn = m_pool->acquire();
    if (!conn)
        return hr::Fail;
    SvcPgParams p;
    p.add(int64_t{requestId}).add(outcome.matched ? "t" : "f").add(outcome.failed ? "t" : "f");
    p.add(int64_t{outcome.trackId}).addReal(outcome.score).addReal(outcome.offsetSeconds);
    p.add(seconds);
    return conn->run("results_publish",
                     "UPDATE recognition_results SET done = true, matched = $2, failed = $3, "
                     "track_id = $4, score = $5, offset_seconds = $6, "
                     "expires = now() + make_interval(secs => $7) WHERE request_id = $1",
                     p)
                   .ok()
               ? HResult(hr::Ok)
               : HResult(hr::Fail);
}

HResult SvcPgResults::find(uint32_t requestId, const std::string& context, Found& state,
                           SvcMatchOutcome& outcome) {
    state = Found::Unknown;
    SvcPgPool::Lease conn = m_pool->acquire();
    if (!conn)
        return hr::Fail;
    SvcPgParams p;
    p.add(int64_t{requestId}).add(context);
    SvcPgResult r = conn->run("results_find",
                              "SELECT done, matched, failed, track_id, score, offset_seconds "
                              "FROM recognition_results WHERE request_id = $1 AND context = $2 "
                              "AND expires >= now()",
                              p);
    if (!r.ok())
        return hr::Fail;
    if (r.rows() == 0)
        return hr::Ok;
    if (r.text(0, 0) != "t") {
        state = Found::Pending;
        return hr::Ok;
    }
    state = Found::Done;
    outcome = SvcMatchOutcome{};
    outcome.matched = r.text(0, 1) == "t";
    outcome.failed = r.text(0, 2) == "t";
    outcome.trackId = static_cast<uint32_t>(r.integer(0, 3));
    outcome.score = r.real(0, 4);
    outcome.offsetSeconds = r.real(0, 5);
    return hr::Ok;
}
