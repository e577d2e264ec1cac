/*
 * Keeps, for each thread, a list of the volumes it has a write transaction on, and lends the
 * connection behind an entry to code running on that thread. begin() either takes a new connection
 * from the volume and adds an entry, or finds the entry and opens a savepoint on its connection.
 * Commit() or the destructor finishes the transaction, and for the outermost one end() drops the
 * entry and hands the connection back. Entries are raw pointers into the outermost object, so
 * nested transactions must end before it, and on the thread that began them.
 */
#include "storage/VolumeTransaction.h"

#include "sqlite/SqliteConnection.h"
#include "sqlite/SqliteTransaction.h"
#include "sqlite/SqliteError.h"
#include "storage/StorageVolume.h"

#include <sqlite3.h>

#include <algorithm>
#include <vector>

struct VolumeTransaction::Open {
    // Compared by address only; the transaction's shared_ptr keeps the volume alive meanwhile.
    const StorageVolume* volume = nullptr;
    std::unique_ptr<SqliteConnection> connection;
    // Set at any nesting depth, read by the outermost Commit().
    bool flushWanted = false;
};

namespace {

// Commit() passes SQLITE_OK through here as well, so that code must map to success.
HResult fail(int rc) {
    return sqlite_error::toResult(rc);
}

} // namespace

std::vector<VolumeTransaction::Open*>& VolumeTransaction::openOfThisThread() {
    thread_local std::vector<Open*> open;
    return open;
}

VolumeTransaction::Open* VolumeTransaction::openOn(const StorageVolume& volume) {
    for (Open* open : openOfThisThread()) {
        if (open->volume == &volume) {
            return open;
        }
    }
    return nullptr;
}

HResult VolumeTransaction::begin(const std::shared_ptr<StorageVolume>& volume,
                                 std::unique_ptr<VlxStorageMgr::Transaction>* transaction) {
    if (!volume || transaction == nullptr) {
        return hr::InvalidArg;
    }
    if (Open* open = openOn(*volume)) {
        // Nested: a savepoint in the thread's transaction, which must still
        // be there (a savepoint outside one would begin a transaction of its
        // own, committing on its release).
        if (!open->connection->inTransaction()) {
            return fail(SQLITE_ABORT_ROLLBACK);
        }
        auto savepoint = std::make_unique<SqliteTransaction>(*open->connection);
        if (savepoint->beginCode() != SQLITE_OK) {
            return fail(savepoint->beginCode());
        }
        transaction->reset(new VolumeTransaction(volume, nullptr, open, std::move(savepoint)));
        return hr::Ok;
    }
    auto owned = std::make_unique<Open>();
    owned->volume = volume.get();
    if (HResult h = volume->acquire(&owned->connection); h.failed()) {
        return h;
    }
    // Waits, within the connection's busy timeout, for another connection's
    // write to end; the write lock is then held until the commit.
    auto begun = std::make_unique<SqliteTransaction>(*owned->connection);
    if (begun->beginCode() != SQLITE_OK) {
        const int rc = begun->beginCode();
        // Destroyed first, since it works on the connection about to be released.
        begun.reset();
        volume->release(std::move(owned->connection));
        return fail(rc);
    }
    owned->connection->setTransactionRequired(true);
    Open* open = owned.get();
    // Listed only once the transaction has begun, so a failed begin leaves no entry behind.
    openOfThisThread().push_back(open);
    transaction->reset(new VolumeTransaction(volume, std::move(owned), open, std::move(begun)));
    return hr::Ok;
}

VolumeTransaction::VolumeTransaction(std::shared_ptr<StorageVolume> volume,
                                     std::unique_ptr<Open> owned, Open* open,
                                     std::unique_ptr<SqliteTransaction> transaction)
    : m_volume(std::move(volume)), m_owned(std::move(owned)), m_open(open),
      m_transaction(std::move(transaction)) {}

VolumeTransaction::~VolumeTransaction() {
    // Not committed: everything since the beginning is undone.
    m_transaction.reset();
    if (m_owned) {
        end();
    }
}

void VolumeTransaction::end() {
    std::vector<Open*>& open = openOfThisThread();
    open.erase(std::remove(open.begin(), open.end(), m_owned.get()), open.end());
    // Lifted before the connection goes back, so that its next user is not bound by it.
    m_owned->connection->setTransactionRequired(false);
    m_volume->release(std::move(m_owned->connection));
    m_owned.reset();
}

HResult VolumeTransaction::Commit() {
    // Null after a successful commit, so a second call fails.
    if (!m_transaction) {
        return hr::Fail;
    }
    if (const int rc = m_transaction->commit(); rc != SQLITE_OK) {
        // Left to the destructor to roll back.
        return fail(rc);
    }
    // Must go before end() gives its connection away.
    m_transaction.reset();
    if (!m_owned) {
        return hr::Ok;
    }
    int rc = SQLITE_OK;
    if (m_open->flushWanted) {
        // The change is committed by now; an error returned from here concerns the sync alone.
        rc = m_owned->connection->syncLog();
    }
    end();
    return fail(rc);
}

SqliteConnection* VolumeTransaction::connectionOf(const StorageVolume& volume) {
    Open* open = openOn(volume);
    return open != nullptr ? open->connection.get() : nullptr;
}

bool VolumeTransaction::deferFlush(const StorageVolume& volume) {
    Open* open = openOn(volume);
    if (open == nullptr) {
        return false;
    }
    open->flushWanted = true;
    return true;
}
