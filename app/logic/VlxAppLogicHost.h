#pragma once
// What the application logic needs from the program that hosts it: the
// subsystem objects it works with and the few services of the application
// manager (the last-tag slot, exit, the browser, downloads, vibration). The
// window program's application manager implements it, and so does the
// terminal client; the logic never reaches further.

#include "platform/HResult.h"
#include "platform/Text.h"
#include "capture/WaveInSource.h"

#include <cstdint>
#include <functional>
#include <vector>

class VlxAppData;
class VlxAppSettings;
class VlxConfigMgr;
class VlxMessageSource;
class VlxTrack;
class VlxUserInterface;
class VwsPivraClient;

class VlxAppLogicHost {
public:
    // Image sizes asked of the service, by the screen class.
    struct ResultOptions {
        uint32_t coverArtSize = 150;
        uint32_t thumbnailSize = 72;
        uint32_t addOnIconSize = 60;
    };

    virtual ~VlxAppLogicHost() = default;

    virtual VlxUserInterface& GetUserInterface() = 0;
    virtual const VlxMessageSource& GetMessages() = 0;
    virtual VlxAppSettings& GetSettings() = 0;
    // The configuration store the settings live in.
    virtual VlxConfigMgr& GetConfigStore() = 0;
    virtual VlxAppData& GetAppData() = 0;
    virtual VwsPivraClient& GetClient() = 0;

    // The phone's identity as the telephony line reports it; none when unknown.
    virtual OptText GetSerialNumber() = 0;
    virtual OptText GetSubscriberNumber() = 0;
    // The device's model text, used when the service names no model.
    virtual Text GetOemInfo() = 0;

    // Where the tag's audio comes from (the microphone, or a file).
    virtual WaveInSource GetAudioSource() = 0;
    virtual ResultOptions GetResultOptions() = 0;

    // The last-tag slot: receives a copy of an identified track.
    virtual void SetLastTag(uint32_t requestNumber, const VlxTrack& track) = 0;
    // Asks the program to end (after an exit address was opened).
    virtual void RequestExit() = 0;
    // Opens an address in the browser.
    virtual HResult LaunchUrl(const Text& url) = 0;
    virtual void Vibrate(uint32_t milliseconds) = 0;
    // Fetches a whole resource with HTTP GET.
    virtual HResult Download(const Text& url, std::vector<uint8_t>& body) = 0;
    // Calls `onActivated` whenever the program's window becomes active again
    // (the user came back from the browser); an empty function uninstalls it.
    virtual void SetActivationHandler(std::function<void()> onActivated) = 0;
};
