/*
 * Queues signatures for a pool of worker threads and keeps each outcome until its device has had
 * time to collect it. submit() creates an entry and a job under a fresh number, run() matches the
 * job and marks the entry done, and poll() reports the entry's state. One mutex guards the
 * entries, jobs, expiry list, pending counts and random generator; the matcher and the shared
 * store are called without it. With a shared store, numbers are reserved and outcomes published
 * there, so that other nodes can answer polls.
 */
#include "service/server/SvcRecognitionQueue.h"

SvcRecognitionQueue::SvcRecognitionQueue(unsigned threads, std::chrono::milliseconds keepFor,
                                         size_t capacity, Matcher matcher,
                                         SvcRecognitionBounds bounds)
    : m_keepFor(keepFor), m_capacity(capacity), m_bounds(bounds), m_matcher(std::move(matcher)),
      m_random(std::random_device{}()) {
    // At least one worker is started, as with none the jobs would wait forever. Starting them in
    // the body means the members set above are ready before run() uses them.
    for (unsigned i = 0; i < std::max(1u, threads); ++i)
        m_threads.emplace_back([this] { run(); });
}

SvcRecognitionQueue::~SvcRecognitionQueue() {
    {
        // Set under the lock so that a worker about to sleep cannot miss the wake-up. Jobs still
        // queued are dropped, but a match in progress is finished before its thread can be joined.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& t : m_threads)
        t.join();
}

// The caller holds the mutex. Results are listed as they finish and all are kept equally long, so
// the first one not yet due ends the search.
void SvcRecognitionQueue::expire(std::chrono::steady_clock::time_point now) {
    while (!m_finished.empty() && m_finished.front().first <= now) {
        auto it = m_entries.find(m_finished.front().second);
        // The entry is checked again because poll() may have erased it and its number may since
        // belong to a newer request.
        if (it != m_entries.end() && it->second.state == State::Done && it->second.expires <= now)
            m_entries.erase(it);
        m_finished.pop_front();
    }
}

// Removes a count that reaches zero, so the maps hold just the devices and addresses with work
// pending.
void SvcRecognitionQueue::release(std::unordered_map<std::string, size_t>& counts,
                                  const std::string& key) {
    auto it = counts.find(key);
    if (it != counts.end() && --it->second == 0)
        counts.erase(it);
}

uint32_t SvcRecognitionQueue::submit(VxSignature signature, std::string device,
                                     std::string address) {
    std::unique_lock lock(m_mutex);
    auto now = std::chrono::steady_clock::now();
    expire(now);
    // Finished results still being kept count towards the capacity too, hence the expire() call
    // first.
    if (m_entries.size() >= m_capacity)
        return 0;
    auto deviceCount = m_pendingByDevice.find(device);
    auto addressCount = m_pendingByAddress.find(address);
    if ((deviceCount != m_pendingByDevice.end() && deviceCount->second >= m_bounds.perDevice) ||
        (addressCount != m_pendingByAddress.end() && addressCount->second >= m_bounds.perAddress))
        return 0;
    uint32_t id = 0;
    for (int attempt = 0;; ++attempt) {
        // Non-zero and below 2^31, so that clients printing it signed agree.
        id = 0;
        // Zero is skipped because it is the value submit() returns for a refusal.
        while (id == 0 || m_entries.count(id) != 0)
            id = m_random() & 0x7FFFFFFFu;
        Entry& entry = m_entries[id];
        entry.expires = now + m_keepFor;
        entry.device = device;
        entry.address = address;
        if (!m_shared)
            break;
        // The number must be free on every node; the store is asked
        // without the lock, the entry holding the number meanwhile.
        lock.unlock();
        // The cast drops fractions, so a second is added: 2500 ms becomes 2 + 1 = 3 s, and the
        // reservation is not shorter than the keeping time.
        const int64_t seconds =
            std::chrono::duration_cast<std::chrono::seconds>(m_keepFor).count() + 1;
        const HResult reserved = m_shared->reserve(id, device, seconds);
        lock.lock();
        if (reserved.succeeded())
            break;
        // Only a number already taken is worth another draw, up to nine tries in all; any other
        // failure refuses the request.
        m_entries.erase(id);
        if (reserved != hr::AlreadyExists || attempt >= 8)
            return 0;
    }
    // Counted once the number is secured, so the refusals above have nothing to undo. The device
    // is copied here because the job still needs it.
    ++m_pendingByDevice[device];
    ++m_pendingByAddress[std::move(address)];
    m_jobs.push_back({id, std::move(signature), std::move(device)});
    lock.unlock();
    m_wake.notify_one();
    return id;
}

SvcRecognitionQueue::State SvcRecognitionQueue::poll(uint32_t requestId, const std::string& device,
                                                     SvcMatchOutcome& outcome) {
    std::unique_lock lock(m_mutex);
    auto it = m_entries.find(requestId);
    if (it == m_entries.end() && m_shared) {
        // Accepted by another node, perhaps: the shared results answer,
        // for the same device only.
        lock.unlock();
        SvcSharedResults::Found found = SvcSharedResults::Found::Unknown;
        if (m_shared->find(requestId, device, found, outcome).failed())
            return State::Unavailable;
        return found == SvcSharedResults::Found::Done      ? State::Done
               : found == SvcSharedResults::Found::Pending ? State::Pending
                                                           : State::Unknown;
    }
    // Another device's request is answered as if there were none, so that
    // request numbers cannot be probed.
    if (it == m_entries.end() || it->second.device != device)
        return State::Unknown;
    // Checked here because expire() runs only on submit, and a quiet queue would otherwise serve
    // stale results.
    if (it->second.state == State::Done && it->second.expires <= std::chrono::steady_clock::now()) {
        m_entries.erase(it);
        return State::Unknown;
    }
    if (it->second.state == State::Done)
        outcome = it->second.outcome;
    return it->second.state;
}

size_t SvcRecognitionQueue::size() {
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

void SvcRecognitionQueue::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            // Tested before the queue is looked at, so stopping wins over waiting jobs.
            if (m_stopping)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        SvcMatchOutcome outcome;
        try {
            outcome = m_matcher(job.signature, job.context);
        } catch (...) {
            // A matcher that throws (out of memory) fails this request only.
            outcome = SvcMatchOutcome{};
            outcome.failed = true;
        }
        if (m_shared) {
            const int64_t seconds =
                std::chrono::duration_cast<std::chrono::seconds>(m_keepFor).count();
            // A node that cannot publish still answers the polls that reach
            // it; the others say "not ready" until the result expires.
            m_shared->publish(job.id, outcome, seconds).ignore();
        }
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find(job.id);
        if (it != m_entries.end()) {
            it->second.state = State::Done;
            it->second.outcome = outcome;
            // Released together with the change to Done, so the bounds apply to unfinished
            // requests and a device may submit again as soon as it can see its result.
            release(m_pendingByDevice, it->second.device);
            release(m_pendingByAddress, it->second.address);
            // The time runs from completion, so a long wait in the queue does not shorten it.
            // Taking the clock under the lock keeps the list in the order expire() relies on.
            it->second.expires = std::chrono::steady_clock::now() + m_keepFor;
            m_finished.emplace_back(it->second.expires, job.id);
        }
    }
}
