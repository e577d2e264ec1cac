// Recognitions in flight: a request number for each accepted signature, a
// pool of threads that match them, and the outcomes kept for a bounded time
// so that clients can poll for them.
//
// Request numbers are random, non-zero and unique among the kept requests,
// so that one client cannot guess another's. The queue holds at most a
// fixed number of requests (running or finished); beyond that `submit`
// refuses, and the client is told to try later.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/reader/VxSignature.h"
#include "service/server/SvcSharedResults.h"

struct SvcMatchOutcome {
    bool matched = false;
    uint32_t trackId = 0;
    double score = 0;
    double offsetSeconds = 0;
    bool failed = false; // the matcher could not run
};

class SvcRecognitionQueue {
public:
    // Runs on a pool thread; `context` is what submit() was given.
    using Matcher =
        std::function<SvcMatchOutcome(const VxSignature& signature, const std::string& context)>;

    // Unavailable: the shared results cannot be reached just now.
    enum class State { Unknown, Pending, Done, Unavailable };

    SvcRecognitionQueue(unsigned threads, std::chrono::milliseconds keepFor, size_t capacity,
                        Matcher matcher);
    ~SvcRecognitionQueue();
    SvcRecognitionQueue(const SvcRecognitionQueue&) = delete;
    SvcRecognitionQueue& operator=(const SvcRecognitionQueue&) = delete;

    // Shares request numbers and outcomes with the other nodes of a
    // deployment (null: this node alone). Set before the first submit; the
    // store outlives the queue.
    void share(SvcSharedResults* shared) { m_shared = shared; }

    // Queues a signature; returns its request number, or 0 when full (or
    // when the shared results cannot be reached).
    uint32_t submit(VxSignature signature, std::string context);
    // The request's state; `outcome` is set when it is Done. A request
    // this node does not hold is looked up in the shared results.
    State poll(uint32_t requestId, SvcMatchOutcome& outcome);
    // Requests kept (pending or finished).
    size_t size();

private:
    struct Entry {
        State state = State::Pending;
        SvcMatchOutcome outcome;
        std::chrono::steady_clock::time_point expires;
    };
    struct Job {
        uint32_t id;
        VxSignature signature;
        std::string context;
    };

    void run();
    void expire(std::chrono::steady_clock::time_point now);

    const std::chrono::milliseconds m_keepFor;
    const size_t m_capacity;
    Matcher m_matcher;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    std::unordered_map<uint32_t, Entry> m_entries;
    // Finished requests in the order they finished, which is the order in
    // which they expire (every result is kept equally long).
    std::deque<std::pair<std::chrono::steady_clock::time_point, uint32_t>> m_finished;
    std::mt19937 m_random;
    bool m_stopping = false;
    SvcSharedResults* m_shared = nullptr;
    std::vector<std::thread> m_threads;
};
