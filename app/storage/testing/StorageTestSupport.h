/*
 * Gives storage tests a private data folder and a record held in plain maps. TempDataHome points
 * the environment at its folder, and TestRecord answers the storage layer's property calls from
 * one map per value type, which a test can also fill or inspect directly.
 */
#pragma once
// Test support for the storage tests: a fresh temporary folder as
// $XDG_DATA_HOME for the life of the object, and a record type whose
// properties a test chooses.

#include "storage/IPersistentObject.h"
#include "storage/RecordSpec.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <map>
#include <string>

class TempDataHome {
public:
    TempDataHome() = default;
    TempDataHome(const TempDataHome&) = delete;
    TempDataHome& operator=(const TempDataHome&) = delete;

    const std::string& root() const { return m_root; }
    std::string volumeFile() const { return m_root + "/Vellix/Vellix.db"; }

private:
    // Declaration order matters: the path is read from the folder, and the variable is set from
    // the path. Destruction runs the other way, so the folder goes last.
    TempFolder m_folder{"data"};
    std::string m_root = m_folder.string();
    ScopedEnv m_dataHome{"XDG_DATA_HOME", m_root};
};

// A record whose properties are whatever the spec given to it declares.
class TestRecord : public VlxStorageMgr::IPersistentObject {
public:
    using PropertyType = VlxStorageMgr::PropertyType;

    explicit TestRecord(const VlxStorageMgr::RecordSpec& spec) : m_spec(spec) {}

    const VlxStorageMgr::RecordSpec& GetRecordSpec() override { return m_spec; }
    PropertyType GetPropertyType(uint32_t number) const override {
        // find() gives a position, negative when the number is not declared; type() wants that
        // position, not the property number.
        const int at = m_spec.find(number);
        return at < 0 ? PropertyType::Unknown : m_spec.type(static_cast<uint32_t>(at));
    }
    void Clear() override {
        numbers.clear();
        texts.clear();
        times.clear();
        signedNumbers.clear();
        // Lets a test see how often the record was cleared; Clear() does not reset it.
        ++clears;
    }
    // An absent property leaves *v as the caller set it, as in the two integer getters; the string
    // getter writes an empty value instead.
    void GetFileTimeProperty(uint32_t n, uint64_t* v) const override {
        if (auto it = times.find(n); it != times.end() && v)
            *v = it->second;
    }
    void GetStringProperty(uint32_t n, OptText* v) const override {
        if (!v)
            return;
        auto it = texts.find(n);
        *v = it == texts.end() ? OptText{} : OptText(it->second);
    }
    void GetLongProperty(uint32_t n, int32_t* v) const override {
        if (auto it = signedNumbers.find(n); it != signedNumbers.end() && v)
            *v = it->second;
    }
    void GetULongProperty(uint32_t n, uint32_t* v) const override {
        if (auto it = numbers.find(n); it != numbers.end() && v)
            *v = it->second;
    }
    void SetFileTimeProperty(uint32_t n, uint64_t v) override { times[n] = v; }
    // An empty value removes the entry, so absent and empty strings read back alike.
    void SetStringProperty(uint32_t n, const OptText& v) override {
        if (v)
            texts[n] = *v;
        else
            texts.erase(n);
    }
    void SetLongProperty(uint32_t n, int32_t v) override { signedNumbers[n] = v; }
    void SetULongProperty(uint32_t n, uint32_t v) override { numbers[n] = v; }

    std::map<uint32_t, uint32_t> numbers;
    std::map<uint32_t, Text> texts;
    std::map<uint32_t, uint64_t> times;
    std::map<uint32_t, int32_t> signedNumbers;
    int clears = 0;

private:
    // Held by reference: the spec must outlive the record.
    const VlxStorageMgr::RecordSpec& m_spec;
};
