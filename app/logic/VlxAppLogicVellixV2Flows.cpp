// The requests other than the tag: configuration, set-up, the upgrade check,
// the list downloads, a track's links and the advert, and the progress-request
// pattern that runs some of them behind a cancellable box.
#include "logic/VlxAppLogicVellixV2.h"

#include "platform/Clock.h"
#include "protocol/PivraRef.h"
#include "storage/RecordStore.h"
#include "platform/SystemError.h"
#include "storage/VlxAddOn.h"
#include "storage/VlxAppData.h"
#include "settings/VlxAppSettings.h"
#include "storage/VlxArtImage.h"
#include "protocol/VlxPivraAdvertHandler.h"
#include "protocol/VlxPivraConfigHandler.h"
#include "protocol-handlers/VlxPivraIconSetStore.h"
#include "protocol-handlers/VlxPivraListHandler.h"
#include "protocol-handlers/VlxPivraTrackSmoidHandler.h"
#include "storage/VlxTrack.h"
#include "protocol/VwsPivraClient.h"
#include "imaging/WmImage.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

namespace {

// Carries out requests to the service and stores what their replies bring. A request first takes a
// NetworkRequest for its operation state and goes on only while the result stays Ok. Work behind a
// progress box runs on m_worker while the calling thread shows the box in RunProgressRequest; the
// two meet through m_workerDone, m_workerResult and m_dialogEvent, the last guarded by
// m_dialogMutex. The list calls leave the kind, name and size of the list in members that
// ListDownloadWorker reads, and it stores the reply page by page.
constexpr uint64_t FileTimeDay = 864'000'000'000ull;
constexpr uint64_t ValidityDays = 7;
// A chart of 20 entries therefore takes four full pages, and the 5 similar tracks fit in one.
constexpr uint32_t ListPageSize = 5;
constexpr uint32_t ChartEntries = 20;
constexpr uint32_t SimilarEntries = 5;
constexpr uint32_t SetupAttempts = 3;
constexpr uint32_t SetupPauseMs = 5000;
constexpr size_t MaxListName = 260;

uint64_t expiryFromNow() {
    // A file time counts 100-nanosecond ticks, so seven days add 7 * 864,000,000,000 =
    // 6,048,000,000,000. The configuration and the stored chart are both dated this way.
    return Clock::current().fileTimeNow() + ValidityDays * FileTimeDay;
}

} // namespace

// ---------------------------------------------------------------------------
// Storage of what a reply brought for a track.

HResult VlxAppLogicVellixV2::StoreImages(VlxTrack& track, VlxArtImage& cover,
                                         VlxArtImage& thumbnail, ImagesToStore which,
                                         CancelCheck cancel) {
    // An image is stored when the reply carried data for it and, with OnlyMissing, when the
    // track's id is still 0, which stands for no image. A track with cover 12 and thumbnail 0 thus
    // keeps its cover and gains only a thumbnail.
    const bool onlyMissing = which == ImagesToStore::OnlyMissing;
    const bool checkCancel = cancel == CancelCheck::Between;
    VlxAppData& data = m_host.GetAppData();
    if (cover.data && (!onlyMissing || track.coverArtImage() == 0)) {
        uint32_t id = 0;
        const HResult added = data.AddArtImage(cover, &id);
        if (added.failed()) {
            return added;
        }
        // The id is set at once, so a failure or cancel on the thumbnail leaves the track already
        // pointing to its new cover.
        track.SetCoverArtImage(id);
        if (checkCancel && NetworkCancelled()) {
            return hr::Abort;
        }
    }
    if (thumbnail.data && (!onlyMissing || track.thumbnailImage() == 0)) {
        uint32_t id = 0;
        const HResult added = data.AddArtImage(thumbnail, &id);
        if (added.failed()) {
            return added;
        }
        track.SetThumbnailImage(id);
        if (checkCancel && NetworkCancelled()) {
            return hr::Abort;
        }
    }
    return hr::Ok;
}

HResult VlxAppLogicVellixV2::StoreAddOns(uint32_t trackId,
                                         const std::vector<std::unique_ptr<VlxAddOn>>& addOns) {
    // A reply without add-ons leaves the stored set alone; replacing with an
    // empty list would delete the set that other records of the track use.
    if (addOns.empty()) {
        return hr::Ok;
    }
    // The values are copied, so addOns stays intact and ReleaseIconSets can still read the icon
    // set ids after a failed page.
    std::vector<VlxAddOn> copies;
    copies.reserve(addOns.size());
    for (const auto& addOn : addOns) {
        copies.push_back(*addOn);
    }
    // The set is shared by every stored track with this id: the newest reply
    // replaces it whole (or not at all) and keeps counting all of them.
    return m_host.GetAppData().ReplaceAddOns(trackId, copies);
}

void VlxAppLogicVellixV2::ReleaseIconSets(const std::vector<std::unique_ptr<VlxAddOn>>& addOns) {
    const bool any = std::any_of(addOns.begin(), addOns.end(),
                                 [](const auto& addOn) { return addOn->iconSet != 0; });
    if (!any) {
        return;
    }
    VlxAppData& data = m_host.GetAppData();
    // One change: no other thread's change comes between reading a count and
    // writing it back.
    VlxAppData::Change change(data);
    if (change.result().failed()) {
        return;
    }
    for (const auto& addOn : addOns) {
        if (addOn->iconSet == 0) {
            continue;
        }
        // One use is given back per add-on, not per icon set: two add-ons that share a set with a
        // count of 2 bring it to 1 and then delete it. A count of 0 is left alone.
        const uint32_t users = data.GetIconSetRefCount(addOn->iconSet);
        if (users == 1) {
            data.DeleteIconSet(addOn->iconSet).ignore();
        } else if (users > 1) {
            data.SetIconSetRefCount(addOn->iconSet, users - 1);
        }
    }
    change.Commit().ignore();
}

VwsPivraClient::ResultOptions VlxAppLogicVellixV2::ResultRequestOptions() const {
    const VlxAppLogicHost::ResultOptions sizes = m_host.GetResultOptions();
    VwsPivraClient::ResultOptions options;
    options.coverartSize = sizes.coverArtSize;
    options.thumbartSize = sizes.thumbnailSize;
    options.addoniconSize = sizes.addOnIconSize;
    options.sampleType = Text(SampleTypes);
    return options;
}

// ---------------------------------------------------------------------------
// Configuration.

HResult VlxAppLogicVellixV2::ConfigurationWhenDue() {
    // Opens no connection itself, so callers connect first. They also set the client's service
    // afterwards, because the reply may have changed the application service.
    if (!m_host.GetSettings().ConfigNeeded()) {
        return hr::Ok;
    }
    return RunConfigurationFlow();
}

// Sends the request, shows its messages and only then applies the values, all on the caller's
// connection. Ok means the values are in place, Abort a cancel, and Handled that the user has seen
// a box that ends the operation.
HResult VlxAppLogicVellixV2::RunConfigurationFlow() {
    VlxAppSettings& settings = m_host.GetSettings();
    VwsPivraClient& client = m_host.GetClient();
    PivraRef<VlxPivraConfigHandler> handler(new (std::nothrow) VlxPivraConfigHandler());
    uint32_t result = handler ? hr::Ok : hr::OutOfMemory;
    if (result == hr::Ok) {
        result = SendConfigRequest(*handler).code();
        if (NetworkCancelled()) {
            return hr::Abort;
        }
        if (result == hr::Ok) {
            result = ShowConfigurationMessages(*handler).code();
        }
        // The service no longer names an application service: set-up again.
        if ((result == hr::Ok || result == hr::Handled) && settings.GetAppService() &&
            !handler->Value(VlxPivraConfigHandler::Key::Service)) {
            // Runs after Handled as well, since an upgrade message would otherwise leave the
            // withdrawn service in the settings.
            settings.SetSetupState(0);
            settings.ResetServerConfig();
            settings.Save(VlxAppSettings::GroupApplication | VlxAppSettings::GroupService).ignore();
        }
        // The boxes may have stood open for a while, so a cancel is looked for once more before
        // the reply is applied.
        if (NetworkCancelled()) {
            return hr::Abort;
        }
        if (result == hr::Ok) {
            if (!settings.GetDeviceId() && handler->Value(VlxPivraConfigHandler::Key::Guid)) {
                settings.SetDeviceId(handler->Value(VlxPivraConfigHandler::Key::Guid));
                client.SetDeviceId(handler->Value(VlxPivraConfigHandler::Key::Guid));
            }
            // Comes before the setters below, since it would wipe their values if it ran after
            // them.
            settings.ResetServerConfig();
            settings.SetDeviceModelName(handler->Value(VlxPivraConfigHandler::Key::Model));
            client.SetDeviceModel(handler->Value(VlxPivraConfigHandler::Key::Model)
                                      ? handler->Value(VlxPivraConfigHandler::Key::Model)
                                      : OptText(m_host.GetOemInfo()));
            settings.SetAppService(handler->Value(VlxPivraConfigHandler::Key::Service));
            settings.SetRecordSeconds(handler->sampleSeconds());
            settings.SetChartList(handler->Value(VlxPivraConfigHandler::Key::Chart));
            settings.SetSimilarList(handler->Value(VlxPivraConfigHandler::Key::Recommendations));
            settings.SetSearchUrl(handler->Value(VlxPivraConfigHandler::Key::SearchUrl));
            settings.SetPortalUrl(handler->Value(VlxPivraConfigHandler::Key::PortalUrl));
            settings.SetNoAdvertScreens(handler->noAdvertScreens());
            settings.SetConfigExpiry(expiryFromNow());
            settings.Save(VlxAppSettings::GroupService | VlxAppSettings::GroupRegistration)
                .ignore();
            // Setup treats a missing service as a reason to ask again, so only in other states
            // does it become an error here.
            if (m_locks.GetState() != VlxOperationLocks::StateSetup && !settings.GetAppService()) {
                result = hr::ConfigNoService;
            }
        }
    }
    if (!NetworkCancelled() && HResult(result).failed() && result != hr::Abort) {
        if (hr::isOwnFacility(result)) {
            m_messenger.ShowServiceError(result, VlxMessenger::Retry::No);
        } else {
            m_messenger.ShowFailure(result, VlxMessenger::Retry::No);
        }
        result = hr::Handled;
    }
    return result;
}

// Shows at most one message. The upgrade text goes before the notice, and within each the exit
// address goes before the launch address; without either address the box is a plain notice with
// one answer. The return value tells the flow to go on (Ok) or to stop (Handled).
HResult VlxAppLogicVellixV2::ShowConfigurationMessages(VlxPivraConfigHandler& handler) {
    const OptText& notice = handler.Value(VlxPivraConfigHandler::Key::MessageOk);
    const OptText& upgrade = handler.Value(VlxPivraConfigHandler::Key::MessageKo);
    if (!notice && !upgrade) {
        return hr::Ok;
    }
    VlxUserInterface& ui = m_host.GetUserInterface();
    const OptText& exitAddress = handler.Value(VlxPivraConfigHandler::Key::Upgrade);
    const OptText& launchAddress = handler.Value(VlxPivraConfigHandler::Key::MessageUrl);
    const bool replyLabels = handler.Value(VlxPivraConfigHandler::Key::MessageUrlYes) &&
                             handler.Value(VlxPivraConfigHandler::Key::MessageUrlNo);
    const auto yesNo = [this](uint32_t title, const Text& text) {
        return m_messenger.ShowInformation(title, text, VlxUserInterface::TypeYesNo,
                                           VlxUserInterface::AnswerNo);
    };
    const Text launch = m_messenger.Message(msg::Launch);
    uint32_t result = hr::Ok;

    if (upgrade) {
        // A newer version: the request counts as handled whatever the answer.
        const Text decline = m_messenger.Message(msg::Cancel);
        // No dialog event is created on this path, so a waiting RunProgressRequest does not show
        // its box again and just waits for the worker.
        if (exitAddress) {
            ui.SetMessageBoxLabels(launch, decline);
            if (yesNo(msg::UpgradeInfoTitle, *upgrade) == VlxUserInterface::AnswerYes) {
                OpenInBrowser(*exitAddress).ignore();
                m_host.RequestExit();
            }
        } else if (launchAddress) {
            ui.SetMessageBoxLabels(
                replyLabels ? handler.Value(VlxPivraConfigHandler::Key::MessageUrlYes)
                            : OptText(launch),
                replyLabels ? handler.Value(VlxPivraConfigHandler::Key::MessageUrlNo)
                            : OptText(decline));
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

    // Created before the box appears, because RunProgressRequest tests for the event as soon as
    // its own box has ended.
    const bool progress = ProgressShowing();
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
        ui.SetMessageBoxLabels(replyLabels
                                   ? handler.Value(VlxPivraConfigHandler::Key::MessageUrlYes)
                                   : OptText(launch),
                               replyLabels ? handler.Value(VlxPivraConfigHandler::Key::MessageUrlNo)
                                           : OptText(proceed));
        if (yesNo(msg::NoticeTitle, *notice) == VlxUserInterface::AnswerYes) {
            // Wait until the user comes back from the browser.
            auto returned = std::make_shared<Event>(Event::Reset::Manual);
            {
                std::lock_guard lock(m_returnMutex);
                m_returnEvent = returned;
            }
            // Installed after the event is published and before the browser opens, so an early
            // return finds both in place.
            m_host.SetActivationHandler([this] { OnScreenActivated(); });
            OpenInBrowser(*launchAddress).ignore();
            while (returned->wait(50) == WaitTimeout && !NetworkCancelled()) {
            }
            m_host.SetActivationHandler({});
            std::lock_guard lock(m_returnMutex);
            m_returnEvent.reset();
        }
    } else {
        m_messenger.ShowInformation(msg::NoticeTitle, *notice, VlxUserInterface::TypeOk,
                                    VlxUserInterface::AnswerOk);
    }
    ui.SetMessageBoxLabels(std::nullopt, std::nullopt);
    if (progress) {
        // Set, the event brings the progress box back for the rest of the work; cleared, it lets
        // RunProgressRequest leave its loop, as the program has been asked to exit.
        if (result != hr::Handled) {
            SignalDialogEvent();
        } else {
            ClearDialogEvent();
        }
    }
    return result;
}

// Connects for itself, unlike ConfigurationWhenDue. When a configuration is due, Finish runs after
// success, failure and cancel alike, and its result is dropped.
HResult VlxAppLogicVellixV2::EnsureConfiguration() {
    const NetworkRequest request(*this, VlxOperationLocks::StateConfiguration);
    uint32_t result = request.begun().code();
    if (result == hr::Ok && m_host.GetSettings().ConfigNeeded()) {
        // The configuration request needs a connection of its own here.
        result = Connect().code();
        if (result == hr::Ok) {
            result = NetworkCancelled() ? hr::Abort : RunConfigurationFlow().code();
        } else {
            result = m_messenger.ReportResult(result);
        }
        Finish(result).ignore();
    }
    return result;
}

// ---------------------------------------------------------------------------
// Set-up.

HResult VlxAppLogicVellixV2::Setup() {
    VlxAppSettings& settings = m_host.GetSettings();
    const NetworkRequest request(*this, VlxOperationLocks::StateSetup);
    uint32_t result = request.begun().code();
    OptText subscriber;
    if (result == hr::Ok) {
        subscriber = m_host.GetSubscriberNumber();
        if (RequiresSubscriberNumber() && !subscriber) {
            m_messenger.ShowPlainError(m_messenger.Message(msg::NeedSubscriber),
                                       VlxMessenger::Retry::No);
            result = hr::Handled;
        }
    }
    const auto cancelCheck = [this, &result] {
        if (result == hr::Ok && NetworkCancelled()) {
            result = hr::Abort;
        }
    };
    // Each part starts only if the one before left Ok, so a cancel or failure skips the rest of
    // the attempt. It shares result with the loop below, which ends as soon as that is no longer
    // Ok.
    const auto attempt = [&] {
        cancelCheck();
        if (result == hr::Ok) {
            result = Connect().code();
            cancelCheck();
        }
        if (result == hr::Ok) {
            result = RunConfigurationFlow().code();
            cancelCheck();
        }
    };
    attempt();
    // The service may need a moment before it names the application service.
    for (uint32_t tries = 1; result == hr::Ok && !settings.GetAppService(); ++tries) {
        // The first attempt ran before the loop, so tries is 1 on entry: attempts one and two are
        // followed by a pause, and after the third tries equals 3 and the result becomes
        // SetupNoService.
        if (tries >= SetupAttempts) {
            result = hr::SetupNoService;
            break;
        }
        Finish(hr::Ok).ignore();
        // At most 250 naps of 20 ms; a cancel ends them early, and attempt then turns it into
        // Abort before connecting.
        for (uint32_t waited = 0; waited < SetupPauseMs && !NetworkCancelled(); waited += 20) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        attempt();
    }
    cancelCheck();
    // After a cancel there is no orderly finish, only the AbortConnection below. Otherwise an
    // error in finishing counts only if the work itself went well, so that the earlier error is
    // the one reported.
    if (result != hr::Abort) {
        const uint32_t finished = Finish(result).code();
        if (result == hr::Ok) {
            result = finished;
        }
    }
    if (result == hr::Ok) {
        // Kept only once set-up has succeeded, so the stored subscriber is the one this set-up was
        // made for.
        if (subscriber) {
            StoreSubscriberNumber(*subscriber);
        }
        settings.SetSetupState(1);
        settings.Save(VlxAppSettings::GroupApplication | VlxAppSettings::GroupRegistration)
            .ignore();
    } else if (HResult(result).failed() && result != hr::Abort) {
        m_messenger.ShowSetupError(result);
        result = hr::Handled;
    }
    AbortConnection();
    return result;
}

// ---------------------------------------------------------------------------
// The progress-request pattern.

void VlxAppLogicVellixV2::CreateDialogEvent() {
    // A fresh event each time lets RunProgressRequest tell a new question from the old one by
    // comparing pointers. Auto reset means that one signal brings the box back once.
    std::lock_guard lock(m_dialogMutex);
    m_dialogEvent = std::make_shared<Event>(Event::Reset::Auto);
}

void VlxAppLogicVellixV2::SignalDialogEvent() {
    std::lock_guard lock(m_dialogMutex);
    if (m_dialogEvent) {
        m_dialogEvent->set();
    }
}

// Drops only the member's reference; a RunProgressRequest that is waiting holds its own and sees
// that the pointer has changed.
void VlxAppLogicVellixV2::ClearDialogEvent() {
    std::lock_guard lock(m_dialogMutex);
    m_dialogEvent.reset();
}

// Runs worker on its own thread and keeps the calling thread in the box until the worker is done
// or the user cancels. Returns the worker's result, or Handled straight after a cancel, in which
// case the thread is left running for the next call to join.
HResult VlxAppLogicVellixV2::RunProgressRequest(uint32_t titleId, uint32_t textId,
                                                std::function<HResult()> worker) {
    // A cancelled request may still be winding down, and starting now would mix its state with
    // that of the new one.
    if (IsCancelled()) {
        WaitForIdle(Block::Yes);
    }
    // Assigning to a std::thread that is still joinable calls std::terminate, so the old one has
    // to be joined before a new one is started.
    if (m_worker.joinable()) {
        m_worker.join(); // an earlier worker that was left behind by a cancel
    }
    VlxUserInterface& ui = m_host.GetUserInterface();
    m_workerDone.store(false);
    m_progressShowing.store(true);
    try {
        m_worker = std::thread([this, worker = std::move(worker)] {
            // The result is stored before the done flag, so whoever sees the flag set also finds
            // the result.
            m_workerResult.store(worker().code());
            m_workerDone.store(true);
        });
    } catch (const std::system_error& error) {
        // No thread was started, so both flags go back to their idle values before the error is
        // returned.
        m_progressShowing.store(false);
        m_workerDone.store(true);
        const int code = error.code().value();
        return code > 0 ? hr::fromErrno(code) : HResult(static_cast<uint32_t>(code));
    }

    const Text title = m_messenger.Message(titleId);
    const Text text = m_messenger.Message(textId);
    ClearDialogEvent();
    for (;;) {
        const uint32_t answer =
            ui.ShowProgress(title, text, [this] { return m_workerDone.load(); });
        if (answer == VlxUserInterface::AnswerCancel) {
            // Returns without joining, so the user is not held up until the network call gives
            // way.
            Cancel();
            m_progressShowing.store(false);
            return hr::Handled;
        }
        // The worker ended the box, maybe to ask something: while it asks,
        // wait; when it wants the box back, show it again.
        std::shared_ptr<Event> dialog;
        {
            std::lock_guard lock(m_dialogMutex);
            // The copied pointer keeps the event alive while this thread waits, even if the worker
            // clears the member meanwhile.
            dialog = m_dialogEvent;
        }
        if (!dialog) {
            break;
        }
        bool again = false;
        // Three things end this wait: the signal, which asks for the box again; a changed or empty
        // member, which means that this question is over; or a finished worker. The signal is
        // tested first, so it is not lost when the worker finishes right after setting it.
        ui.WaitPumping(
            [&] {
                if (dialog->wait(0) == WaitObject0) {
                    again = true;
                    return true;
                }
                std::lock_guard lock(m_dialogMutex);
                return m_dialogEvent != dialog || m_workerDone.load();
            },
            WaitInfinite);
        if (!again) {
            break;
        }
        ClearDialogEvent();
    }
    // Pumping keeps the user interface alive while the worker finishes, also for messages it still
    // shows; the join afterwards is then short.
    ui.WaitPumping([this] { return m_workerDone.load(); }, WaitInfinite);
    m_worker.join();
    m_progressShowing.store(false);
    return m_workerResult.load();
}

void VlxAppLogicVellixV2::EndProgressWorker() {
    AbortConnection();
    // After the user's cancel RunProgressRequest no longer shows its box, so closing one then
    // could hit a different box.
    if (!NetworkCancelled()) {
        m_host.GetUserInterface().CloseMessageBox(VlxUserInterface::AnswerClosed);
    }
    EndNetworkRequest();
}

// ---------------------------------------------------------------------------
// The check for a newer version.

HResult VlxAppLogicVellixV2::UpgradeWorker() {
    const NetworkRequest request(*this, VlxOperationLocks::StateUpgrade, PendingAbort::Honour,
                                 NetworkRequest::Ending::ProgressWorker);
    uint32_t result = request.begun().code();
    if (result == hr::Ok) {
        result = Connect().code();
        // A cancel overrides an error here as well as a success, since a failed connection is to
        // be expected after one.
        if (NetworkCancelled()) {
            result = hr::Abort;
        }
    }
    if (result == hr::Ok) {
        result = RunConfigurationFlow().code();
        if (NetworkCancelled()) {
            result = hr::Abort;
        }
    }
    // Abort skips the orderly finish; any other result passes through Finish, whose error is used
    // only when the check itself succeeded.
    if (result != hr::Abort) {
        const uint32_t finished = Finish(result).code();
        if (result == hr::Ok) {
            result = finished;
        }
    }
    return result;
}

HResult VlxAppLogicVellixV2::CheckForUpgrade() {
    const HResult result = RunProgressRequest(msg::UpgradeProgressTitle, msg::UpgradeProgressText,
                                              [this] { return UpgradeWorker(); });
    return m_messenger.ReportResult(result.code());
}

// ---------------------------------------------------------------------------
// The list downloads.

HResult VlxAppLogicVellixV2::GetTagChart() {
    VlxAppSettings& settings = m_host.GetSettings();
    VlxAppData& data = m_host.GetAppData();
    const std::optional<uint64_t> expiry = settings.GetChartExpiry();
    if (expiry) {
        // The stored chart counts as current only with an expiry, at least one track and a time
        // before that expiry. It is then left open when Ok is returned.
        VlxStorageMgr::RecordStore* stored = data.OpenChartTracks();
        const uint32_t count = stored != nullptr ? stored->GetRecordCount() : 0;
        if (count > 0 && Clock::current().fileTimeNow() < *expiry) {
            return hr::Ok;
        }
    }
    data.CloseChartTracks();
    // An expiry from an earlier download, whether or not it has passed, selects the question about
    // an expired chart; without one the first-time question is asked.
    const uint32_t answer = m_messenger.ShowInformation(
        msg::ChartQuestionTitle,
        m_messenger.Message(expiry ? msg::ChartExpiredQuestion : msg::ChartFirstQuestion),
        VlxUserInterface::TypeYesNo, VlxUserInterface::AnswerYes);
    if (answer != VlxUserInterface::AnswerYes) {
        return hr::Abort;
    }
    if (!settings.GetChartList()) {
        return m_messenger.ReportResult(hr::ServiceDoesNotExist);
    }
    // The worker is given no list of its own and reads these members, so they have to be set
    // before it starts.
    m_listKind = ListKind::Chart;
    m_listName = *settings.GetChartList();
    m_listWanted = ChartEntries;
    m_listFetched.store(0);
    uint32_t result = RunProgressRequest(msg::ChartProgressTitle, msg::ChartProgressText, [this] {
                          return ListDownloadWorker();
                      }).code();
    if (result != hr::Handled && HResult(result).failed() && result != hr::Abort &&
        hr::isOwnFacility(result)) {
        m_messenger.ShowServiceErrorAndInvalidate(result, VlxMessenger::Retry::No);
        result = hr::Handled;
    }
    result = m_messenger.ReportResult(result);
    if (result != hr::Ok) {
        data.CloseChartTracks();
    } else {
        // The new date is written only after a download that ended with Ok.
        settings.SetChartExpiry(expiryFromNow());
        settings.Save(VlxAppSettings::GroupApplication).ignore();
    }
    return result;
}

HResult VlxAppLogicVellixV2::GetSimilar(uint32_t trackId) {
    VlxAppSettings& settings = m_host.GetSettings();
    VlxAppData& data = m_host.GetAppData();
    if (!settings.GetSimilarList()) {
        return m_messenger.ReportResult(hr::ServiceDoesNotExist);
    }
    m_listKind = ListKind::Similar;
    // The track id is appended to the configured name, so each track asks for a list of its own: a
    // configured name of similar/ and track 42 give similar/42.
    m_listName = *settings.GetSimilarList() + text::fromAscii(std::to_string(trackId));
    // Names are held below 260 characters, so a longer one is cut to 259.
    if (m_listName.size() >= MaxListName) {
        m_listName.resize(MaxListName - 1);
    }
    m_listWanted = SimilarEntries;
    m_listFetched.store(0);
    data.CloseTryTheseTracks();
    uint32_t result =
        RunProgressRequest(msg::SimilarProgressTitle, msg::SimilarProgressText, [this] {
            return ListDownloadWorker();
        }).code();
    if (HResult(result).failed() && result != hr::Abort && hr::isOwnFacility(result)) {
        m_messenger.ShowServiceErrorAndInvalidate(result, VlxMessenger::Retry::No);
        result = hr::Handled;
    }
    result = m_messenger.ReportResult(result);
    if (result != hr::Ok) {
        data.CloseTryTheseTracks();
    }
    return result;
}

HResult VlxAppLogicVellixV2::ListDownloadWorker() {
    VlxAppSettings& settings = m_host.GetSettings();
    VlxAppData& data = m_host.GetAppData();
    VwsPivraClient& client = m_host.GetClient();
    const bool chart = m_listKind == ListKind::Chart;
    const NetworkRequest request(
        *this, chart ? VlxOperationLocks::StateChart : VlxOperationLocks::StateSimilar,
        PendingAbort::Honour, NetworkRequest::Ending::ProgressWorker);
    uint32_t result = request.begun().code();
    std::vector<VlxPivraListHandler::ListEntry> entries;
    VlxPivraIconSetStoreOf<VlxAppData> iconSets(data);
    // The handler is given pointers to entries and iconSets, so it is declared after them and its
    // reference goes before they do.
    PivraRef<VlxPivraListHandler> handler;
    if (result == hr::Ok) {
        handler = PivraRef<VlxPivraListHandler>(new (std::nothrow)
                                                    VlxPivraListHandler(&iconSets, &entries));
        if (!handler) {
            result = hr::OutOfMemory;
        }
    }
    VwsPivraClient::ResultOptions options;
    options.thumbartSize = m_host.GetResultOptions().thumbnailSize;

    uint32_t from = 0;
    bool connect = true;
    bool replaced = false;
    while (result == hr::Ok) {
        const uint32_t pageStart = from;
        // True at the start and again after a retry; the pages in between share one connection.
        if (connect) {
            connect = false;
            result = Connect().code();
            if (result == hr::Ok) {
                result = NetworkCancelled() ? hr::Abort : ConfigurationWhenDue().code();
            }
            if (result == hr::Ok && NetworkCancelled()) {
                result = hr::Abort;
            }
        }
        bool pageRead = false;
        if (result == hr::Ok) {
            handler->Reset();
            // Set for each page, since a configuration request may have pointed the client at the
            // configuration service.
            client.SetService(settings.GetAppService());
            const HResult asked =
                client.RequestList(handler.get(), m_listName, from, ListPageSize, options);
            result = ReplyOutcome(asked, *handler).code();
            if (result == hr::Ok) {
                handler->Close();
                // From here on the entries are complete and may hold uses of icon sets, which must
                // be given back if storing fails.
                pageRead = true;
            }
            if (result == hr::Ok && NetworkCancelled()) {
                result = hr::Abort;
            }
        }
        if (result == hr::Ok && entries.empty()) {
            break; // the list has no more entries
        }
        if (result == hr::Ok) {
            // A new download replaces the stored list.
            if (!replaced) {
                // Deferred until the first page has arrived with entries, so a failed connection
                // or an empty reply leaves the old list in place. A retry does not delete again,
                // because the flag stays set.
                replaced = true;
                (chart ? data.DeleteAllChartTracks() : data.DeleteAllTryTheseTracks()).ignore();
            }
            // The page is one change, begun only now that the reply is read:
            // a failure (or a kill) part-way leaves none of its tracks, images
            // or add-on uses behind, so a repeated page is not stored twice.
            VlxAppData::Change change(data);
            result = change.result().code();
            for (auto& entry : entries) {
                if (result != hr::Ok) {
                    break;
                }
                result = StoreListEntry(*entry.track, entry.cover.get(), entry.thumbnail.get(),
                                        entry.addOns.get(), chart)
                             .code();
            }
            if (result == hr::Ok) {
                result = change.Commit().code();
            }
            if (result == hr::Ok) {
                // Moves on only after the commit, by the number of entries received: a chart of 12
                // is asked from 0, 5, 10 and 12, and the last, empty page ends the loop.
                from += static_cast<uint32_t>(entries.size());
            }
        }
        // The icon set uses were taken while the reply was read, before the page's change began,
        // so dropping that change does not undo them.
        if (pageRead && result != hr::Ok) {
            for (const auto& entry : entries) {
                if (entry.addOns) {
                    ReleaseIconSets(*entry.addOns);
                }
            }
        }
        if (HResult(result).failed() && result != hr::Abort) {
            m_host.GetUserInterface().SetConnectionIndicator(false);
            // With the event in place RunProgressRequest waits for the answer below; without it
            // the box would not come back after a retry.
            if (ProgressShowing()) {
                CreateDialogEvent();
            }
            const uint32_t answer =
                hr::isOwnFacility(result)
                    ? m_messenger.ShowServiceErrorAndInvalidate(result, VlxMessenger::Retry::Yes)
                    : m_messenger.ShowFailure(result, VlxMessenger::Retry::Yes);
            if (answer == VlxUserInterface::AnswerYes) {
                SignalDialogEvent();
                // A retry starts on a new connection at the page that failed: with 10 tracks
                // stored, a failure on the third page asks from 10 again and keeps the first ten.
                AbortConnection();
                from = pageStart;
                connect = true;
                result = NetworkCancelled() ? hr::Abort : hr::Ok;
                continue;
            }
            ClearDialogEvent();
            result = hr::Handled;
            break;
        }
        // Four full pages bring a chart to exactly 20, and this check saves the request for a
        // fifth.
        if (from >= m_listWanted) {
            break;
        }
    }
    if (result == hr::Ok && NetworkCancelled()) {
        result = hr::Abort;
    }
    if (result == hr::Ok) {
        // A value of 0 means that the first page was already empty. A list shorter than wanted
        // still counts as a success.
        if (from > 0) {
            m_listFetched.store(from);
            result = m_host.GetClient().EndSession().code();
        } else {
            result = hr::NothingFound;
        }
    }
    handler = {};
    return result;
}

// Stores one entry inside the caller's change. The images go first because the track record
// carries their ids, and the track itself goes last. Any result but Ok keeps the caller from
// committing, so the parts already added do not stay behind.
HResult VlxAppLogicVellixV2::StoreListEntry(VlxTrack& track, VlxArtImage* cover,
                                            VlxArtImage* thumbnail,
                                            std::vector<std::unique_ptr<VlxAddOn>>* addOns,
                                            bool chart) {
    VlxAppData& data = m_host.GetAppData();
    VlxArtImage* images[] = {cover, thumbnail};
    for (size_t i = 0; i < 2; ++i) {
        if (images[i] == nullptr || !images[i]->data) {
            continue;
        }
        uint32_t id = 0;
        const HResult added = data.AddArtImage(*images[i], &id);
        if (added.failed()) {
            return added;
        }
        if (i == 0) {
            track.SetCoverArtImage(id);
        } else {
            track.SetThumbnailImage(id);
        }
        if (NetworkCancelled()) {
            return hr::Abort;
        }
    }
    if (addOns != nullptr) {
        const HResult stored = StoreAddOns(track.trackId(), *addOns);
        if (stored.failed()) {
            return stored;
        }
        if (IsCancelled()) {
            return hr::Abort;
        }
    }
    uint32_t recordId = 0;
    const HResult added =
        chart ? data.AddChartTrack(track, &recordId) : data.AddTryTheseTrack(track, &recordId);
    if (added.failed()) {
        return added;
    }
    return NetworkCancelled() ? HResult(hr::Abort) : HResult(hr::Ok);
}

// ---------------------------------------------------------------------------
// A stored track's links.

HResult VlxAppLogicVellixV2::FetchTrackLinks(VlxTrack& track) {
    VlxAppData& data = m_host.GetAppData();
    VwsPivraClient& client = m_host.GetClient();
    const NetworkRequest request(*this, VlxOperationLocks::StateTrackLinks);
    uint32_t result = request.begun().code();
    // The images and add-ons are collected in these locals and stored only after the session has
    // finished without error or cancel. The handler works on the caller's track directly.
    VlxArtImage cover;
    VlxArtImage thumbnail;
    std::vector<std::unique_ptr<VlxAddOn>> addOns;
    VlxPivraIconSetStoreOf<VlxAppData> iconSets(data);
    PivraRef<VlxPivraTrackSmoidHandler> handler;
    if (result == hr::Ok) {
        handler = PivraRef<VlxPivraTrackSmoidHandler>(new (std::nothrow) VlxPivraTrackSmoidHandler(
            &iconSets, &track, &cover, &thumbnail, &addOns));
        result = handler ? hr::Ok : hr::OutOfMemory;
    }
    if (result == hr::Ok) {
        result = Connect().code();
        if (result == hr::Ok) {
            result = NetworkCancelled() ? hr::Abort : ConfigurationWhenDue().code();
        }
        if (result == hr::Ok && NetworkCancelled()) {
            result = hr::Abort;
        }
    }
    if (result == hr::Ok) {
        // A fresh handler needs no reset; a reset would clear the caller's track.
        VwsPivraClient::ResultOptions options = ResultRequestOptions();
        // ResultRequestOptions has filled in the host's thumbnail size; this request sends 0 in
        // its place.
        options.thumbartSize = 0;
        client.SetService(m_host.GetSettings().GetAppService());
        const HResult asked = client.RequestSmoid(handler.get(), track.trackId(), options);
        result = ReplyOutcome(asked, *handler).code();
        if (result == hr::Ok) {
            handler->Close();
        }
        if (result == hr::Ok && NetworkCancelled()) {
            result = hr::Abort;
        }
    }
    // A cancel skips Finish. Otherwise an error from the reply outranks one from finishing, and a
    // cancel during Finish still stops the storing below.
    if (result != hr::Abort) {
        const uint32_t finished = Finish(result).code();
        if (result == hr::Ok) {
            result = finished;
        }
        if (result == hr::Ok && NetworkCancelled()) {
            result = hr::Abort;
        }
    }
    if (result == hr::Ok) {
        // Images the track already has are kept. No cancel is looked for from here on, so one
        // cannot separate the images from the add-ons.
        result = StoreImages(track, cover, thumbnail, ImagesToStore::OnlyMissing, CancelCheck::None)
                     .code();
    }
    if (result == hr::Ok) {
        result = StoreAddOns(track.trackId(), addOns).code();
    }
    AbortConnection();
    handler = {};
    return result;
}

// ---------------------------------------------------------------------------
// The advert.

HResult VlxAppLogicVellixV2::FetchAdvert(uint32_t screen, uint32_t frameWidth, uint32_t frameHeight,
                                         uint32_t trackId, std::unique_ptr<WmImage>& image,
                                         OptText& text, OptText& location) {
    VwsPivraClient& client = m_host.GetClient();
    // The advert is never the request that abortRequest cancels.
    const NetworkRequest request(*this, VlxOperationLocks::StateAdvert, PendingAbort::Ignore);
    uint32_t result = request.begun().code();
    PivraRef<VlxPivraAdvertHandler> handler(new (std::nothrow) VlxPivraAdvertHandler());
    if (!handler) {
        result = hr::OutOfMemory;
    }
    if (result == hr::Ok) {
        result = Connect().code();
    }
    if (result == hr::Ok) {
        client.SetService(m_host.GetSettings().GetAppService());
        const HResult asked =
            client.RequestAdvert(handler.get(), screen, frameWidth, frameHeight, trackId);
        result = ReplyOutcome(asked, *handler).code();
        // The location is the one part an advert must have; picture and text may be absent.
        if (result == hr::Ok && !handler->location()) {
            result = hr::BadReply;
        }
        if (result == hr::Ok) {
            // The picture comes through the host and not through this session, so the session can
            // end first. If ending it fails, the picture is not fetched.
            result = client.EndSession().code();
        }
    }
    if (result == hr::Ok && handler->image()) {
        std::vector<uint8_t> body;
        result = m_host.Download(*handler->image(), body).code();
        std::unique_ptr<WmImage> decoded;
        if (result == hr::Ok) {
            result = WmImage::imageFromBuffer(body.data(), body.size(), &decoded).code();
        }
        if (result == hr::Ok) {
            // Handed over only once decoded, and nothing after this can fail, so the caller's
            // three outputs change together or not at all.
            image = std::move(decoded);
        }
    }
    if (result == hr::Ok) {
        text = handler->text();
        location = handler->location();
    }
    // Runs on success and failure alike, and before the handler is released, so the handler
    // outlasts the connection.
    AbortConnection();
    handler = {};
    return result;
}
