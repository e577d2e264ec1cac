#include "service/index/testing/SvcLandmarkCache.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/TempFolder.h"

namespace {

const SvcLandmarks kTrack = {{10, 2000, 3000}, {12, 4100, 2500}, {40, 900, 4000}};

TEST(LandmarkCacheTest, KeepsLandmarksForTheSameSettingsAndAnalysisOnly) {
    TempFolder folder("landmark-cache");
    const std::string cacheFolder = folder.file("cache");
    const std::string current = SvcLandmarkCache::analysisLine({});
    std::string error;
    {
        const SvcLandmarkCache cache(cacheFolder);
        ASSERT_TRUE(cache.open("music a\n", current, error)) << error;
        cache.keep(7, kTrack);
    }
    const SvcLandmarkCache cache(cacheFolder);
    ASSERT_TRUE(cache.open("music a\n", current, error)) << error;
    SvcLandmarks loaded;
    ASSERT_TRUE(cache.load(7, loaded));
    EXPECT_EQ(loaded.size(), kTrack.size());
    EXPECT_FALSE(cache.load(8, loaded));

    // Other settings, and another analysis under the same settings text (here
    // the analysis without noisy copies; a change of the analysis code reads
    // the same way): both refused, each by its cause.
    EXPECT_FALSE(cache.open("music b\n", current, error));
    EXPECT_NE(error.find("other settings or music"), std::string::npos) << error;
    error.clear();
    EXPECT_FALSE(cache.open("music a\n", SvcLandmarkCache::analysisLine({{}, -1}), error));
    EXPECT_NE(error.find("another reference analysis"), std::string::npos) << error;
}

TEST(LandmarkCacheTest, AFolderThatNamesNoAnalysisIsRefused) {
    // What an earlier version of the benchmarks wrote: the settings alone.
    TempFolder folder("landmark-cache");
    std::ofstream(folder.file("settings.txt")) << "music a\n";
    std::string error;
    EXPECT_FALSE(SvcLandmarkCache(folder.string())
                     .open("music a\n", SvcLandmarkCache::analysisLine({}), error));
    EXPECT_NE(error.find("another reference analysis"), std::string::npos) << error;
}

TEST(LandmarkCacheTest, TheAnalysisLineFollowsTheOptionsAndNothingElse) {
    const std::string line = SvcLandmarkCache::analysisLine({});
    EXPECT_TRUE(line.starts_with("analysis ")) << line;
    EXPECT_EQ(SvcLandmarkCache::analysisLine({}), line);
    EXPECT_NE(SvcLandmarkCache::analysisLine({{10}, 3}), line);
    EXPECT_NE(SvcLandmarkCache::analysisLine({{}, 6}), line);
}

} // namespace
