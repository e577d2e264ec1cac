/*
 * Carries out the manager's operations on one volume file, which is mounted during construction;
 * without a mounted volume the operations fail, and DatabaseExists answers false. Create and
 * update first turn the record spec into declarations and sort orders, then write them to the
 * catalogue. Create, update, delete and the existence test borrow a connection through a Session,
 * which prefers the one of the thread's open transaction. OpenStore instead acquires a connection
 * that the new store keeps, and uses the transaction's only for its catalogue work.
 */
#include "storage/VlxStorageMgrImpl.h"

#include "storage/RecordStoreImpl.h"
#include "storage/StorageVolume.h"
#include "storage/VolumeCatalog.h"
#include "storage/VolumeTransaction.h"

#include "platform/Paths.h"

namespace {

using namespace volume_catalog;

// Serves as both directory and file name of the default volume, so changing it makes the
// application look for a different file and leave existing data behind.
constexpr char kApplicationName[] = "Vellix";

// The description shared by create and update: declarations in spec order,
// and a sort order for each spec entry whose number is in sortIds, also in
// spec order (not in the order of sortIds).
HResult describe(const VlxStorageMgr::RecordSpec& spec, std::span<const uint32_t> sortIds,
                 std::vector<Declaration>* declarations, std::vector<SortOrder>* sorts) {
    for (uint32_t i = 0; i < spec.count(); ++i) {
        const uint32_t storeType = storeTypeOf(spec.type(i));
        // Entries whose type has no store type are left out before their number is checked, so
        // such an entry can't make the description fail.
        if (storeType == 0) {
            continue;
        }
        // Numbers share the identifier with the type code: they must fit in 16 bits.
        if (spec.id(i) == 0 || spec.id(i) > 0xFFFF) {
            return hr::InvalidArg;
        }
        declarations->push_back(Declaration{spec.id(i), storeType, spec.notNull(i)});
        // The break keeps a number repeated in sortIds from producing two orders: for a spec with
        // 1, 2 and 3, the list {3, 1, 1} gives one order on 1 and one on 3. Numbers the spec
        // lacks, and streams, get no order and no error.
        for (uint32_t id : sortIds) {
            if (id == spec.id(i) && spec.type(i) != VlxStorageMgr::PropertyType::Stream) {
                sorts->push_back(SortOrder{declarations->back().propId(), SortUnknownFirst});
                break;
            }
        }
    }
    return hr::Ok;
}

// A connection for the length of one manager operation: the thread's open
// transaction's when it has one (the operation is part of that change, and a
// second connection would wait for the write lock the transaction holds),
// else one of the volume's.
class Session {
public:
    // Acquires only when the thread has no open transaction on this volume. In the shared case
    // m_result keeps its default, which therefore has to count as success.
    explicit Session(StorageVolume& volume)
        : m_volume(volume), m_shared(VolumeTransaction::connectionOf(volume)) {
        if (m_shared == nullptr) {
            m_result = m_volume.acquire(&m_own);
        }
    }
    // Gives back only an acquired connection; the transaction's stays with the transaction. m_own
    // is empty in the shared case, so release has to accept an empty pointer.
    ~Session() { m_volume.release(std::move(m_own)); }
    HResult result() const { return m_result; }
    // Call only after result() has succeeded: if acquiring failed there may be neither connection,
    // and this would dereference null.
    SqliteConnection& connection() { return m_shared != nullptr ? *m_shared : *m_own; }

private:
    StorageVolume& m_volume;
    // Borrowed, so the session must not outlive the transaction that owns it.
    SqliteConnection* m_shared;
    std::unique_ptr<SqliteConnection> m_own;
    HResult m_result;
};

// What create and update share: the checks, the description of the record
// type, and a session whose connection write is given with the description.
template <typename Write>
HResult writeDescribed(StorageVolume* volume, const VlxStorageMgr::RecordSpec& spec,
                       std::span<const uint32_t> sortIds, Write write) {
    if (volume == nullptr) {
        return hr::Fail;
    }
    if (sortIds.size() > VlxStorageMgr::MaxSortOrders) {
        return hr::InvalidArg;
    }
    std::vector<Declaration> declarations;
    std::vector<SortOrder> sorts;
    // Described before a connection is taken, so a bad spec fails without touching the volume. On
    // failure the lists may be partly filled; they are dropped here.
    if (HResult h = describe(spec, sortIds, &declarations, &sorts); h.failed()) {
        return h;
    }
    Session session(*volume);
    if (session.result().failed()) {
        return session.result();
    }
    // The session lives until write has returned, so write may use the connection freely but must
    // not keep a reference to it.
    return write(session.connection(), declarations, sorts);
}

} // namespace

VlxStorageMgrImpl::VlxStorageMgrImpl() : m_volumeFile(defaultVolumeFile()) {
    mount();
}

VlxStorageMgrImpl::VlxStorageMgrImpl(std::string volumeFile) : m_volumeFile(std::move(volumeFile)) {
    mount();
}

VlxStorageMgrImpl::~VlxStorageMgrImpl() = default;

// The default volume is mounted on the first call; later calls return the same manager, also when
// that mount gave no volume.
VlxStorageMgrImpl& VlxStorageMgrImpl::instance() {
    static VlxStorageMgrImpl manager;
    return manager;
}

std::string VlxStorageMgrImpl::defaultVolumeFile() {
    return paths::dataHome() + "/" + kApplicationName + "/" + kApplicationName + ".db";
}

// Reports no error itself: a failure leaves m_volume empty, and the operations test for that.
void VlxStorageMgrImpl::mount() {
    // The directory is created only when the path names one below the root: "a/b.db" needs "a",
    // while "b.db" and "/b.db" need nothing.
    const auto slash = m_volumeFile.find_last_of('/');
    if (slash != std::string::npos && slash > 0 &&
        !paths::ensureDirectory(m_volumeFile.substr(0, slash))) {
        return;
    }
    m_volume = StorageVolume::mount(m_volumeFile);
}

std::string VlxStorageMgrImpl::setAsideFile() const {
    return m_volume ? m_volume->setAsideFile() : std::string();
}

HResult VlxStorageMgrImpl::CreateDatabase(const Text& name, const RecordSpec& spec,
                                          std::span<const uint32_t> sortIds) {
    return writeDescribed(m_volume.get(), spec, sortIds,
                          [&](SqliteConnection& connection,
                              const std::vector<Declaration>& declarations,
                              const std::vector<SortOrder>& sorts) {
                              return createDatabase(connection, name, declarations, sorts);
                          });
}

HResult VlxStorageMgrImpl::UpdateDatabase(const Text& name, const RecordSpec& spec,
                                          std::span<const uint32_t> sortIds) {
    return writeDescribed(
        m_volume.get(), spec, sortIds,
        [&](SqliteConnection& connection, const std::vector<Declaration>& declarations,
            const std::vector<SortOrder>& sorts) {
            // The catalogue is updated by oid, so the name is looked up first. A missing database
            // stays hr::NotFound here, whereas OpenStore and DeleteDatabase turn it into
            // hr::FileNotFound.
            DatabaseInfo info;
            if (HResult h = find(connection, name, &info); h.failed()) {
                return h;
            }
            return updateDatabase(connection, info.oid, name, declarations, sorts);
        });
}

HResult VlxStorageMgrImpl::OpenStore(const Text& name, uint32_t sortId, PropertyType sortType,
                                     std::unique_ptr<RecordStore>* store, ReadMode readMode,
                                     SortDirection direction) {
    if (!m_volume) {
        return hr::Fail;
    }
    if (store == nullptr) {
        return hr::InvalidArg;
    }
    SortOrder wanted;
    if (sortId != 0) {
        const uint32_t storeType = storeTypeOf(sortType);
        // The upper limit matters because the number is shifted into the high 16 bits below; a
        // larger one would lose bits and could match another property.
        if (storeType == 0 || sortType == PropertyType::Stream || sortId > 0xFFFF) {
            return hr::InvalidArg;
        }
        // Number and type form one identifier: sortId 3 gives 0x30000 with the type code in the
        // low half. A declared property asked for with the wrong sortType therefore doesn't match
        // and ends in hr::InvalidArg.
        wanted.propId = (sortId << 16) | storeType;
        if (direction == SortDirection::Descending) {
            wanted.flags |= SortDescending;
        }
    }
    // The store's own connection, for its work outside transactions.
    std::unique_ptr<SqliteConnection> connection;
    // Taken even when the thread has a transaction open, because the store may outlive it.
    if (HResult h = m_volume->acquire(&connection); h.failed()) {
        return h;
    }
    // Every failure from here on must return through this, so that the connection goes back to the
    // volume; on success it moves into the store instead.
    auto giveBack = [&](HResult h) {
        m_volume->release(std::move(connection));
        return h;
    };
    // The catalogue is read, and the sort orders recovered, inside the
    // thread's transaction when one is open.
    SqliteConnection* shared = VolumeTransaction::connectionOf(*m_volume);
    SqliteConnection& catalogue = shared != nullptr ? *shared : *connection;
    DatabaseInfo info;
    if (HResult h = find(catalogue, name, &info); h.failed()) {
        return giveBack(h == hr::NotFound ? HResult(hr::FileNotFound) : h);
    }
    std::vector<Declaration> declared;
    const HResult readDeclarations = declarations(catalogue, info.oid, &declared);
    if (sortId != 0) {
        bool known = false;
        bool declaredProperty = false;
        std::vector<SortOrder> sorts;
        if (HResult h = sortOrders(catalogue, info.oid, &sorts); h.failed()) {
            return giveBack(h);
        }
        for (const SortOrder& s : sorts) {
            // Only propId is compared, not the flags, because an existing order serves either
            // direction.
            known = known || s.propId == wanted.propId;
        }
        for (const Declaration& d : declared) {
            declaredProperty = declaredProperty || d.propId() == wanted.propId;
        }
        // Checked before recovery, so a request for an undeclared property can't replace the sort
        // orders the database has.
        if (!declaredProperty) {
            return giveBack(hr::InvalidArg);
        }
        // Recovery: a database without the requested sort order gets exactly
        // that one in place of the ones it had.
        if (!known) {
            if (HResult h = replaceSortOrders(catalogue, info.oid, {wanted}); h.failed()) {
                return giveBack(h);
            }
        }
    }
    std::unique_ptr<RecordSpec> spec;
    // In natural order a failed read of the declarations doesn't stop the opening; the store then
    // receives a null spec. Declarations whose store type has no PropertyType are left out of the
    // spec.
    if (readDeclarations.succeeded()) {
        spec = std::make_unique<RecordSpec>();
        for (const Declaration& d : declared) {
            const PropertyType type = propertyTypeOf(d.storeType);
            if (type != PropertyType::Unknown) {
                (void)spec->AddProperty(d.number, type, d.notNull);
            }
        }
    }
    RecordStoreImpl::Order order;
    if (sortId != 0) {
        // The low 16 bits of propId are the store type packed in above. With sortId 0 the order
        // keeps its defaults.
        order.sortColumn = columnName(sortId, wanted.propId & 0xFFFF);
        order.descending = direction == SortDirection::Descending;
    }
    *store = std::make_unique<RecordStoreImpl>(info.name, std::move(spec), info.oid, m_volume,
                                               std::move(connection), order, readMode);
    return hr::Ok;
}

HResult VlxStorageMgrImpl::DeleteDatabase(const Text& name) {
    if (!m_volume) {
        return hr::Fail;
    }
    Session session(*m_volume);
    if (session.result().failed()) {
        return session.result();
    }
    DatabaseInfo info;
    if (HResult h = find(session.connection(), name, &info); h.failed()) {
        return h == hr::NotFound ? HResult(hr::FileNotFound) : h;
    }
    return deleteDatabase(session.connection(), info.oid);
}

// False can also mean that the question couldn't be answered, for instance because no connection
// was available, so it is no proof that the name is free.
bool VlxStorageMgrImpl::DatabaseExists(const Text& name) {
    if (!m_volume) {
        return false;
    }
    Session session(*m_volume);
    // The session's result is tested first because connection() may only be used after success.
    return session.result().succeeded() && find(session.connection(), name, nullptr) == hr::Ok;
}

HResult VlxStorageMgrImpl::BeginTransaction(std::unique_ptr<Transaction>* transaction) {
    if (!m_volume) {
        return hr::Fail;
    }
    if (transaction == nullptr) {
        return hr::InvalidArg;
    }
    return VolumeTransaction::begin(m_volume, transaction);
}
