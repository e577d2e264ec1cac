#include "platform/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string homeDir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return home;
    }
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        return pw->pw_dir;
    }
    return "/";
}

// XDG variables count only when they hold an absolute path.
std::string fromEnv(const char* name, const std::string& fallback) {
    if (const char* v = std::getenv(name); v != nullptr && v[0] == '/') {
        return v;
    }
    return fallback;
}

} // namespace

namespace paths {

std::string dataHome() {
    return fromEnv("XDG_DATA_HOME", homeDir() + "/.local/share");
}

std::string configHome() {
    return fromEnv("XDG_CONFIG_HOME", homeDir() + "/.config");
}

std::string runtimeDir() {
    std::string dir = fromEnv("XDG_RUNTIME_DIR", "/tmp/vellix-" + std::to_string(getuid()));
    ensureDirectory(dir);
    return dir;
}

bool ensureDirectory(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode);
    }
    const auto slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !ensureDirectory(path.substr(0, slash))) {
        return false;
    }
    if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) {
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    return false;
}

} // namespace paths
