#include "screens/VlxUiSpnlOptions.h"

#include "settings/VlxAppSettings.h"
#include "shell/VlxAppMgr.h"

namespace {
constexpr uint32_t DiagnosticsMode = 6;
}

std::optional<std::u16string> VlxUiSpnlOptions::helpTopic() const {
    return u"settings";
}

Text VlxUiSpnlOptions::headerFor(uint32_t mode) const {
    return mode == DiagnosticsMode ? Text(u"Diagnostics")
                                   : manager().message(VlxAppMgr::MessageSettings);
}

Text VlxUiSpnlOptions::bodyFor(uint32_t mode) const {
    VlxAppMgr& mgr = manager();
    const VlxAppSettings& settings = mgr.settings();
    if (mode == DiagnosticsMode) {
        const VlxAppMgr::Version& v = mgr.version();
        return Text(u"Version: ") + text::fromUtf8(v.text) + u"\r\nBuild: " +
               text::fromUtf8(v.buildLabel) + u"\r\nUser agent: " + mgr.userAgent() +
               u"\r\nDevice: " + settings.GetDeviceIdText();
    }
    return Text(u"Tag on startup: ") + (settings.GetTagOnStartup() ? u"on" : u"off") +
           u"\r\nUse vibration: " + (settings.GetVibrate() ? u"on" : u"off");
}
