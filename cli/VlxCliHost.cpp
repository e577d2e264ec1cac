/*
 * Serves the application logic from a terminal. Start brings up the core, then the launcher and
 * vibrator, and gives the terminal a callback into ExplainFailure; LaunchUrl and Vibrate
 * dereference objects made there, so Start has to succeed first. ExplainFailure joins the server
 * setting, the wait clock set by MarkWaitStart and the current audio source into one sentence.
 * SetLastTag and TakeLastTag hand over the latest tag under a mutex.
 */
#include "cli/VlxCliHost.h"

#include "platform/BuildVersion.h"
#include "device/DeviceInfo.h"
#include "storage/VlxAppData.h"
#include "logic/VlxAppCore.h"
#include "logic/VlxAppLogicMarketplace.h"
#include "settings/VlxAppSettings.h"
#include "logic/VlxAudioSourceSetting.h"
#include "settings/VlxConfigMgr.h"
#include "settings/VlxDeviceProfile.h"
#include "device/VlxLauncher.h"
#include "logic/VlxResMessageSource.h"
#include "storage/VlxStorageMgrImpl.h"
#include "storage/VlxTrack.h"
#include "device/VlxVibrator.h"
#include "protocol/VwsPivraClient.h"

#include "capture/WavFileAudioInput.h"
#include "capture/WaveInDevice.h"
#include "protocol/VwsPivraReader.h"
#include "platform/ResultCodes.h"

#include <unistd.h>

#include <chrono>

VlxCliHost::VlxCliHost(VlxTerminalUi& ui) : m_ui(ui), m_config(VlxConfigMgr::GetInstance()), m_core(*this) {}

// Defined here, where VlxLauncher and VlxVibrator are complete types; the header only declares
// them, and unique_ptr needs the full type to delete.
VlxCliHost::~VlxCliHost() = default;

const VlxMessageSource& VlxCliHost::GetMessages() {
    return VlxResMessageSource::Program();
}

bool VlxCliHost::Start(std::string& error) {
    VlxAppCore::Options options = VlxAppCore::ProgramOptions();
    options.config = &m_config;
    if (!m_core.Start(options, error)) {
        return false;
    }
    m_launcher = std::make_unique<VlxLauncher>(VlxLauncher::FromSettings(m_core.Settings()));
    m_vibrator = std::make_unique<VlxVibrator>();
    // The callback holds a bare pointer to this host, so the terminal must not call it after the
    // host is destroyed.
    m_ui.SetExplainer([this](uint32_t code) { return ExplainFailure(code); });
    // The outcome is dropped, so a failed check still lets Start return true.
    m_core.Logic().StartupCheck().ignore();
    return true;
}

std::string VlxCliHost::ServerText() {
    return text::toUtf8(m_core.Settings().GetServerHostName());
}

void VlxCliHost::MarkWaitStart() {
    // A steady clock keeps the count right when the system time is changed during a wait.
    m_waitStartMs.store(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count());
}

uint32_t VlxCliHost::SecondsWaited() const {
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    const int64_t started = m_waitStartMs.load();
    // Zero means no wait was marked. Adding 500 rounds to the nearest second: 1499 ms gives 1,
    // 1500 ms gives 2.
    return started == 0 || now < started ? 0 : static_cast<uint32_t>((now - started + 500) / 1000);
}

std::string VlxCliHost::ExplainFailure(uint32_t code) {
    const std::string server = ServerText();
    const std::string waited = std::to_string(SecondsWaited()) + " s";
    switch (code) {
    case hr::CannotConnect:
        return "Cannot connect to the service at " + server + " (after " + waited +
               "): nothing accepts connections there. Is vellix-service running, and is "
               "\"vellix-cli config --server\" right?";
    case hr::NameNotResolved:
        return "The server name of " + server + " is not known on this network.";
    case hr::Timeout:
        return "The service at " + server + " accepted the connection but sent no answer within " +
               waited + ".";
    case hr::ConnectionReset:
        return "The connection to the service at " + server + " broke off after " + waited + ".";
    case hr::InvalidServerResponse:
    case hr::BadReply:
        return "The service at " + server + " answered, but not as a Vellix recognition service.";
    default:
        break;
    }
    if (hr::isHttpStatus(code)) {
        return "The service at " + server + " answered with HTTP status " +
               std::to_string(hr::httpStatusOf(code)) + ".";
    }
    if (hr::isWaveIn(code)) {
        // Goes through GetAudioSource so that a file given for this run is the one named, ahead of
        // the stored setting.
        const WaveInSource source = GetAudioSource();
        if (source.kind == WaveInSource::Kind::File) {
            std::string why;
            // The text in why completes the sentence when the probe rejects the file. If the probe
            // passes now, the earlier failure gets the general wording.
            return WavFileAudioInput::Probe(source.filePath, why)
                       ? "The audio file " + source.filePath + " could not be read."
                       : "The audio file " + source.filePath + " " + why + ".";
        }
        const uint32_t error = hr::waveInErrorOf(code);
        if (error == wavein::BadDeviceId || error == wavein::NoDriver) {
            return "No microphone was found. Tag a recording with \"vellix-cli tag --file "
                   "CLIP.wav\", or let one stand in for the microphone with \"vellix-cli config "
                   "--audio-file PATH\".";
        }
        return "The microphone stopped delivering sound.";
    }
    if (code == hr::fromService(svc::code::SampleEmpty)) {
        return "The recording holds no sound the service can match (silence, or far too quiet).";
    }
    return {};
}

OptText VlxCliHost::GetSerialNumber() {
    return m_core.SerialNumber();
}

OptText VlxCliHost::GetSubscriberNumber() {
    return m_core.SubscriberNumber();
}

Text VlxCliHost::GetOemInfo() {
    return m_core.OemInfo();
}

WaveInSource VlxCliHost::GetAudioSource() {
    if (m_audioOverride) {
        return *m_audioOverride;
    }
    return VlxAudioSourceSetting::Load(m_config);
}

void VlxCliHost::SetLastTag(uint32_t requestNumber, const VlxTrack& track) {
    // One lock covers both fields, so a taker never sees the number of one tag with the track of
    // another.
    std::lock_guard lock(m_lastTagMutex);
    m_lastTag.requestNumber = requestNumber;
    m_lastTag.track = std::make_unique<VlxTrack>(track);
}

VlxCliHost::LastTag VlxCliHost::TakeLastTag() {
    std::lock_guard lock(m_lastTagMutex);
    // Ownership of the track moves to the caller; a second call before the next tag gets number 0
    // and a null track.
    return std::exchange(m_lastTag, LastTag{});
}

HResult VlxCliHost::LaunchUrl(const Text& url) {
    m_ui.Print("Open in your browser: " + text::toUtf8(url));
    // Only a person at a terminal gets a browser started for them.
    if (isatty(STDIN_FILENO) == 0) {
        // The printed address counts as success here, so scripts and pipes see no failure.
        return hr::Ok;
    }
    return m_launcher->LaunchUrl(url);
}

void VlxCliHost::Vibrate(uint32_t milliseconds) {
    m_vibrator->Vibrate(milliseconds).ignore();
}

void VlxCliHost::SetActivationHandler(std::function<void()> onActivated) {
    // The terminal has no window to come back to: the user is back at once.
    if (onActivated) {
        // Runs inside this call, so the caller's state must be ready for the handler before it
        // registers it.
        onActivated();
    }
}

HResult VlxCliHost::Download(const Text& url, std::vector<uint8_t>& body) {
    return m_core.Download(url, VlxAppCore::Cancellable::No, body);
}
