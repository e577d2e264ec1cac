// A small pool of connections to one PostgreSQL database, shared by the
// threads of a service node. A connection is lent for one operation and
// comes back when the lease ends; one that broke meanwhile (the server
// restarted, the network dropped) is closed instead, and the next lease
// connects afresh, so a node recovers by itself once the server is back.
// While the server is unreachable a lease is empty, at once or after a
// short wait for a free connection, and the caller reports a failure.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/HResult.h"
#include "service/pg/SvcPgConnection.h"

class SvcPgPool {
public:
    class Lease {
    public:
        Lease() = default;
        Lease(SvcPgPool* pool, std::unique_ptr<SvcPgConnection> conn);
        ~Lease();
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&&) = delete;
        Lease(const Lease&) = delete;

        explicit operator bool() const { return m_conn != nullptr; }
        SvcPgConnection* operator->() const { return m_conn.get(); }
        SvcPgConnection& operator*() const { return *m_conn; }

    private:
        SvcPgPool* m_pool = nullptr;
        std::unique_ptr<SvcPgConnection> m_conn;
    };

    // Whether `location` names a PostgreSQL database (a postgresql:// or
    // postgres:// address) rather than a folder.
    static bool isAddress(const std::string& location);

    // Connects once to check the address; hr::FileNotFound with `error`
    // when the server cannot be reached or refuses.
    [[nodiscard]] static HResult create(const std::string& conninfo, size_t size,
                                        std::unique_ptr<SvcPgPool>& out, std::string& error);
    ~SvcPgPool();

    // A connection, or an empty lease when none is free within `wait` or
    // the server cannot be reached.
    Lease acquire(std::chrono::milliseconds wait = std::chrono::milliseconds(5000));
    // A further connection for work that can also do without one (a query
    // that spreads its statements over several): an idle one, or a new one
    // while the pool is below its size, and only while one more stays free
    // for others. Never waits for a connection to come back.
    Lease acquireSpare();

    const std::string& conninfo() const { return m_conninfo; }

private:
    SvcPgPool(std::string conninfo, size_t size);
    void giveBack(std::unique_ptr<SvcPgConnection> conn);
    // Lends an idle connection that is still open, or connects a new one;
    // `lock` holds m_mutex, and m_lent already counts the lease.
    Lease lend(std::unique_lock<std::mutex>& lock);

    const std::string m_conninfo;
    const size_t m_size;
    std::mutex m_mutex;
    std::condition_variable m_free;
    std::vector<std::unique_ptr<SvcPgConnection>> m_idle;
    size_t m_lent = 0; // leases out, and connects in progress
};
