#pragma once
// What the settings screen does with the user's options and stored data,
// apart from its buttons and pages: the two options edited in place and
// saved only on request, the question on leaving the General page, deleting
// all tags, where Back on the main page goes, and the diagnostics text.
//
// What it is for: the settings panel holds one and wires its buttons and
// message boxes to it. What it is not for: showing anything; the answers to
// questions come in as values.

#include "platform/HResult.h"
#include "platform/Text.h"

#include <cstdint>
#include <functional>

class VlxAppData;
class VlxAppSettings;

class VlxOptionsEditor {
public:
    enum class Option { TagOnStartup = 8, Vibrate = 9 }; // the buttons' commands
    enum class Answer { Yes, No, Cancel };
    static constexpr uint32_t VibrationMs = 100;

    // vibrate: the phone's vibration for a number of milliseconds.
    VlxOptionsEditor(VlxAppSettings& settings, std::function<void(uint32_t)> vibrate);

    // The stored values; no change pending.
    void Load();
    bool value(Option option) const;
    bool changed() const { return m_changed; }
    // Inverts the edited value; switching vibration on buzzes for 100 ms, so
    // the user feels the new setting. Nothing is stored.
    void Toggle(Option option);
    // Stores both options (the options group); the change counts as saved
    // even when storing fails, as nothing more can be done about it.
    HResult Save();
    // Leaving the General page: with changes pending, the answer to "Save
    // Changes?" decides; true when the page is left (Yes saves, No discards),
    // false for Cancel (the edited values stay).
    bool LeaveGeneralPage(Answer answer);

    // Deletes every stored tag, chart and similar track, then forgets the
    // chart's expiry (stored, so the next start offers a fresh chart too)
    // and the track the similar list belonged to.
    static HResult DeleteAllTags(VlxAppData& data, VlxAppSettings& settings,
                                 uint32_t& similarTracksKey);

    // Where Back on the main page goes: the screen the settings were opened
    // from, unless that was the splash (1), Tag Now (3), no match (4), the
    // welcome screen while set-up runs (2 in mode 2), or all tags were
    // deleted meanwhile; then home.
    struct Destination {
        bool home = false;
        uint32_t id = 0;
        uint32_t mode = 0; // 0: the kept panel in the mode it has
    };
    static Destination LeaveTarget(uint32_t previousId, uint32_t previousMode, bool tagsDeleted,
                                   bool previousPanelExists);

    // The diagnostics page's lines; a value that cannot be read shows as
    // "(not available)". The whole text is at most 1024 characters.
    struct Diagnostics {
        OptText applicationId, deviceId, configService, appService, hostName, pivraModel;
        OptText deviceModel, platform, imei, imsi, duid;
        OptText languageCode, languageName;
    };
    static constexpr size_t MaxDiagnosticsChars = 1024;
    static Text DiagnosticsText(const Diagnostics& values);

private:
    VlxAppSettings& m_settings;
    std::function<void(uint32_t)> m_vibrate;
    bool m_tagOnStartup = false;
    bool m_vibrateOn = false;
    bool m_changed = false;
};
