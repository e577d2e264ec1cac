#pragma once
// The application logic: every request of the program, its locks, cancel
// flags, operation states and messages. The build variant (a subclass)
// supplies the constants; see VlxAppLogicMarketplace.
//
// Requests that use the network hold the network lock for their whole
// duration; a tag also holds the tag lock, always taken first. The
// user-interface thread calls Cancel, IsCancelled, WaitForIdle and the
// progress requests (GetTagChart, GetSimilar, CheckForUpgrade); every other
// request runs on a worker thread of the caller.
//
// The flows live one family to a source file: VlxAppLogicVellixV2Tag.cpp (the
// tag), ...Config.cpp (configuration, set-up, the upgrade check),
// ...Lists.cpp (the chart and similar tracks), ...TrackLinks.cpp,
// ...Advert.cpp; ...Store.cpp stores what replies bring, ...Progress.cpp runs
// a request behind a progress box, and VlxAppLogicVellixV2.cpp holds the
// connection steps and locks they share.

#include "logic/VlxAppLogic.h"
#include "logic/VlxAppLogicHost.h"
#include "logic/VlxMessenger.h"
#include "logic/VlxOperationLocks.h"

#include "platform/DeviceUniqueId.h"
#include "platform/Event.h"
#include "protocol/VwsPivraClient.h"
#include "protocol-handlers/VlxPivraListHandler.h"

#include <chrono>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class VlxAddOn;
class VlxArtImage;

class VlxAppLogicVellixV2 : public VlxAppLogic {
public:
    explicit VlxAppLogicVellixV2(VlxAppLogicHost& host);
    ~VlxAppLogicVellixV2() override;

    bool NeedsSetup() override;
    HResult StartupCheck() override;
    HResult Setup() override;
    HResult EnsureConfiguration() override;
    HResult Tag(PhaseCallback callback, void* context) override;
    HResult GetTagChart() override;
    HResult GetSimilar(uint32_t trackId) override;
    HResult FetchTrackLinks(VlxTrack& track) override;
    HResult CheckForUpgrade() override;
    HResult FetchAdvert(uint32_t screen, uint32_t frameWidth, uint32_t frameHeight,
                        uint32_t trackId, std::unique_ptr<WmImage>& image, OptText& text,
                        OptText& location) override;
    uint32_t GetLastListCount() const override { return m_listFetched.load(); }
    bool Cancel() override;
    bool IsCancelled() const override { return m_locks.IsCancelled(); }
    void WaitForIdle(Block block) override;
    HResult ConnectToServer(const Text& host, uint16_t port) override;
    HResult SendConfigRequest(VlxPivraConfigHandler& handler) override;
    uint32_t ShowSetupError(uint32_t code) override { return m_messenger.ShowSetupError(code); }

    // A tag's exchanges with the service, from sending the signature to the
    // result, give up after this long in all (however slowly the service
    // answers, or however long it says "not ready"), with the message of a
    // service that does not answer. Tests shorten it.
    static constexpr std::chrono::milliseconds DefaultTagTimeLimit{60000};
    void SetTagTimeLimit(std::chrono::milliseconds limit) { m_tagTimeLimit = limit; }

    // The request client's cipher level, key and token, derived from the
    // variant's key material; false when the material does not fit.
    struct RequestCipher {
        int32_t level = 0;
        std::array<uint8_t, 8> key{};
        std::array<uint8_t, 8> token{};
    };
    bool DeriveRequestCipher(RequestCipher& out) const;

    // The window became active again (the user came back from the browser).
    void OnScreenActivated();

    VlxMessenger& Messenger() { return m_messenger; }
    const Text& GetDeviceUniqueIdText() const { return m_deviceUniqueIdText; }
    int32_t GetOperationState() const { return m_locks.GetState(); }

protected:
    // Filled by the variant's ComputeDeviceUniqueId.
    DeviceUniqueIdBytes m_deviceUniqueIdBytes{};
    Text m_deviceUniqueIdText;

private:
    enum class ListKind { Chart = 1, Similar = 2 };

    // Connection steps shared by every network request.
    HResult Connect();
    // Connect, then the configuration request when it is due: the start of
    // a request to the service; hr::Abort once the network cancel is set.
    HResult ConnectWhenConfigured();
    HResult Finish(HResult result);
    // Finish, unless the request was cancelled (its connection is aborted
    // later); the request's own failure outranks one of ending the session.
    HResult FinishUnlessCancelled(HResult result);
    void AbortConnection();
    // The redirect or the reader's error after a request.
    HResult ReplyOutcome(HResult sent, VwsPivraReader& reader);
    bool NetworkCancelled() const { return m_locks.IsNetworkCancelSet(); }
    bool TagCancelled() const { return m_locks.IsTagCancelSet(); }
    void MarkConfigurationDue();
    // Whether a request gives way to a cancel of the advert's queue.
    enum class PendingAbort { Honour, Ignore };
    // Enters the network lock for a request; hr::Abort when a cancel of the
    // advert's queue is pending (and honoured). The lock is held either way.
    HResult BeginNetworkRequest(int32_t state, PendingAbort pending = PendingAbort::Honour);
    void EndNetworkRequest();
    // A request's hold on the network: BeginNetworkRequest when made, and
    // when its scope ends, however the flow leaves it, EndNetworkRequest (or,
    // for a progress worker, EndProgressWorker, which also closes the box).
    class NetworkRequest {
    public:
        enum class Ending { Request, ProgressWorker };
        NetworkRequest(VlxAppLogicVellixV2& logic, int32_t state,
                       PendingAbort pending = PendingAbort::Honour, Ending ending = Ending::Request)
            : m_logic(logic), m_ending(ending), m_begun(logic.BeginNetworkRequest(state, pending)) {
        }
        ~NetworkRequest() {
            if (m_ending == Ending::ProgressWorker) {
                m_logic.EndProgressWorker();
            } else {
                m_logic.EndNetworkRequest();
            }
        }
        NetworkRequest(const NetworkRequest&) = delete;
        NetworkRequest& operator=(const NetworkRequest&) = delete;
        // What beginning gave: hr::Ok, or hr::Abort.
        HResult begun() const { return m_begun; }

    private:
        VlxAppLogicVellixV2& m_logic;
        const Ending m_ending;
        const HResult m_begun;
    };

    // The configuration request and what follows it.
    HResult RunConfigurationFlow();
    HResult ConfigurationWhenDue();
    HResult ShowConfigurationMessages(VlxPivraConfigHandler& handler);
    // Takes what a configuration reply names into the settings and the
    // request client; hr::ConfigNoService when it names no application
    // service outside set-up.
    HResult ApplyConfiguration(const VlxPivraConfigHandler& handler);
    // Opens the address in the browser and waits until the user comes back
    // (or the request is cancelled).
    void OpenAndWaitForReturn(const Text& url);
    // One attempt of set-up: connect and run the configuration request.
    HResult ConnectAndConfigure();
    // A week from now: when the configuration and the chart fall due.
    static uint64_t ExpiryFromNow();

    // Storage of a reply's images and add-ons for a track. A tag and each
    // list page store theirs inside one change of the data layer, so that
    // the images, the add-ons and the track record commit together.
    enum class ImagesToStore { All, OnlyMissing };
    enum class CancelCheck { Between, None };
    HResult StoreImages(VlxTrack& track, VlxArtImage& cover, VlxArtImage& thumbnail,
                        ImagesToStore which, CancelCheck cancel);
    // Replaces the track's add-on set with the reply's (nothing when the
    // reply brought none); the set keeps counting the records that use it.
    HResult StoreAddOns(uint32_t trackId, const std::vector<std::unique_ptr<VlxAddOn>>& addOns);
    // One list entry's images, add-ons and track record, into the kind's list.
    HResult StoreListEntry(VlxTrack& track, VlxArtImage* cover, VlxArtImage* thumbnail,
                           std::vector<std::unique_ptr<VlxAddOn>>* addOns, ListKind kind);
    // A page of list entries as one change of the data layer.
    HResult StoreListPage(std::vector<VlxPivraListHandler::ListEntry>& entries, ListKind kind);
    // The tag's steps, in the order Tag takes them, over the locals of one
    // run. Each step after the first runs only while the result is hr::Ok;
    // from EndTagSession on, every step runs and sees the result so far.
    struct TagRun;
    // The operation state and cancel flags for a new tag; the track emptied.
    void BeginTag();
    // The reply handler that fills the track, its images and its add-ons.
    HResult CreateRecognitionHandler(TagRun& run);
    // Records the sample and condenses it into the signature.
    HResult RecordTagSample(TagRun& run);
    // Takes the network lock for the exchange with the service.
    HResult EnterNetworkForSending(TagRun& run);
    // Sends the signature, again when the user asks after a failure.
    HResult SendTagSample(TagRun& run);
    // Polls for the result while the service says it is not ready.
    HResult WaitForTagResult(TagRun& run);
    // Ends the session: politely on success, abruptly otherwise.
    HResult EndTagSession(TagRun& run, HResult result);
    // No track in the reply: nothing found; else the match is stored and
    // handed to the front end.
    HResult TakeMatch(TagRun& run);
    // Shows a failure nobody has reported yet; answers hr::Handled for it.
    HResult ReportTagFailure(TagRun& run, HResult result);
    // Gives back what a tag that did not succeed took (its icon-set uses).
    void GiveBackUnstoredTag(TagRun& run, HResult result);
    // Frees the sample and the handler; the operation state back to none.
    void EndTag(TagRun& run);
    // Gives the tag's next request what is left of its time; false when
    // nothing is.
    bool BoundNextTagRequest(const TagRun& run);
    // Shows a failed exchange of the tag with the question to try again;
    // the user's answer.
    uint32_t AskToRetryTagExchange(HResult result);
    // The next attempt after the user asked for one: the connection dropped
    // and the tag's time limit begun again; hr::Abort when cancelled.
    HResult RestartTagExchange(TagRun& run);
    // The storing stage of a tag: the images and add-ons, one change.
    HResult StoreTag(VlxArtImage& cover, VlxArtImage& thumbnail,
                     const std::vector<std::unique_ptr<VlxAddOn>>& addOns);
    // Gives back the icon sets that reading a reply took for add-ons which
    // were then not stored: each such add-on holds one use of its set.
    void ReleaseIconSets(const std::vector<std::unique_ptr<VlxAddOn>>& addOns);
    // The options of the results request: image sizes and the sample types.
    VwsPivraClient::ResultOptions ResultRequestOptions() const;
    static constexpr const char16_t* SampleTypes = u"audio/mid, audio/mpeg, audio/x-wav";

    // The subscriber number that set-up completed with, kept as a digest
    // only: it is compared, never shown or sent.
    void StoreSubscriberNumber(const Text& subscriber);
    bool StoredSubscriberDiffers(const Text& subscriber);

    // The progress-request pattern: a worker behind a cancellable box.
    HResult RunProgressRequest(uint32_t titleId, uint32_t textId, std::function<HResult()> worker);
    void EndProgressWorker();
    void CreateDialogEvent();
    void SignalDialogEvent();
    void ClearDialogEvent();
    bool ProgressShowing() const { return m_progressShowing.load(); }

    HResult ListDownloadWorker();
    HResult UpgradeWorker();

    HResult OpenInBrowser(const Text& url);

    VlxAppLogicHost& m_host;
    VlxOperationLocks m_locks;
    VlxMessenger m_messenger;

    // The tag in progress.
    uint64_t m_tagDate = 0;
    Text m_sampleName;
    uint32_t m_requestNumber = 0;
    std::chrono::milliseconds m_tagTimeLimit = DefaultTagTimeLimit;
    std::unique_ptr<VlxTrack> m_track;

    // The list request.
    ListKind m_listKind = ListKind::Chart;
    Text m_listName;
    uint32_t m_listWanted = 0;
    std::atomic<uint32_t> m_listFetched{0};

    // The worker of a progress request and the events it meets the
    // user-interface thread through.
    std::thread m_worker;
    std::atomic<bool> m_workerDone{true};
    std::atomic<HResult> m_workerResult{hr::Ok};
    std::atomic<bool> m_progressShowing{false};
    mutable std::mutex m_dialogMutex;
    std::shared_ptr<Event> m_dialogEvent;
    std::mutex m_returnMutex;
    std::shared_ptr<Event> m_returnEvent;
};
