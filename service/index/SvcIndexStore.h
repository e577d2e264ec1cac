// The index's file: the landmarks of every indexed track in one SQLite
// database ("landmarks.db" in the catalogue folder), so that the hash tables
// can be rebuilt at start. Landmarks rather than hashes are kept: they are
// smaller, and the pairing can change without decoding the audio again.
//
// Every statement is prepared and bound; every change is one transaction,
// durable when the call returns (WAL journal).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/HResult.h"
#include "service/index/SvcLandmark.h"
#include "sqlite/SqliteConnection.h"

class SvcIndexStore {
public:
    static constexpr const char* kFileName = "landmarks.db";

    ~SvcIndexStore();
    SvcIndexStore(const SvcIndexStore&) = delete;
    SvcIndexStore& operator=(const SvcIndexStore&) = delete;

    // Opens or creates the file in `folder`. hr::InvalidData for a file that
    // is not an index or fails SQLite's integrity check; `error` says why.
    [[nodiscard]] static HResult open(const std::string& folder,
                                      std::unique_ptr<SvcIndexStore>& out, std::string& error);

    // Calls `visit` for every stored track in id order. Stops with
    // hr::InvalidData at the first damaged record (`error` names it).
    [[nodiscard]] HResult
    forEach(const std::function<void(uint32_t trackId, const SvcLandmarks& landmarks)>& visit,
            std::string& error);

    [[nodiscard]] HResult put(uint32_t trackId, const SvcLandmarks& landmarks, std::string& error);
    // hr::NothingFound when the id is not stored.
    [[nodiscard]] HResult erase(uint32_t trackId, std::string& error);

    // Bytes of the database file and its journal.
    uint64_t fileBytes() const;

    // The record encoding, public for the tests of damaged files: eight
    // bytes per landmark, little-endian time (32 bits), frequency and
    // magnitude (16 bits each).
    static std::string encode(const SvcLandmarks& landmarks);
    static bool decode(const std::string& bytes, SvcLandmarks& out);

private:
    SvcIndexStore(std::unique_ptr<SqliteConnection> db, std::string path);

    std::unique_ptr<SqliteConnection> m_db;
    std::string m_path;
};
