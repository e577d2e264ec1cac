/*
 * Holds a registry file in memory and saves it by replaying changes. Each successful edit is
 * applied to m_keys, which serves reads, and also queued in m_pending. A flush takes the lock
 * file, reads the registry file afresh, applies the queue to that copy and renames a finished
 * temporary file into place, so edits saved by other processes in the meantime survive. Methods
 * whose names end in Locked, and the members they use, rely on the caller holding m_mutex.
 */
#include "settings/WmRegistryFile.h"
#include "platform/UniqueFd.h"

#include "platform/FdIo.h"
#include "platform/Paths.h"
#include "platform/SystemError.h"
#include "platform/Text.h"
#include "settings/WmRegistryFileFormat.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Folds ASCII letters only and ignores the locale, so the bytes of multi-byte UTF-8 characters
// pass unchanged and the order is the same for every user.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// True only for keys strictly below parent. With parent "A\B", "a\b\c" matches, but "A\B" itself
// and "A\Bc" do not, because a backslash must follow the parent's length.
bool isPrefixPath(const std::string& parent, const std::string& path) {
    if (path.size() <= parent.size() || path[parent.size()] != '\\') {
        return false;
    }
    for (size_t i = 0; i < parent.size(); ++i) {
        if (lower(parent[i]) != lower(path[i])) {
            return false;
        }
    }
    return true;
}

void eraseKeyTree(WmRegistryFile::KeyMap& keys, const std::string& path) {
    // Scans the whole map because a key's descendants need not directly follow it: a space sorts
    // before a backslash, so "A B" falls between "A" and "A\C".
    for (auto it = keys.begin(); it != keys.end();) {
        const WmRegistryFile::CaseLess less;
        const bool same = !less(it->first, path) && !less(path, it->first);
        if (same || isPrefixPath(path, it->first)) {
            it = keys.erase(it);
        } else {
            ++it;
        }
    }
}

// Temporary files are made only under the writers' lock, so one found while
// holding it is what a killed writer left behind.
void removeStaleTemporaries(const std::string& folder, const std::string& fileName) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return;
    }
    const std::string prefix = fileName + ".";
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        // Six characters is the length of the suffix mkostemp fills in. The test therefore skips
        // the ".lock" and ".bad" files, whose endings are shorter.
        if (name.size() == prefix.size() + 6 && name.starts_with(prefix)) {
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
        }
    }
    ::closedir(dir);
}

HResult readFile(const std::string& path, WmRegistryFileFormat::Parsed& out) {
    out = WmRegistryFileFormat::Parsed{};
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // A file that does not exist yet counts as an empty registry; any other failure to open is
        // an error, so that a flush does not replace a file it could not read.
        return errno == ENOENT ? HResult(hr::Ok) : hr::fromErrno(errno);
    }
    return WmRegistryFileFormat::read(fd.get(), out);
}

} // namespace

bool WmRegistryFile::CaseLess::operator()(const std::string& a, const std::string& b) const {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const char x = lower(a[i]);
        const char y = lower(b[i]);
        if (x != y) {
            // Compares as unsigned so that UTF-8 bytes above 0x7F sort after ASCII whether or not
            // char is signed.
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        }
    }
    return a.size() < b.size();
}

// Hands out one shared object per path string, which is what makes a write through one handle
// visible to the others. The map holds weak pointers, so it does not keep a file alive: once the
// last handle is gone, the next call builds a new object that loads from disk again.
std::shared_ptr<WmRegistryFile> WmRegistryFile::forPath(const std::string& path) {
    static std::mutex mutex;
    static std::map<std::string, std::weak_ptr<WmRegistryFile>> open;
    std::lock_guard lock(mutex);
    if (auto existing = open[path].lock()) {
        return existing;
    }
    auto file = std::make_shared<WmRegistryFile>(path);
    open[path] = file;
    return file;
}

std::string WmRegistryFile::defaultPath() {
    return paths::configHome() + "/Vellix/registry.conf";
}

WmRegistryFile::WmRegistryFile(std::string path) : m_path(std::move(path)) {}

WmRegistryFile::~WmRegistryFile() {
    std::lock_guard lock(m_mutex);
    if (!m_pending.empty()) {
        // Last chance to save pending changes. A failure cannot be reported from here, so callers
        // that need to know must flush beforehand.
        flushLocked().ignore();
    }
}

// Brings a key path to the one form used for lookups by dropping empty components: "\A\\B\"
// becomes "A\B". An empty result means a path that is refused, whether it names nothing, is too
// long, or has a component with control characters, invalid UTF-8 or a space or tab at either end.
// Letter case is kept.
std::string WmRegistryFile::normalisePath(std::string_view keyPath) {
    std::string out;
    while (!keyPath.empty()) {
        const size_t slash = keyPath.find('\\');
        const std::string_view name = keyPath.substr(0, slash);
        if (!name.empty()) {
            if (name.front() == ' ' || name.back() == ' ' || name.front() == '\t' ||
                name.back() == '\t' || !text::isValidUtf8(name)) {
                return "";
            }
            for (const char c : name) {
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    return "";
                }
            }
            if (!out.empty()) {
                out += '\\';
            }
            out += name;
        }
        if (slash == std::string_view::npos) {
            break;
        }
        keyPath.remove_prefix(slash + 1);
    }
    // The length limit applies to the normalised path, so surplus backslashes do not count.
    return out.size() <= MaxPathLength ? out : "";
}

void WmRegistryFile::addKeyWithParents(KeyMap& keys, const std::string& path) {
    // For "A\B\C" this adds "A" and "A\B" before the key itself. try_emplace leaves keys that
    // already exist, and their values, untouched.
    for (size_t slash = path.find('\\'); slash != std::string::npos;
         slash = path.find('\\', slash + 1)) {
        keys.try_emplace(path.substr(0, slash));
    }
    keys.try_emplace(path);
}

void WmRegistryFile::ensureLoadedLocked() {
    if (m_loaded) {
        return;
    }
    // Set before reading, so the load is tried once even when it fails.
    m_loaded = true;
    WmRegistryFileFormat::Parsed parsed;
    // An unreadable file reads as empty here; flush reads it again and fails
    // rather than write over what it could not read.
    readFile(m_path, parsed).ignore();
    m_keys = std::move(parsed.keys);
    m_skipped = parsed.skippedLines;
}

// Runs twice for most edits: on the keys in memory at once, and on the freshly read keys during a
// flush. The second set may differ because of other processes, so each case must cope with that:
// setting a value recreates a key deleted elsewhere, and deleting something already gone does
// nothing.
void WmRegistryFile::apply(KeyMap& keys, const Change& change) {
    switch (change.kind) {
    case Change::Kind::CreateKey:
        addKeyWithParents(keys, change.path);
        break;
    case Change::Kind::SetValue:
        addKeyWithParents(keys, change.path);
        keys[change.path][change.name] = change.value;
        break;
    case Change::Kind::DeleteValue:
        if (auto it = keys.find(change.path); it != keys.end()) {
            it->second.erase(change.name);
        }
        break;
    case Change::Kind::DeleteKey:
        eraseKeyTree(keys, change.path);
        break;
    }
}

HResult WmRegistryFile::createKey(std::string_view keyPath) {
    const std::string path = normalisePath(keyPath);
    if (path.empty()) {
        return hr::InvalidArg;
    }
    std::lock_guard lock(m_mutex);
    ensureLoadedLocked();
    // Opening a key that exists changes nothing, so that reading the settings
    // never rewrites the file.
    if (m_keys.contains(path)) {
        return hr::Ok;
    }
    Change change{Change::Kind::CreateKey, path, {}, {}};
    // Has to come before the push_back below, which moves the change's contents away.
    apply(m_keys, change);
    m_pending.push_back(std::move(change));
    return hr::Ok;
}

bool WmRegistryFile::keyExists(std::string_view keyPath) {
    const std::string path = normalisePath(keyPath);
    std::lock_guard lock(m_mutex);
    ensureLoadedLocked();
    return !path.empty() && m_keys.contains(path);
}

HResult WmRegistryFile::setValue(std::string_view keyPath, std::string_view name, Value value) {
    const std::string path = normalisePath(keyPath);
    if (path.empty() || name.size() > MaxNameLength || !text::isValidUtf8(name) ||
        value.data.size() > MaxValueSize) {
        return hr::InvalidArg;
    }
    std::lock_guard lock(m_mutex);
    ensureLoadedLocked();
    // Does not create the key, unlike the replay in apply: a handle whose key was deleted gets an
    // error and does not quietly bring it back.
    if (!m_keys.contains(path)) {
        return hr::KeyDeleted;
    }
    Change change{Change::Kind::SetValue, path, std::string(name), std::move(value)};
    apply(m_keys, change);
    m_pending.push_back(std::move(change));
    return hr::Ok;
}

// Answers from memory. What other processes have saved since the load becomes visible after this
// object next completes a flush with changes to write. A missing key gives hr::KeyDeleted, a
// missing value hr::FileNotFound.
HResult WmRegistryFile::getValue(std::string_view keyPath, std::string_view name, Value& out) {
    const std::string path = normalisePath(keyPath);
    std::lock_guard lock(m_mutex);
    ensureLoadedLocked();
    const auto key = m_keys.find(path);
    if (path.empty() || key == m_keys.end()) {
        return hr::KeyDeleted;
    }
    const auto value = key->second.find(std::string(name));
    if (value == key->second.end()) {
        return hr::FileNotFound;
    }
    out = value->second;
    return hr::Ok;
}

HResult WmRegistryFile::deleteValue(std::string_view keyPath, std::string_view name) {
    const std::string path = normalisePath(keyPath);
    std::lock_guard lock(m_mutex);
    ensureLoadedLocked();
    const auto key = m_keys.find(path);
    if (path.empty() || key == m_keys.end()) {
        return hr::KeyDeleted;
    }
    // Erases directly instead of through apply because the count tells whether the value existed;
    // a name that was not there queues nothing.
    if (key->second.erase(std::string(name)) == 0) {
        return hr::FileNotFound;
    }
    m_pending.push_back(Change{Change::Kind::DeleteValue, path, std::string(name), {}});
    return hr::Ok;
}

HResult WmRegistryFile::deleteKey(std::string_view keyPath) {
    const std::string path = normalisePath(keyPath);
    if (path.empty()) {
        return hr::InvalidArg;
    }
    std::lock_guard lock(m_mutex);
    ensureLoadedLocked();
    if (!m_keys.contains(path)) {
        return hr::FileNotFound;
    }
    Change change{Change::Kind::DeleteKey, path, {}, {}};
    apply(m_keys, change);
    m_pending.push_back(std::move(change));
    // Deleting a key is saved at once, along with all changes queued before it. If saving fails,
    // the key is already gone from memory and the deletion stays queued for the next flush.
    return flushLocked();
}

HResult WmRegistryFile::flush() {
    std::lock_guard lock(m_mutex);
    if (m_pending.empty()) {
        return hr::Ok;
    }
    return flushLocked();
}

size_t WmRegistryFile::skippedLines() {
    std::lock_guard lock(m_mutex);
    ensureLoadedLocked();
    return m_skipped;
}

// Saves m_pending by merging it into the file's current content. The steps depend on their order:
// lock, read, replay, write and sync a temporary file, then rename. Every failure return comes
// before m_pending is cleared, so a later flush tries the same changes again.
HResult WmRegistryFile::flushLocked() {
    const std::string folder = folderOf(m_path);
    if (!paths::ensureDirectory(folder)) {
        return hr::fromErrno(errno != 0 ? errno : ENOTDIR);
    }
    // The lock file serialises writers of every process; the registry file
    // itself is only ever replaced, never written in place.
    UniqueFd lockFd(::open((m_path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lockFd.get() < 0) {
        return hr::fromErrno(errno);
    }
    // Waits for as long as another writer holds the lock and starts again when a signal interrupts
    // the wait. The lock is tied to lockFd, which stays open until this function returns.
    while (::flock(lockFd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            return hr::fromErrno(errno);
        }
    }

    // A registry file that is a symbolic link (kept with the user's other
    // configuration files) stays one: the file it points to is replaced.
    std::string target = m_path;
    struct stat st {};
    if (::lstat(m_path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* resolved = ::realpath(m_path.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    }
    const std::string targetFolder = folderOf(target);
    removeStaleTemporaries(targetFolder, target.substr(target.find_last_of('/') + 1));

    WmRegistryFileFormat::Parsed current;
    // Must be read under the lock. If process A saved value x after this one loaded, x is in this
    // copy and is written back along with the local changes; writing m_keys instead would lose it.
    if (const HResult r = readFile(m_path, current); r.failed()) {
        return r;
    }
    for (const Change& change : m_pending) {
        apply(current.keys, change);
    }
    const std::string content = WmRegistryFileFormat::write(current.keys);

    // Placed next to the target so that the rename stays within one file system and replaces the
    // file in a single step. mkostemp writes the generated name back into temp, which the rename
    // and the cleanup use.
    std::string temp = target + ".XXXXXX";
    UniqueFd out(::mkostemp(temp.data(), O_CLOEXEC));
    if (out.get() < 0) {
        return hr::fromErrno(errno);
    }
    HResult result = hr::Ok;
    // The data is synced before the rename; otherwise a crash could leave the registry's name on a
    // file whose content never reached the disk.
    if (!fdio::writeAll(out.get(), content.data(), content.size()) ||
        ::fchmod(out.get(), 0600) != 0 || ::fsync(out.get()) != 0) {
        result = hr::fromErrno(errno);
    }
    // Closing can still report a write error, so its result counts, but it does not hide an
    // earlier one.
    if (out.reset() != 0 && result.succeeded()) {
        result = hr::fromErrno(errno);
    }
    if (result.succeeded() && current.skippedLines > 0) {
        // The lines about to be dropped were probably a hand edit gone wrong:
        // the old file stays beside the new one (a second name for the same
        // file, so there is no moment without a registry file).
        const std::string kept = target + ".bad";
        ::unlink(kept.c_str());
        ::link(target.c_str(), kept.c_str());
    }
    if (result.succeeded() && ::rename(temp.c_str(), target.c_str()) != 0) {
        result = hr::fromErrno(errno);
    }
    if (result.failed()) {
        ::unlink(temp.c_str());
        return result;
    }
    // The rename itself is durable only once the folder is synced.
    UniqueFd dir(::open(targetFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) {
        ::fsync(dir.get());
    }

    // Adopts the merged keys, so reads from here on also see what other processes had saved. The
    // queue is emptied only now that the new file is in place.
    m_keys = std::move(current.keys);
    m_skipped = current.skippedLines;
    m_pending.clear();
    return hr::Ok;
}
