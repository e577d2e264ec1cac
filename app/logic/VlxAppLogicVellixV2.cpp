/*
 * Holds the steps that the request flows share: entering and leaving the network lock, connecting,
 * judging a reply and closing the session. A request begins with BeginNetworkRequest, connects
 * through ConnectWhenConfigured, has its reply read by ReplyOutcome and ends in one of the Finish
 * methods or AbortConnection before EndNetworkRequest frees the lock. Results travel as HResult
 * codes, where hr::Ok alone means carry on and hr::Abort means cancelled.
 */
#include "logic/VlxAppLogicVellixV2.h"

#include "protocol/VlxWebAddress.h"

#include "platform/Clock.h"
#include "wire/PivraKeys.h"
#include "settings/VlxAppSettings.h"
#include "storage/VlxTrack.h"
#include "protocol/VwsPivraClient.h"
#include "protocol/WmInternet.h"

VlxAppLogicVellixV2::VlxAppLogicVellixV2(VlxAppLogicHost& host)
    : m_host(host),
      m_messenger(host.GetUserInterface(), host.GetMessages(),
                  {[this] { return m_host.GetClient().transport().IsDestinationUp(); },
                   [this] { MarkConfigurationDue(); }}),
      m_sampleName(u"sample.sig"), m_track(std::make_unique<VlxTrack>()) {}

VlxAppLogicVellixV2::~VlxAppLogicVellixV2() {
    // Requests still running use this object: let them end first.
    Cancel();
    // Cancel comes first so that this wait need not last as long as a whole request. The join is
    // still needed, since destroying a joinable std::thread ends the program.
    m_locks.WaitForIdle();
    if (m_worker.joinable()) {
        m_worker.join();
    }
}

void VlxAppLogicVellixV2::MarkConfigurationDue() {
    VlxAppSettings& settings = m_host.GetSettings();
    settings.SetConfigExpiry(std::nullopt);
    // Saved at once so that the cleared expiry outlives a restart; if saving fails, it holds for
    // this run only.
    settings.Save(VlxAppSettings::GroupService).ignore();
}

bool VlxAppLogicVellixV2::Cancel() {
    return m_locks.Cancel([this] { m_host.GetClient().Abort().ignore(); });
}

void VlxAppLogicVellixV2::WaitForIdle(Block block) {
    VlxUserInterface& ui = m_host.GetUserInterface();
    ui.BeginWaitCursor();
    if (block == Block::Yes) {
        m_locks.WaitForIdle();
    } else {
        m_locks.WaitForIdle(
            [&ui](const std::function<bool()>& done) { ui.WaitPumping(done, WaitInfinite); });
    }
    ui.EndWaitCursor();
}

void VlxAppLogicVellixV2::OnScreenActivated() {
    // The lock keeps the event from being replaced or dropped while it is set. With no event there
    // is nobody waiting, and the activation is ignored.
    std::lock_guard lock(m_returnMutex);
    if (m_returnEvent) {
        m_returnEvent->set();
    }
}

bool VlxAppLogicVellixV2::DeriveRequestCipher(RequestCipher& out) const {
    uint32_t keyLength = 0;
    uint32_t materialLength = 0;
    const uint8_t* key = GetKeyDerivationKey(keyLength);
    const uint8_t* material = GetKeyMaterial(materialLength);
    // The material must be exactly 32 bytes because the fixed-size span below reads that many
    // whatever the length says. `out` is written only once derivation has succeeded.
    if (key == nullptr || material == nullptr || materialLength != 32) {
        return false;
    }
    pivra::RequestKeys keys;
    if (!pivra::DeriveRequestKeys(GetCipherLevel(), std::span<const uint8_t>(key, keyLength),
                                  std::span<const uint8_t, 32>(material, 32), keys)) {
        return false;
    }
    out.level = GetCipherLevel();
    out.key = keys.key;
    out.token = keys.token;
    return true;
}

HResult VlxAppLogicVellixV2::ConnectToServer(const Text& host, uint16_t port) {
    return m_host.GetClient().Connect(text::toUtf8(host), port);
}

HResult VlxAppLogicVellixV2::Connect() {
    std::string host;
    uint16_t port = 80;
    HResult result =
        VwsPivraClient::ParseServerAddress(m_host.GetSettings().GetServerHostName(), host, port);
    if (result.succeeded()) {
        result = ConnectToServer(text::fromUtf8(host), port);
    }
    if (result.succeeded()) {
        m_host.GetUserInterface().SetConnectionIndicator(true);
    }
    return result;
}

HResult VlxAppLogicVellixV2::ConnectWhenConfigured() {
    HResult result = Connect();
    if (result == hr::Ok) {
        // The cancel flag is read on both sides of the configuration step, as a cancel may arrive
        // while either exchange succeeds. Results other than hr::Ok pass through unchanged.
        result = NetworkCancelled() ? HResult(hr::Abort) : ConfigurationWhenDue();
    }
    if (result == hr::Ok && NetworkCancelled()) {
        result = hr::Abort;
    }
    return result;
}

HResult VlxAppLogicVellixV2::Finish(HResult result) {
    HResult finished = result;
    // Only hr::Ok ends the session politely. Nothing found (2) is no failure, yet it drops the
    // connection too and is returned as it came.
    if (result.isOk()) {
        finished = m_host.GetClient().EndSession();
    } else {
        m_host.GetClient().Abort().ignore();
    }
    m_host.GetUserInterface().SetConnectionIndicator(false);
    return finished;
}

HResult VlxAppLogicVellixV2::FinishUnlessCancelled(HResult result) {
    // A cancelled request leaves both the connection and the indicator as they are;
    // AbortConnection deals with them.
    if (result == hr::Abort) {
        return result;
    }
    const HResult finished = Finish(result);
    return result == hr::Ok ? finished : result;
}

void VlxAppLogicVellixV2::AbortConnection() {
    m_host.GetClient().Abort().ignore();
    m_host.GetUserInterface().SetConnectionIndicator(false);
}

HResult VlxAppLogicVellixV2::OpenInBrowser(const Text& url) {
    // Addresses come from the service: only web addresses are opened.
    if (!vlx::isWebAddress(url)) {
        return hr::InvalidArg;
    }
    VlxUserInterface& ui = m_host.GetUserInterface();
    ui.BeginWaitCursor();
    const HResult result = m_host.LaunchUrl(url);
    ui.EndWaitCursor();
    return result;
}

HResult VlxAppLogicVellixV2::ReplyOutcome(HResult sent, VwsPivraReader& reader) {
    if (sent.failed()) {
        return sent;
    }
    // A redirect outranks an error code: a reply with both opens the address and gives
    // hr::Handled, even if the browser could not be opened.
    if (reader.redirectLocation()) {
        OpenInBrowser(*reader.redirectLocation()).ignore();
        return hr::Handled;
    }
    if (reader.errorCode() != 0) {
        return reader.errorCode();
    }
    return sent;
}

HResult VlxAppLogicVellixV2::BeginNetworkRequest(int32_t state, PendingAbort pending) {
    m_locks.EnterNetwork();
    m_locks.SetState(state);
    if (pending == PendingAbort::Honour && m_locks.AbortRequest().load() == 1) {
        // The pending abort is used up here, so it stops one request only. With
        // PendingAbort::Ignore it stays set for a later one.
        m_locks.AbortRequest().store(0);
        return hr::Abort;
    }
    // Clears a cancel left from an earlier request, which would otherwise stop this one at its
    // first check.
    m_locks.NetworkCancel().store(0);
    return hr::Ok;
}

void VlxAppLogicVellixV2::EndNetworkRequest() {
    // The state is reset while the lock is still held; afterwards it could overwrite the state of
    // the next request.
    m_locks.SetState(VlxOperationLocks::StateNone);
    m_locks.LeaveNetwork();
}
