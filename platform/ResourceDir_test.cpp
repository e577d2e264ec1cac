#include "platform/ResourceDir.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

struct TempTree {
    TempFolder folder{"res"};
    const fs::path& root = folder.path();
};

} // namespace

TEST(ResourceDir, FoundInABuildTreeAboveTheExecutable) {
    TempTree t;
    fs::create_directories(t.root / "src/resources/help");
    fs::create_directories(t.root / "src/build/app/shell");
    EXPECT_EQ(paths::findResourceDir((t.root / "src/build/app/shell/vellix").string()),
              (t.root / "src/resources").string());
}

TEST(ResourceDir, FoundUnderAnInstallPrefix) {
    TempTree t;
    fs::create_directories(t.root / "prefix/bin");
    fs::create_directories(t.root / "prefix/share/vellix/resources");
    EXPECT_EQ(paths::findResourceDir((t.root / "prefix/bin/vellix").string()),
              (t.root / "prefix/share/vellix/resources").string());
}

TEST(ResourceDir, NearestFolderWins) {
    TempTree t;
    fs::create_directories(t.root / "resources");
    fs::create_directories(t.root / "a/resources");
    EXPECT_EQ(paths::findResourceDir((t.root / "a/prog").string()),
              (t.root / "a/resources").string());
}

TEST(ResourceDir, ExecutablePathIsThisTest) {
    const std::string self = paths::executablePath();
    ASSERT_FALSE(self.empty());
    EXPECT_TRUE(fs::exists(self));
    EXPECT_NE(self.find("platform_services_test"), std::string::npos);
}
