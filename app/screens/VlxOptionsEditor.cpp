/*
 * Holds the working copy of two user options and the settings screen's decisions. Load() fills the
 * copy, Toggle() edits it and marks it changed, and Save() writes it back; LeaveGeneralPage()
 * picks between saving and reloading by the user's answer. The static functions are independent of
 * that copy: they delete the stored tags, choose where Back leads and build the diagnostics text
 * from the values passed in.
 */
#include "screens/VlxOptionsEditor.h"

#include "settings/VlxAppSettings.h"
#include "storage/VlxAppData.h"

#include <algorithm>

VlxOptionsEditor::VlxOptionsEditor(VlxAppSettings& settings, std::function<void(uint32_t)> vibrate)
    : m_settings(settings), m_vibrate(std::move(vibrate)) {
    Load();
}

void VlxOptionsEditor::Load() {
    m_tagOnStartup = m_settings.GetTagOnStartup();
    m_vibrateOn = m_settings.GetVibrate();
    m_changed = false;
}

bool VlxOptionsEditor::value(Option option) const {
    return option == Option::TagOnStartup ? m_tagOnStartup : m_vibrateOn;
}

void VlxOptionsEditor::Toggle(Option option) {
    bool& v = option == Option::TagOnStartup ? m_tagOnStartup : m_vibrateOn;
    v = !v;
    // Not compared with the stored value: toggling twice restores the option but still counts as a
    // change.
    m_changed = true;
    // Runs on switching to on, not off, and an empty callback is skipped.
    if (option == Option::Vibrate && v && m_vibrate) m_vibrate(VibrationMs);
}

HResult VlxOptionsEditor::Save() {
    // Both values go into the settings object first, as Save() is given just the group to store,
    // not the values.
    m_settings.SetTagOnStartup(m_tagOnStartup);
    m_settings.SetVibrate(m_vibrateOn);
    const HResult r = m_settings.Save(VlxAppSettings::GroupOptions);
    m_changed = false;
    return r;
}

bool VlxOptionsEditor::LeaveGeneralPage(Answer answer) {
    // With nothing pending the answer is ignored, so even Cancel leaves the page.
    if (!m_changed) return true;
    switch (answer) {
    case Answer::Yes:
        (void)Save();
        return true;
    case Answer::No:
        // Reloading overwrites the edited copy and clears the change mark.
        Load();
        return true;
    case Answer::Cancel:
        return false;
    }
    return false;
}

HResult VlxOptionsEditor::DeleteAllTags(VlxAppData& data, VlxAppSettings& settings,
                                        uint32_t& similarTracksKey) {
    const HResult r = data.DeleteAll();
    // When deletion fails, the chart expiry and the similar-tracks key keep their values.
    if (r.failed()) return r;
    settings.SetChartExpiry(std::nullopt);
    (void)settings.Save(VlxAppSettings::GroupApplication);
    // Cleared even if storing the settings fails; the caller gets the result of the deletion.
    similarTracksKey = 0;
    return r;
}

VlxOptionsEditor::Destination VlxOptionsEditor::LeaveTarget(uint32_t previousId,
                                                            uint32_t previousMode,
                                                            bool tagsDeleted,
                                                            bool previousPanelExists) {
    Destination d;
    // Screen 2 counts as transient in mode 2 alone: coming from 2 in mode 1 returns there, while 3
    // leads home in any mode.
    const bool transient = previousId == 0 || previousId == 1 || previousId == 3 ||
                           previousId == 4 || (previousId == 2 && previousMode == 2);
    if (tagsDeleted || transient) {
        d.home = true;
        return d;
    }
    d.id = previousId;
    // From screen 5 in mode 1 the result is mode 0 if its panel still exists, and mode 1 if it has
    // to be made anew.
    d.mode = previousPanelExists ? 0 : previousMode;
    return d;
}

Text VlxOptionsEditor::DiagnosticsText(const Diagnostics& v) {
    // Gives the placeholder for a missing value; with the flag set, "a,b" comes out as "a b".
    auto value = [](const OptText& t, bool commasToSpaces = false) {
        Text s = t ? *t : Text(u"(not available)");
        if (commasToSpaces) std::replace(s.begin(), s.end(), u',', u' ');
        return s;
    };
    const Text separator = u"------------------------------\n\n";
    Text out;
    auto line = [&](const char16_t* caption, const Text& text) {
        out += caption;
        out += u":\n";
        out += text;
        out += u"\n\n";
    };
    line(u"App Id", value(v.applicationId));
    line(u"Device Id", value(v.deviceId));
    line(u"Config service", value(v.configService, true));
    line(u"App service", value(v.appService, true));
    line(u"Pivra hostname", value(v.hostName));
    line(u"Pivra device model", value(v.pivraModel));
    out += separator;
    line(u"Device model", value(v.deviceModel));
    line(u"Platform", value(v.platform));
    line(u"IMEI", value(v.imei));
    line(u"IMSI", value(v.imsi));
    line(u"DUID", value(v.duid));
    out += separator;
    line(u"UI lang code", value(v.languageCode));
    line(u"UI lang name", value(v.languageName));
    // The cut takes the end of the text, so overlong values cost the language lines first.
    if (out.size() > MaxDiagnosticsChars) out.resize(MaxDiagnosticsChars);
    return out;
}
