#include "platform/ResourceDir.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Folders above the executable that are searched; enough for a binary deep in
// a build tree (build/app/shell/vellix) to find the source tree's resources.
constexpr int MaxLevelsUp = 5;

bool isDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return "";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

namespace paths {

std::string executablePath() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) {
        return "";
    }
    return std::string(buffer, static_cast<size_t>(n));
}

std::string findResourceDir(const std::string& executablePath) {
    std::string dir = parentOf(executablePath);
    for (int level = 0; level <= MaxLevelsUp && !dir.empty(); ++level) {
        const std::string base = dir == "/" ? "" : dir;
        if (isDirectory(base + "/resources")) {
            return base + "/resources";
        }
        if (isDirectory(base + "/share/vellix/resources")) {
            return base + "/share/vellix/resources";
        }
        if (dir == "/") {
            break;
        }
        dir = parentOf(dir);
    }
#ifdef VELLIX_INSTALL_DATADIR
    if (const std::string installed = VELLIX_INSTALL_DATADIR "/vellix/resources";
        isDirectory(installed)) {
        return installed;
    }
#endif
    return "";
}

std::string resourceDir() {
    static const std::string dir = findResourceDir(executablePath());
    return dir;
}

} // namespace paths
