#include "service/pg/SvcPgPool.h"

#include <utility>

SvcPgPool::Lease::Lease(SvcPgPool* pool, std::unique_ptr<SvcPgConnection> conn)
    : m_pool(pool), m_conn(std::move(conn)) {}

SvcPgPool::Lease::~Lease() {
    if (m_pool)
        m_pool->giveBack(std::move(m_conn));
}

SvcPgPool::Lease::Lease(Lease&& other) noexcept
    : m_pool(std::exchange(other.m_pool, nullptr)), m_conn(std::move(other.m_conn)) {}

bool SvcPgPool::isAddress(const std::string& location) {
    return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

SvcPgPool::SvcPgPool(std::string conninfo, size_t size)
    : m_conninfo(std::move(conninfo)), m_size(size == 0 ? 1 : size) {}

SvcPgPool::~SvcPgPool() = default;

HResult SvcPgPool::create(const std::string& conninfo, size_t size,
                          std::unique_ptr<SvcPgPool>& out, std::string& error) {
    std::unique_ptr<SvcPgPool> pool(new SvcPgPool(conninfo, size));
    std::unique_ptr<SvcPgConnection> first = SvcPgConnection::connect(conninfo, error);
    if (!first) {
        error = "cannot connect to the database: " + error;
        return hr::FileNotFound;
    }
    pool->m_idle.push_back(std::move(first));
    out = std::move(pool);
    return hr::Ok;
}

SvcPgPool::Lease SvcPgPool::acquire(std::chrono::milliseconds wait) {
    std::unique_lock lock(m_mutex);
    if (!m_free.wait_for(lock, wait, [&] { return !m_idle.empty() || m_lent < m_size; }))
        return {};
    ++m_lent;
    return lend(lock);
}

SvcPgPool::Lease SvcPgPool::acquireSpare() {
    std::unique_lock lock(m_mutex);
    // Free are the idle connections and those not yet made: m_size -
    // m_lent. Two must be: this one, and one for whoever asks next.
    if (m_lent + 2 > m_size)
        return {};
    ++m_lent;
    return lend(lock);
}

SvcPgPool::Lease SvcPgPool::lend(std::unique_lock<std::mutex>& lock) {
    while (!m_idle.empty()) {
        std::unique_ptr<SvcPgConnection> conn = std::move(m_idle.back());
        m_idle.pop_back();
        // One the server closed meanwhile (a restart) is replaced now
        // rather than failing the caller's first statement.
        if (conn->stillOpen())
            return Lease(this, std::move(conn));
    }
    // Connecting takes a round trip or a time-out: not under the lock.
    lock.unlock();
    std::string error;
    std::unique_ptr<SvcPgConnection> conn = SvcPgConnection::connect(m_conninfo, error);
    if (!conn) {
        lock.lock();
        --m_lent;
        m_free.notify_one();
        return {};
    }
    return Lease(this, std::move(conn));
}

void SvcPgPool::giveBack(std::unique_ptr<SvcPgConnection> conn) {
    std::lock_guard lock(m_mutex);
    --m_lent;
    // A connection left inside a transaction or cut off is not lent again.
    if (conn && conn->healthy())
        m_idle.push_back(std::move(conn));
    m_free.notify_one();
}
