// Configuration and set-up: the configuration request and what its reply
// changes, set-up (the first configuration, repeated until the service names
// the application service), the check for a newer version, and the
// subscriber number that set-up completed with.
#include "logic/VlxAppLogicVellixV2.h"

#include "platform/Clock.h"
#include "protocol/PivraRef.h"
#include "protocol/VlxPivraConfigHandler.h"
#include "protocol/VwsPivraClient.h"
#include "settings/VlxAppSettings.h"
#include "settings/VlxConfigMgr.h"

#include <openssl/evp.h>

#include <chrono>
#include <thread>

namespace {

// Fetches the service's configuration, applies it to the settings and the client, and shows the
// messages it carries. RunConfigurationFlow is the core: it sends the request, shows the messages,
// then stores the values, and set-up, the upgrade check and the on-demand check go through it on a
// connection their caller has opened. Cancellation is polled between steps and comes back as
// Abort, while Handled from the flow means the user has already seen a box about it. Set-up also
// stores a digest of the subscriber number, which the start-up check compares to notice another
// SIM.
constexpr uint64_t FileTimeDay = 864'000'000'000ull;
constexpr uint64_t ValidityDays = 7;
constexpr uint32_t SetupAttempts = 3;
constexpr uint32_t SetupPauseMs = 5000;
// The configuration request carries at most this many leading characters of
// the subscriber number.
constexpr size_t SubscriberPrefix = 6;

// The value in the registration group that holds the subscriber digest.
constexpr std::u16string_view SubscriberValue = u"imsi";

// SHA-256 of the UTF-8 text, as lower-case hexadecimal.
Text subscriberDigest(const Text& subscriber) {
    const std::string utf8 = text::toUtf8(subscriber);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(utf8.data(), utf8.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        return {};
    }
    static const char hex[] = "0123456789abcdef";
    Text out;
    for (unsigned int i = 0; i < length; ++i) {
        // High four bits first, so the byte 0x3A becomes 3 and then a; the 32 bytes of SHA-256
        // give 64 characters.
        out += static_cast<char16_t>(hex[digest[i] >> 4]);
        out += static_cast<char16_t>(hex[digest[i] & 15]);
    }
    return out;
}

} // namespace

uint64_t VlxAppLogicVellixV2::ExpiryFromNow() {
    // File times count 100-nanosecond ticks, so a day is 864,000,000,000 of them and the result
    // lies 6,048,000,000,000 ticks ahead of now.
    return Clock::current().fileTimeNow() + ValidityDays * FileTimeDay;
}

// ---------------------------------------------------------------------------
// The configuration request.

HResult VlxAppLogicVellixV2::SendConfigRequest(VlxPivraConfigHandler& handler) {
    VwsPivraClient& client = m_host.GetClient();
    // The client works with one current service, so a later request to the application service has
    // to set that one again.
    client.SetService(GetConfigServiceName());
    // The serial number counts only for a variant that requires it.
    const OptText serial = m_host.GetSerialNumber();
    if (!serial && RequiresDeviceIdentity()) {
        return hr::DeviceNotConnected;
    }
    OptText subscriber = m_host.GetSubscriberNumber();
    if (subscriber && subscriber->size() > SubscriberPrefix) {
        subscriber->resize(SubscriberPrefix);
    }
    // The order has to match the names in the format text below: serial number for imei,
    // subscriber prefix for imsi, device id text for duid.
    const VwsPivraClient::Value values[] = {OptText(serial.value_or(u"unknown")),
                                            OptText(subscriber.value_or(u"unknown")),
                                            OptText(m_deviceUniqueIdText)};
    const HResult sent = client.RequestConfig(&handler, "imei=SZ,imsi=SZ,duid=SZ", values);
    return ReplyOutcome(sent, handler);
}

// Needs a connection that is already open, because neither this nor RunConfigurationFlow opens
// one.
HResult VlxAppLogicVellixV2::ConfigurationWhenDue() {
    if (!m_host.GetSettings().ConfigNeeded()) {
        return hr::Ok;
    }
    return RunConfigurationFlow();
}

// Returns Ok once the reply is applied, Abort after a cancel, and Handled when a message or an
// error box has already settled the matter, so callers go on only after Ok.
HResult VlxAppLogicVellixV2::RunConfigurationFlow() {
    VlxAppSettings& settings = m_host.GetSettings();
    PivraRef<VlxPivraConfigHandler> handler(new (std::nothrow) VlxPivraConfigHandler());
    HResult result = handler ? hr::Ok : hr::OutOfMemory;
    if (result == hr::Ok) {
        result = SendConfigRequest(*handler);
        if (NetworkCancelled()) {
            return hr::Abort;
        }
        if (result == hr::Ok) {
            result = ShowConfigurationMessages(*handler);
        }
        // The service no longer names an application service: set-up again.
        if ((result == hr::Ok || result == hr::Handled) && settings.GetAppService() &&
            !handler->Value(VlxPivraConfigHandler::Key::Service)) {
            // Also reached after Handled, so an upgrade message does not hide that the service was
            // withdrawn. The state 0 written here is what Setup turns back into 1.
            settings.SetSetupState(0);
            settings.ResetServerConfig();
            settings.Save(VlxAppSettings::GroupApplication | VlxAppSettings::GroupService).ignore();
        }
        // Checked again because the message boxes can stay open for a long time, during which the
        // user may cancel.
        if (NetworkCancelled()) {
            return hr::Abort;
        }
        if (result == hr::Ok) {
            result = ApplyConfiguration(*handler);
        }
    }
    if (!NetworkCancelled() && result.failed() && result != hr::Abort) {
        // Errors of the program's own facility get the service error box, others the general
        // failure box. Both end as Handled, because the user has now been told.
        if (hr::isOwnFacility(result.code())) {
            m_messenger.ShowServiceError(result, VlxMessenger::Retry::No);
        } else {
            m_messenger.ShowFailure(result, VlxMessenger::Retry::No);
        }
        result = hr::Handled;
    }
    return result;
}

HResult VlxAppLogicVellixV2::ApplyConfiguration(const VlxPivraConfigHandler& handler) {
    using Key = VlxPivraConfigHandler::Key;
    VlxAppSettings& settings = m_host.GetSettings();
    VwsPivraClient& client = m_host.GetClient();
    // The id in the reply is taken only while none is stored; a different one in a later reply is
    // ignored.
    if (!settings.GetDeviceId() && handler.Value(Key::Guid)) {
        settings.SetDeviceId(handler.Value(Key::Guid));
        client.SetDeviceId(handler.Value(Key::Guid));
    }
    // Clears the old values before the setters run; done afterwards it would wipe what the reply
    // brought.
    settings.ResetServerConfig();
    settings.SetDeviceModelName(handler.Value(Key::Model));
    // The settings take the reply's model as it is, even when absent; only the client falls back
    // on the OEM text.
    client.SetDeviceModel(handler.Value(Key::Model) ? handler.Value(Key::Model)
                                                    : OptText(m_host.GetOemInfo()));
    settings.SetAppService(handler.Value(Key::Service));
    settings.SetRecordSeconds(handler.sampleSeconds());
    settings.SetChartList(handler.Value(Key::Chart));
    settings.SetSimilarList(handler.Value(Key::Recommendations));
    settings.SetSearchUrl(handler.Value(Key::SearchUrl));
    settings.SetPortalUrl(handler.Value(Key::PortalUrl));
    settings.SetNoAdvertScreens(handler.noAdvertScreens());
    settings.SetConfigExpiry(ExpiryFromNow());
    settings.Save(VlxAppSettings::GroupService | VlxAppSettings::GroupRegistration).ignore();
    // During set-up a missing service is no error, because Setup repeats the request itself; in
    // other states it ends the flow with ConfigNoService.
    if (m_locks.GetState() != VlxOperationLocks::StateSetup && !settings.GetAppService()) {
        return hr::ConfigNoService;
    }
    return hr::Ok;
}

// Picks one message: an upgrade message outranks a notice, and the address that makes the program
// exit outranks the one that is only launched. Returns Handled to stop the caller's operation and
// Ok to let it go on.
HResult VlxAppLogicVellixV2::ShowConfigurationMessages(VlxPivraConfigHandler& handler) {
    using Key = VlxPivraConfigHandler::Key;
    const OptText& notice = handler.Value(Key::MessageOk);
    const OptText& upgrade = handler.Value(Key::MessageKo);
    if (!notice && !upgrade) {
        return hr::Ok;
    }
    VlxUserInterface& ui = m_host.GetUserInterface();
    const OptText& exitAddress = handler.Value(Key::Upgrade);
    const OptText& launchAddress = handler.Value(Key::MessageUrl);
    // The reply's own button labels for its address, when it gives both.
    const bool replyLabels = handler.Value(Key::MessageUrlYes) && handler.Value(Key::MessageUrlNo);
    // With only one of the two labels in the reply, both buttons fall back to the program's own
    // texts, so the pair is never mixed.
    const auto setAddressLabels = [&](const Text& yes, const Text& no) {
        ui.SetMessageBoxLabels(replyLabels ? handler.Value(Key::MessageUrlYes) : OptText(yes),
                               replyLabels ? handler.Value(Key::MessageUrlNo) : OptText(no));
    };
    const auto yesNo = [this](uint32_t title, const Text& text) {
        return m_messenger.ShowInformation(title, text, VlxUserInterface::TypeYesNo,
                                           VlxUserInterface::AnswerNo);
    };
    const Text launch = m_messenger.Message(msg::Launch);
    HResult result = hr::Ok;

    if (upgrade) {
        // A newer version: the request counts as handled whatever the answer.
        const Text decline = m_messenger.Message(msg::Cancel);
        if (exitAddress) {
            ui.SetMessageBoxLabels(launch, decline);
            if (yesNo(msg::UpgradeInfoTitle, *upgrade) == VlxUserInterface::AnswerYes) {
                OpenInBrowser(*exitAddress).ignore();
                m_host.RequestExit();
            }
        } else if (launchAddress) {
            setAddressLabels(launch, decline);
            if (yesNo(msg::UpgradeInfoTitle, *upgrade) == VlxUserInterface::AnswerYes) {
                OpenInBrowser(*launchAddress).ignore();
            }
        } else {
            m_messenger.ShowInformation(msg::UpgradeInfoTitle, *upgrade, VlxUserInterface::TypeOk,
                                        VlxUserInterface::AnswerOk);
        }
        ui.SetMessageBoxLabels(std::nullopt, std::nullopt);
        return hr::Handled;
    }

    const bool progress = ProgressShowing();
    // The event must exist before the notice appears: RunProgressRequest looks for it when its own
    // box ends, and without one it stops showing progress.
    if (progress) {
        CreateDialogEvent();
    }
    const Text proceed = m_messenger.Message(msg::Continue);
    if (exitAddress) {
        ui.SetMessageBoxLabels(launch, proceed);
        if (yesNo(msg::NoticeTitle, *notice) == VlxUserInterface::AnswerYes) {
            OpenInBrowser(*exitAddress).ignore();
            m_host.RequestExit();
            result = hr::Handled;
        }
    } else if (launchAddress) {
        setAddressLabels(launch, proceed);
        if (yesNo(msg::NoticeTitle, *notice) == VlxUserInterface::AnswerYes) {
            OpenAndWaitForReturn(*launchAddress);
        }
    } else {
        m_messenger.ShowInformation(msg::NoticeTitle, *notice, VlxUserInterface::TypeOk,
                                    VlxUserInterface::AnswerOk);
    }
    ui.SetMessageBoxLabels(std::nullopt, std::nullopt);
    if (progress) {
        // Signalling makes RunProgressRequest show its box again for the rest of the request;
        // clearing makes it leave its loop and only wait for the worker.
        if (result != hr::Handled) {
            SignalDialogEvent();
        } else {
            ClearDialogEvent();
        }
    }
    return result;
}

// The order matters: the event is published first, then the activation handler is installed, and
// only then does the browser open, so that a quick return is not missed.
void VlxAppLogicVellixV2::OpenAndWaitForReturn(const Text& url) {
    // Waits until the user comes back from the browser (or cancels).
    auto returned = std::make_shared<Event>(Event::Reset::Manual);
    {
        std::lock_guard lock(m_returnMutex);
        m_returnEvent = returned;
    }
    m_host.SetActivationHandler([this] { OnScreenActivated(); });
    OpenInBrowser(url).ignore();
    // Short waits instead of one long one, so that a cancel ends the loop even if the user stays
    // in the browser.
    while (returned->wait(50) == WaitTimeout && !NetworkCancelled()) {
    }
    m_host.SetActivationHandler({});
    std::lock_guard lock(m_returnMutex);
    m_returnEvent.reset();
}

// With nothing due it returns without connecting. Otherwise Finish runs whether the flow succeeded
// or failed, and its own result is dropped in favour of the flow's.
HResult VlxAppLogicVellixV2::EnsureConfiguration() {
    const NetworkRequest request(*this, VlxOperationLocks::StateConfiguration);
    HResult result = request.begun();
    if (result == hr::Ok && m_host.GetSettings().ConfigNeeded()) {
        // The configuration request needs a connection of its own here.
        result = Connect();
        if (result == hr::Ok) {
            result = NetworkCancelled() ? HResult(hr::Abort) : RunConfigurationFlow();
        } else {
            result = m_messenger.ReportResult(result);
        }
        Finish(result).ignore();
    }
    return result;
}

// ---------------------------------------------------------------------------
// Set-up.

bool VlxAppLogicVellixV2::NeedsSetup() {
    VlxAppSettings& settings = m_host.GetSettings();
    bool needed = !settings.GetAppService() || !settings.GetDeviceId();
    // A different SIM means a different subscriber: the service's identity for
    // the old one no longer applies.
    const OptText subscriber = m_host.GetSubscriberNumber();
    if (subscriber && StoredSubscriberDiffers(*subscriber)) {
        needed = true;
        // ApplyConfiguration accepts an id only while none is stored, so without this removal the
        // new subscriber would keep the old one's id.
        settings.SetDeviceId(std::nullopt);
        settings.Save(VlxAppSettings::GroupRegistration).ignore();
        m_host.GetClient().SetDeviceId(settings.GetDeviceIdText());
    }
    return needed;
}

HResult VlxAppLogicVellixV2::StartupCheck() {
    VlxAppSettings& settings = m_host.GetSettings();
    if (NeedsSetup()) {
        settings.SetSetupState(0);
        settings.ResetServerConfig();
        settings.Save(VlxAppSettings::GroupApplication | VlxAppSettings::GroupService).ignore();
    } else if (!settings.IsSettingsVersionCurrent()) {
        MarkConfigurationDue();
    }
    return hr::Ok;
}

// One set-up attempt. A cancel found after a step replaces only an Ok, so a real failure keeps its
// own code.
HResult VlxAppLogicVellixV2::ConnectAndConfigure() {
    if (NetworkCancelled()) {
        return hr::Abort;
    }
    HResult result = Connect();
    if (result == hr::Ok && NetworkCancelled()) {
        result = hr::Abort;
    }
    if (result == hr::Ok) {
        result = RunConfigurationFlow();
        if (result == hr::Ok && NetworkCancelled()) {
            result = hr::Abort;
        }
    }
    return result;
}

HResult VlxAppLogicVellixV2::Setup() {
    VlxAppSettings& settings = m_host.GetSettings();
    const NetworkRequest request(*this, VlxOperationLocks::StateSetup);
    HResult result = request.begun();
    OptText subscriber;
    if (result == hr::Ok) {
        subscriber = m_host.GetSubscriberNumber();
        // A variant that requires the number cannot be set up without it; Handled keeps the
        // attempts below from starting.
        if (RequiresSubscriberNumber() && !subscriber) {
            m_messenger.ShowPlainError(m_messenger.Message(msg::NeedSubscriber),
                                       VlxMessenger::Retry::No);
            result = hr::Handled;
        }
    }
    if (result == hr::Ok) {
        result = ConnectAndConfigure();
    }
    // The service may need a moment before it names the application service.
    for (uint32_t tries = 1; result == hr::Ok && !settings.GetAppService(); ++tries) {
        // The first attempt ran before the loop, so tries is 1 and then 2 after the attempts that
        // lead to a pause, and 3 after the last one, which gives up.
        if (tries >= SetupAttempts) {
            result = hr::SetupNoService;
            break;
        }
        Finish(hr::Ok).ignore();
        // Steps of 20 ms, 250 of them for the full 5000, let a cancel end the pause early; the
        // next attempt then returns Abort before connecting.
        for (uint32_t waited = 0; waited < SetupPauseMs && !NetworkCancelled(); waited += 20) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        result = ConnectAndConfigure();
    }
    if (result == hr::Ok && NetworkCancelled()) {
        result = hr::Abort;
    }
    result = FinishUnlessCancelled(result);
    if (result == hr::Ok) {
        // Stored only after success, so that NeedsSetup compares against the subscriber this
        // set-up belongs to.
        if (subscriber) {
            StoreSubscriberNumber(*subscriber);
        }
        settings.SetSetupState(1);
        settings.Save(VlxAppSettings::GroupApplication | VlxAppSettings::GroupRegistration)
            .ignore();
    } else if (result.failed() && result != hr::Abort) {
        m_messenger.ShowSetupError(result);
        result = hr::Handled;
    }
    AbortConnection();
    return result;
}

void VlxAppLogicVellixV2::StoreSubscriberNumber(const Text& subscriber) {
    const Text digest = subscriberDigest(subscriber);
    if (digest.empty()) {
        return;
    }
    VlxConfigMgr& store = m_host.GetConfigStore();
    if (store.OpenGroup(VlxAppSettings::GroupRegistration).succeeded()) {
        store.SetText(SubscriberValue, digest).ignore();
        store.CommitGroup().ignore();
        store.CloseGroup().ignore();
    }
}

// Without a stored digest the answer is false, so a first start is not taken for a change of SIM.
bool VlxAppLogicVellixV2::StoredSubscriberDiffers(const Text& subscriber) {
    VlxConfigMgr& store = m_host.GetConfigStore();
    Text stored;
    bool found = false;
    if (store.OpenGroup(VlxAppSettings::GroupRegistration).succeeded()) {
        found = store.GetText(SubscriberValue, stored).succeeded();
        store.CloseGroup().ignore();
    }
    return found && stored != subscriberDigest(subscriber);
}

// ---------------------------------------------------------------------------
// The check for a newer version: a configuration request behind a progress box.

HResult VlxAppLogicVellixV2::UpgradeWorker() {
    const NetworkRequest request(*this, VlxOperationLocks::StateUpgrade, PendingAbort::Honour,
                                 NetworkRequest::Ending::ProgressWorker);
    HResult result = request.begun();
    if (result == hr::Ok) {
        result = Connect();
        // Unlike in ConnectAndConfigure, a cancel here replaces a failure too, since a broken-off
        // connection is to be expected after one.
        if (NetworkCancelled()) {
            result = hr::Abort;
        }
    }
    if (result == hr::Ok) {
        result = RunConfigurationFlow();
        if (NetworkCancelled()) {
            result = hr::Abort;
        }
    }
    result = FinishUnlessCancelled(result);
    return result;
}

HResult VlxAppLogicVellixV2::CheckForUpgrade() {
    const HResult result = RunProgressRequest(msg::UpgradeProgressTitle, msg::UpgradeProgressText,
                                              [this] { return UpgradeWorker(); });
    return m_messenger.ReportResult(result);
}
