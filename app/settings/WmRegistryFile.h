#pragma once
// The per-user registry of the program, kept in one hand-editable text file
// ($XDG_CONFIG_HOME/Vellix/registry.conf):
//
//   # comment
//   [Software\Vellix\vellix]
//   secs = dword:10
//   searchurl = sz:"http://localhost:8080/search?q=%s"
//   configexp = hex:00,80,3e,d5,de,b1,9d,01
//
// One section per key path, one typed value per line: number (dword, decimal
// or 0x hex), text (sz, a quoted UTF-8 string with \\ \" \n \r \t \xHH
// escapes) or bytes (hex). Lines starting with # or ; are comments, and a
// value may be followed by one. A line that cannot be parsed is skipped; the
// rest of the file is kept.
//
// Changes are held in memory and written by flush(): under a lock file, the
// file is read again, this process's changes are replayed onto it (so two
// programs sharing the file do not undo each other's values), and the result
// is written whole to a temporary file, synced, renamed over the old one and
// the folder synced. A crash at any moment leaves the old or the new file.
// When the old file had lines that could not be read, it is kept beside the
// new one as registry.conf.bad.
//
// Instances are shared per file within the process (forPath); all WmRegistry
// handles on one file see the same keys. Thread-safe.

#include "platform/HResult.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class WmRegistryFile {
public:
    // Registry value types, numbered as the registry numbers them.
    enum class Type : uint32_t { Text = 1, Binary = 3, Number = 4 };

    struct Value {
        Type type = Type::Binary;
        // Raw bytes as the registry holds them: a number as 4 little-endian
        // bytes, a text as UTF-16LE with its terminator.
        std::vector<uint8_t> data;
    };

    // Longest key path and value name, in bytes of UTF-8.
    static constexpr size_t MaxPathLength = 259;
    static constexpr size_t MaxNameLength = 255;
    // Largest value; larger ones are refused when set and skipped when read.
    static constexpr size_t MaxValueSize = 256 * 1024;
    // Lines longer than this are skipped while reading.
    static constexpr size_t MaxLineLength = 1024 * 1024;

    // The shared instance for a file; created (not yet read) on first request.
    static std::shared_ptr<WmRegistryFile> forPath(const std::string& path);
    // $XDG_CONFIG_HOME/Vellix/registry.conf, worked out at each call.
    static std::string defaultPath();

    explicit WmRegistryFile(std::string path);
    WmRegistryFile(const WmRegistryFile&) = delete;
    WmRegistryFile& operator=(const WmRegistryFile&) = delete;
    // Writes pending changes (best effort).
    ~WmRegistryFile();

    const std::string& path() const { return m_path; }

    // Key paths use '\' between names; empty names (a trailing '\') are
    // ignored, and names compare without regard to ASCII case.
    HResult createKey(std::string_view keyPath);
    bool keyExists(std::string_view keyPath);
    HResult setValue(std::string_view keyPath, std::string_view name, Value value);
    // 0x80070002 when the value or its key does not exist.
    HResult getValue(std::string_view keyPath, std::string_view name, Value& out);
    HResult deleteValue(std::string_view keyPath, std::string_view name);
    // Deletes the key with all keys below it, and writes the file at once.
    HResult deleteKey(std::string_view keyPath);
    // Writes pending changes; success when there are none.
    HResult flush();

    // Lines skipped when the file was last read (for diagnostics and tests).
    size_t skippedLines();

    // Normalised key path ("Software\Vellix"), or "" when the path is invalid.
    static std::string normalisePath(std::string_view keyPath);

    struct CaseLess {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    using ValueMap = std::map<std::string, Value, CaseLess>;
    // Every existing key by normalised path, parents included.
    using KeyMap = std::map<std::string, ValueMap, CaseLess>;

    static void addKeyWithParents(KeyMap& keys, const std::string& path);

private:
    struct Change {
        enum class Kind { CreateKey, SetValue, DeleteValue, DeleteKey } kind;
        std::string path;
        std::string name;
        Value value;
    };

    void ensureLoadedLocked();
    static void apply(KeyMap& keys, const Change& change);
    HResult flushLocked();

    const std::string m_path;
    std::mutex m_mutex;
    bool m_loaded = false;
    size_t m_skipped = 0;
    KeyMap m_keys;
    std::vector<Change> m_pending;
};
