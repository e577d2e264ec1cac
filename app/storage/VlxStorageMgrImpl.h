#pragma once
// The storage manager over an SQLite volume, by default
// $XDG_DATA_HOME/Vellix/Vellix.db (the folder is made when missing).
//
// Mounting never stops the program: when the file cannot be opened the
// manager stays unmounted and every operation fails with hr::Fail, so the
// application runs without stored data. A file that is not a readable
// database is moved aside first and a fresh volume made (setAsideFile()).

#include "storage/RecordStore.h"
#include "storage/VlxStorageMgr.h"

#include <memory>
#include <mutex>
#include <string>

class StorageVolume;

class VlxStorageMgrImpl final : public VlxStorageMgr {
public:
    // Mounts the user's volume.
    VlxStorageMgrImpl();
    // Mounts the volume in the given file (benchmarks and tools).
    explicit VlxStorageMgrImpl(std::string volumeFile);
    ~VlxStorageMgrImpl() override;

    // The process-wide manager, made on first request.
    static VlxStorageMgrImpl& instance();

    // "<data home>/Vellix/Vellix.db".
    static std::string defaultVolumeFile();

    HResult CreateDatabase(const Text& name, const RecordSpec& spec,
                           std::span<const uint32_t> sortIds) override;
    HResult UpdateDatabase(const Text& name, const RecordSpec& spec,
                           std::span<const uint32_t> sortIds) override;
    HResult OpenStore(const Text& name, uint32_t sortId, PropertyType sortType,
                      std::unique_ptr<RecordStore>* store, ReadMode readMode,
                      SortDirection direction) override;
    HResult DeleteDatabase(const Text& name) override;
    bool DatabaseExists(const Text& name) override;
    HResult BeginTransaction(std::unique_ptr<Transaction>* transaction) override;

    bool isMounted() const { return m_volume != nullptr; }
    const std::string& volumeFile() const { return m_volumeFile; }
    // Where a broken volume file was moved at mount; empty when none was.
    std::string setAsideFile() const;

private:
    void mount();

    std::string m_volumeFile;
    std::shared_ptr<StorageVolume> m_volume;
};
