// Recognition results kept in the deployment's PostgreSQL database, so any
// node answers a poll for a request that another node accepted. Rows expire
// with the results; each reservation also clears a few expired rows that no
// other reservation is clearing.
#pragma once

#include <memory>

#include "service/server/SvcSharedResults.h"

class SvcPgPool;

class SvcPgResults : public SvcSharedResults {
public:
    // Makes or migrates the table. `error` says why it failed.
    [[nodiscard]] static HResult open(std::shared_ptr<SvcPgPool> pool,
                                      std::unique_ptr<SvcPgResults>& out, std::string& error);

    HResult reserve(uint32_t requestId, const std::string& context, int64_t seconds) override;
    HResult publish(uint32_t requestId, const SvcMatchOutcome& outcome, int64_t seconds) override;
    HResult find(uint32_t requestId, const std::string& context, Found& state,
                 SvcMatchOutcome& outcome) override;

private:
    explicit SvcPgResults(std::shared_ptr<SvcPgPool> pool) : m_pool(std::move(pool)) {}

    std::shared_ptr<SvcPgPool> m_pool;
};
