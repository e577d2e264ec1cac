#include "service/index/SvcSharedWork.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Job {
    const std::function<void(size_t)>* work = nullptr; // the caller's, while it waits
    size_t count = 0;
    std::atomic<size_t> next{0};
    std::mutex lock;
    size_t done = 0; // under lock
    std::condition_variable finished;
    // What the first piece to throw threw (under lock), for the caller: an
    // exception must not end a helper, nor leave the caller while helpers
    // still work on its data.
    std::exception_ptr error;

    // Takes pieces until none is left.
    void take() {
        size_t mine = 0;
        std::exception_ptr thrown;
        for (size_t i; (i = next++) < count; ++mine) {
            try {
                (*work)(i);
            } catch (...) {
                if (!thrown)
                    thrown = std::current_exception();
            }
        }
        if (mine == 0)
            return;
        std::lock_guard guard(lock);
        if (thrown && !error)
            error = thrown;
        done += mine;
        if (done == count)
            finished.notify_all();
    }
};

class Helpers {
public:
    static Helpers& shared() {
        static Helpers helpers;
        return helpers;
    }

    void forEach(size_t count, const std::function<void(size_t)>& work) {
        const auto job = std::make_shared<Job>();
        job->work = &work;
        job->count = count;
        {
            std::lock_guard guard(m_lock);
            m_jobs.push_back(job);
        }
        m_wake.notify_all();
        job->take();
        {
            std::lock_guard guard(m_lock);
            std::erase(m_jobs, job);
        }
        // A helper may still be in a piece it took.
        std::unique_lock wait(job->lock);
        job->finished.wait(wait, [&] { return job->done == job->count; });
        if (job->error)
            std::rethrow_exception(job->error);
    }

private:
    Helpers() {
        // Helpers that cannot be started (the process is out of threads or
        // of address space) are done without: the callers take every piece
        // themselves. Letting the failure out would leave the ones started
        // running in a vector being unwound, which ends the process.
        m_threads.reserve(SvcSharedWork::kHelpers);
        for (unsigned i = 0; i < SvcSharedWork::kHelpers; ++i) {
            try {
                m_threads.emplace_back([this] { serve(); });
            } catch (const std::exception&) {
                break;
            }
        }
    }
    ~Helpers() {
        {
            std::lock_guard guard(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
    }

    void serve() {
        std::unique_lock guard(m_lock);
        for (;;) {
            m_wake.wait(guard, [&] { return m_stop || !m_jobs.empty(); });
            if (m_stop)
                return;
            const std::shared_ptr<Job> job = m_jobs.front();
            if (job->next >= job->count) {
                // Every piece taken; its caller has it removed, or will.
                m_jobs.pop_front();
                continue;
            }
            guard.unlock();
            job->take();
            guard.lock();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<Job>> m_jobs;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

} // namespace

void SvcSharedWork::forEach(size_t count, const std::function<void(size_t)>& work) {
    if (count == 0)
        return;
    if (count == 1) {
        work(0);
        return;
    }
    Helpers::shared().forEach(count, work);
}
