/*
 * Checks that a saved audio choice reaches another store object. Three stores are made one after
 * another under one temporary configuration folder: the first saves a real-time file, the second
 * reads it and saves the microphone, the third reads that back. Each inner block destroys its
 * store before the next is made.
 */
#include "logic/VlxAudioSourceSetting.h"

#include "settings/VlxConfigMgrImpl.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestWav.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(VlxAudioSourceSetting, TheChoiceSurvivesAStoreOfItsOwn) {
    TempFolder folder;
    // Set before the first store is constructed; the final 1 replaces a value already in the
    // environment.
    setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
    {
        VlxConfigMgrImpl store;
        EXPECT_EQ(VlxAudioSourceSetting::Load(store).kind, WaveInSource::Kind::Microphone);
        ASSERT_TRUE(
            VlxAudioSourceSetting::Save(
                store, WaveInSource::file("/music/clip.wav", WaveInSource::Pacing::RealTime))
                .succeeded());
    }
    {
        VlxConfigMgrImpl store; // read back from the file
        const WaveInSource source = VlxAudioSourceSetting::Load(store);
        EXPECT_EQ(source.kind, WaveInSource::Kind::File);
        EXPECT_EQ(source.filePath, "/music/clip.wav");
        EXPECT_EQ(source.pacing, WaveInSource::Pacing::RealTime);
        ASSERT_TRUE(VlxAudioSourceSetting::Save(store, WaveInSource::microphone()).succeeded());
    }
    VlxConfigMgrImpl store;
    EXPECT_EQ(VlxAudioSourceSetting::Load(store).kind, WaveInSource::Kind::Microphone);
}

} // namespace
