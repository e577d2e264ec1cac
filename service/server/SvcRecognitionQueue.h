// Recognitions in flight: a request number for each accepted signature, a
// pool of threads that match them, and the outcomes kept for a bounded time
// so that clients can poll for them.
//
// Request numbers are random, non-zero and unique among the kept requests,
// so that one client cannot guess another's, and a result is given only to
// the device that asked for it. The queue holds at most a fixed number of
// requests (running or finished), and at most a few waiting or running for
// one device and for one client address, so that one client cannot fill it
// for everyone; beyond that `submit` refuses, and the client is told to try
// later.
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

// How many requests one device and one client address may have waiting or
// running at once.
struct SvcRecognitionBounds {
    size_t perDevice = 4;
    size_t perAddress = 64;
};

class SvcRecognitionQueue {
public:
    // Runs on a pool thread; `context` is what submit() was given.
    using Matcher =
        std::function<SvcMatchOutcome(const VxSignature& signature, const std::string& context)>;

    // Unavailable: the shared results cannot be reached just now.
    enum class State { Unknown, Pending, Done, Unavailable };

    SvcRecognitionQueue(unsigned threads, std::chrono::milliseconds keepFor, size_t capacity,
                        Matcher matcher, SvcRecognitionBounds bounds = {});
    ~SvcRecognitionQueue();
    SvcRecognitionQueue(const SvcRecognitionQueue&) = delete;
    SvcRecognitionQueue& operator=(const SvcRecognitionQueue&) = delete;

    // Shares request numbers and outcomes with the other nodes of a
    // deployment (null: this node alone). Set before the first submit; the
    // store outlives the queue.
    void share(SvcSharedResults* shared) { m_shared = shared; }

    // Queues a signature for `device` (the matcher's context) asking from
    // `address`; returns its request number, or 0 when the queue is full,
    // the device or address already has its share waiting, or the shared
    // results cannot be reached.
    uint32_t submit(VxSignature signature, std::string device, std::string address = {});
    // The request's state for `device`; a request another device submitted
    // is Unknown. `outcome` is set when it is Done. A request this node
    // does not hold is looked up in the shared results.
    State poll(uint32_t requestId, const std::string& device, SvcMatchOutcome& outcome);
    // Requests kept (pending or finished).
    size_t size();

private:
    struct Entry {
        State state = State::Pending;
        std::string device;
        std::string address;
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
    static void release(std::unordered_map<std::string, size_t>& counts, const std::string& key);

    const std::chrono::milliseconds m_keepFor;
    const size_t m_capacity;
    const SvcRecognitionBounds m_bounds;
    Matcher m_matcher;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    std::unordered_map<uint32_t, Entry> m_entries;
    // Requests waiting or running, by device and by address.
    std::unordered_map<std::string, size_t> m_pendingByDevice;
    std::unordered_map<std::string, size_t> m_pendingByAddress;
    // Finished requests in the order they finished, which is the order in
    // which they expire (every result is kept equally long).
    std::deque<std::pair<std::chrono::steady_clock::time_point, uint32_t>> m_finished;
    std::mt19937 m_random;
    bool m_stopping = false;
    SvcSharedResults* m_shared = nullptr;
    std::vector<std::thread> m_threads;
};
