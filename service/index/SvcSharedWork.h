// A few threads that join a query in the parts of its work that split into
// independent pieces (the lookups of many keys, the checks of many
// candidates): a single query's time is mostly reads from memory, and each
// core keeps only so many under way.
//
// The caller takes pieces itself too, so it never waits for helpers busy
// with another query's work: with every helper busy it does all of it alone,
// as without them. The helpers start with the first shared work; those that
// cannot be started then (no threads or address space left) are done without.
//
// Threads: any number of callers may share work at once.
#pragma once

#include <cstddef>
#include <functional>

namespace SvcSharedWork {

// Helpers besides the caller.
constexpr unsigned kHelpers = 3;

// Calls work(i) once for each i < count, on this thread and on the helpers
// free meanwhile; returns when every call has returned. Should calls throw,
// the first exception caught is rethrown here, after every call returned.
void forEach(size_t count, const std::function<void(size_t)>& work);

} // namespace SvcSharedWork
