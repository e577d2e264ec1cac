// Recognition results that every node of a deployment can answer for: the
// node that accepts a signature reserves its request number here and
// publishes the outcome when it has one, so that a client whose next poll
// reaches another node still gets it. One machine needs none of this (the
// queue keeps its own); SvcPgResults keeps them in the shared database.
#pragma once

#include <cstdint>
#include <string>

#include "platform/HResult.h"

struct SvcMatchOutcome;

class SvcSharedResults {
public:
    enum class Found { Unknown, Pending, Done };

    virtual ~SvcSharedResults() = default;
    // Claims a request number for `seconds`; hr::AlreadyExists when another
    // node holds it, another failure when the store cannot be reached.
    [[nodiscard]] virtual HResult reserve(uint32_t requestId, const std::string& context,
                                          int64_t seconds) = 0;
    // Stores the outcome of a reserved request, kept for `seconds` more.
    [[nodiscard]] virtual HResult publish(uint32_t requestId, const SvcMatchOutcome& outcome,
                                          int64_t seconds) = 0;
    // What is known of a request of `context` (a request of another is
    // Unknown); hr::Fail when the store cannot be reached.
    [[nodiscard]] virtual HResult find(uint32_t requestId, const std::string& context, Found& state,
                                       SvcMatchOutcome& outcome) = 0;
};
