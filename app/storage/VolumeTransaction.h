#pragma once
// One change to the volume made of several record operations on any number
// of stores, which reaches the file whole or not at all.
//
// While a thread has a transaction open on a volume, every store of that
// volume which the thread uses, and the manager's own catalogue work, go
// through the transaction's connection (connectionOf): the change's reads see
// its own writes, and no second connection of the same thread ever waits for
// the write lock the transaction holds. Transactions of one thread nest; an
// inner one is a savepoint, so a failed operation inside a larger change
// undoes its own part only. A Flush asked for inside a transaction is made
// once, by the outermost commit, after the change is in the log.
//
// Other threads do not see the change until it is committed: they read the
// last committed state (the write-ahead log lets readers go on while a writer
// holds its transaction), and their writes wait for the commit.

#include "storage/VlxStorageMgr.h"

#include <memory>
#include <vector>

class SqliteConnection;
class SqliteTransaction;
class StorageVolume;

class VolumeTransaction final : public VlxStorageMgr::Transaction {
public:
    static HResult begin(const std::shared_ptr<StorageVolume>& volume,
                         std::unique_ptr<VlxStorageMgr::Transaction>* transaction);
    ~VolumeTransaction() override;
    VolumeTransaction(const VolumeTransaction&) = delete;
    VolumeTransaction& operator=(const VolumeTransaction&) = delete;

    HResult Commit() override;

    // The connection of the transaction this thread has open on the volume;
    // null when it has none.
    static SqliteConnection* connectionOf(const StorageVolume& volume);
    // True when a transaction of this thread takes over a flush of the
    // volume (it syncs the log once it has committed).
    static bool deferFlush(const StorageVolume& volume);

private:
    struct Open;

    VolumeTransaction(std::shared_ptr<StorageVolume> volume, std::unique_ptr<Open> owned,
                      Open* open, std::unique_ptr<SqliteTransaction> transaction);
    // The outermost transactions the calling thread has open, at most one
    // per volume. Only the owning thread reads or changes its list.
    static std::vector<Open*>& openOfThisThread();
    static Open* openOn(const StorageVolume& volume);
    // Forgets this thread's outermost transaction and hands its connection back.
    void end();

    std::shared_ptr<StorageVolume> m_volume;
    std::unique_ptr<Open> m_owned; // the outermost transaction only
    Open* m_open;
    std::unique_ptr<SqliteTransaction> m_transaction; // null once committed
};
