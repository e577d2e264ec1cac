/*
 * Converts between two values of one configuration group and an audio source. Load starts from the
 * microphone and switches to a file only when a non-empty path reads back, so a group that fails
 * to open also gives the microphone. Save writes or deletes the same two values and commits only
 * while its result is a success; both close the group once it has opened.
 */
#include "logic/VlxAudioSourceSetting.h"

#include "platform/Text.h"
#include "settings/VlxConfigMgr.h"

WaveInSource VlxAudioSourceSetting::Load(VlxConfigMgr& store) {
    WaveInSource source = WaveInSource::microphone();
    if (store.OpenGroup(Group).failed()) {
        return source;
    }
    Text file;
    if (store.GetText(FileValue, file).succeeded() && !file.empty()) {
        source = WaveInSource::file(text::toUtf8(file));
        uint32_t pace = 0;
        if (store.GetNumber(PaceValue, pace).succeeded() && pace != 0) {
            source.pacing = WaveInSource::Pacing::RealTime;
        }
    }
    store.CloseGroup().ignore();
    return source;
}

HResult VlxAudioSourceSetting::Save(VlxConfigMgr& store, const WaveInSource& source) {
    HResult result = store.OpenGroup(Group);
    if (result.failed()) {
        return result;
    }
    if (source.kind == WaveInSource::Kind::File) {
        result = store.SetText(FileValue, text::fromUtf8(source.filePath));
        if (result.succeeded()) {
            result =
                store.SetNumber(PaceValue, source.pacing == WaveInSource::Pacing::RealTime ? 1 : 0);
        }
    } else {
        // The deletions' results are dropped, so result still holds the success of OpenGroup and
        // the commit below runs even if a deletion fails.
        store.DeleteValue(FileValue).ignore();
        store.DeleteValue(PaceValue).ignore();
    }
    if (result.succeeded()) {
        result = store.CommitGroup();
    }
    store.CloseGroup().ignore();
    return result;
}
