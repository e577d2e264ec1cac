// The tag: one identification from the recording to the stored result, as a
// sequence of named steps over the locals of one run (TagRun).
#include "logic/VlxAppLogicVellixV2.h"

#include "logic/VlxTagSample.h"
#include "platform/Clock.h"
#include "protocol-handlers/VlxPivraIconSetStore.h"
#include "protocol-handlers/VlxPivraRecognitionHandler.h"
#include "protocol/PivraRef.h"
#include "protocol/VwsPivraClient.h"
#include "settings/VlxAppSettings.h"
#include "storage/VlxAddOn.h"
#include "storage/VlxAppData.h"
#include "storage/VlxArtImage.h"
#include "storage/VlxTrack.h"

#include <chrono>
#include <thread>

namespace {

constexpr uint32_t PollIntervalMs = 500;
constexpr uint32_t MatchVibrationMs = 500;

// The local time of the tag, as the service expects the tag date.
uint64_t localFileTimeNow() {
    const Clock& clock = Clock::current();
    const uint64_t now = clock.fileTimeNow();
    const int64_t offset = clock.utcOffsetSeconds(now);
    return static_cast<uint64_t>(static_cast<int64_t>(now) +
                                 offset * static_cast<int64_t>(filetime::TicksPerSecond));
}

} // namespace

// What one tag holds from its start to its end. The network lock is a member,
// so it is left when the run ends, before the tag lock that Tag holds.
struct VlxAppLogicVellixV2::TagRun {
    TagRun(VlxOperationLocks& locks, VlxAppData& data, PhaseCallback callback, void* context)
        : networkLock(locks), iconSets(data), m_callback(callback), m_context(context) {}

    void phase(uint32_t p) const {
        if (m_callback != nullptr) {
            m_callback(m_context, p);
        }
    }

    // Where an unreported failure arose decides its message.
    enum class Stage { Recording, Sending, Finishing, Storing };

    // Entered from sending on.
    VlxNetworkLockScope networkLock;
    // What the recognition handler fills besides the track: the two images
    // and the add-ons, with the icon sets they name.
    VlxArtImage cover;
    VlxArtImage thumbnail;
    std::vector<std::unique_ptr<VlxAddOn>> addOns;
    VlxPivraIconSetStoreOf<VlxAppData> iconSets;
    PivraRef<VlxPivraRecognitionHandler> handler;
    VlxTagSample sample;
    Stage stage = Stage::Recording;
    // The end of the exchange with the service: each request may take what
    // is left, and polling stops when it is used up.
    std::chrono::steady_clock::time_point deadline;
    // The sample reached the service and it gave the request a number.
    bool sent = false;

    std::chrono::milliseconds timeLeft() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
    }

private:
    PhaseCallback m_callback;
    void* m_context;
};

HResult VlxAppLogicVellixV2::Tag(PhaseCallback callback, void* context) {
    // The tag lock is held to the end; the run's network lock only from
    // sending on, and it is left first.
    const VlxTagLockScope tagLock(m_locks);
    TagRun run(m_locks, m_host.GetAppData(), callback, context);
    BeginTag();

    HResult result = CreateRecognitionHandler(run);
    if (result == hr::Ok) {
        result = RecordTagSample(run);
    }
    if (result == hr::Ok) {
        result = EnterNetworkForSending(run);
    }
    if (result == hr::Ok) {
        result = SendTagSample(run);
    }
    if (result == hr::Ok && run.sent) {
        result = WaitForTagResult(run);
    }
    result = EndTagSession(run, result);
    if (result == hr::Ok) {
        result = TakeMatch(run);
    }
    if ((result == hr::Ok || result == hr::NothingFound) && m_host.GetSettings().GetVibrate()) {
        m_host.Vibrate(MatchVibrationMs);
    }
    result = ReportTagFailure(run, result);
    GiveBackUnstoredTag(run, result);
    EndTag(run);
    return result;
}

void VlxAppLogicVellixV2::BeginTag() {
    m_locks.SetState(VlxOperationLocks::StateTag);
    m_locks.TagCancel().store(0);
    // A network cancel left over from an earlier request is cleared, unless
    // a request holds the network now.
    if (m_locks.TryEnterNetwork()) {
        m_locks.NetworkCancel().store(0);
        m_locks.LeaveNetwork();
    }
    m_requestNumber = 0;
    m_track->Clear();
    m_tagDate = 0;
}

HResult VlxAppLogicVellixV2::CreateRecognitionHandler(TagRun& run) {
    // The handler fills the track, its two images and its add-ons.
    run.handler =
        PivraRef<VlxPivraRecognitionHandler>(new (std::nothrow) VlxPivraRecognitionHandler(
            &run.iconSets, m_track.get(), &run.cover, &run.thumbnail, &run.addOns));
    return run.handler ? hr::Ok : hr::OutOfMemory;
}

HResult VlxAppLogicVellixV2::RecordTagSample(TagRun& run) {
    if (TagCancelled()) {
        return hr::Abort;
    }
    m_tagDate = localFileTimeNow();
    m_sampleName = u"sample.sig";
    VlxAppSettings& settings = m_host.GetSettings();
    return run.sample.Record(m_host.GetAudioSource(), settings.GetSampleRate(),
                             settings.GetRecordSeconds(), m_locks.TagCancel(),
                             [&run] { run.phase(PhaseRecording); });
}

HResult VlxAppLogicVellixV2::EnterNetworkForSending(TagRun& run) {
    if (TagCancelled()) {
        return hr::Abort;
    }
    run.stage = TagRun::Stage::Sending;
    run.networkLock.Enter();
    HResult result = hr::Ok;
    if (m_locks.AbortRequest().load() == 1) {
        m_locks.AbortRequest().store(0);
        result = hr::Abort;
    }
    m_locks.NetworkCancel().store(0);
    return result;
}

bool VlxAppLogicVellixV2::BoundNextTagRequest(const TagRun& run) {
    const auto left = run.timeLeft();
    if (left.count() <= 0) {
        return false;
    }
    m_host.GetClient().transport().SetRequestTimeLimit(static_cast<uint32_t>(left.count()));
    return true;
}

HResult VlxAppLogicVellixV2::SendTagSample(TagRun& run) {
    VwsPivraClient& client = m_host.GetClient();
    run.deadline = std::chrono::steady_clock::now() + m_tagTimeLimit;
    // Sends the sample, again when the user asks for a retry.
    HResult result = hr::Ok;
    while (result == hr::Ok) {
        run.phase(PhaseSending);
        if (IsCancelled()) {
            return hr::Abort;
        }
        result = Connect();
        if (result == hr::Ok && IsCancelled()) {
            result = hr::Abort;
        }
        if (result == hr::Ok) {
            result = ConfigurationWhenDue();
            if (result == hr::Ok && IsCancelled()) {
                result = hr::Abort;
            }
        }
        if (result == hr::Ok && !BoundNextTagRequest(run)) {
            result = hr::Timeout;
        }
        if (result == hr::Ok) {
            run.handler->Reset();
            client.SetService(m_host.GetSettings().GetAppService());
            const HResult posted = client.DoRecognition(
                run.handler.get(), VwsPivraClient::FileTime{m_tagDate}, m_sampleName,
                run.sample.Signature().data(), run.sample.SignatureSize());
            result = ReplyOutcome(posted, *run.handler);
            if (result == hr::Ok) {
                m_requestNumber = run.handler->requestNumber();
                if (m_requestNumber == 0) {
                    result = hr::BadReply;
                }
            }
            if (NetworkCancelled() || (result != hr::Handled && IsCancelled())) {
                result = hr::Abort;
            }
        }
        if (result.failed() && result != hr::Abort) {
            m_host.GetUserInterface().SetConnectionIndicator(false);
            run.phase(PhaseFailed);
            uint32_t answer = 0;
            if (hr::isSampleUnusable(result.code())) {
                m_messenger.ShowError(m_messenger.Message(msg::SampleUnusable), result,
                                      VlxMessenger::Retry::No);
            } else {
                answer = AskToRetryTagExchange(result);
            }
            if (answer != VlxUserInterface::AnswerYes) {
                return hr::Handled;
            }
            result = RestartTagExchange(run);
            continue;
        }
        run.sent = result == hr::Ok;
        break;
    }
    return result;
}

HResult VlxAppLogicVellixV2::WaitForTagResult(TagRun& run) {
    VwsPivraClient& client = m_host.GetClient();
    // Polls while the service says the result is not ready.
    HResult result = hr::Ok;
    bool reconnect = false;
    while (result == hr::Ok) {
        run.phase(PhaseWaiting);
        if (reconnect) {
            reconnect = false;
            result = Connect();
            if (result == hr::Ok && IsCancelled()) {
                result = hr::Abort;
            }
        }
        if (result == hr::Ok && !BoundNextTagRequest(run)) {
            result = hr::Timeout;
        }
        if (result == hr::Ok) {
            run.handler->Reset();
            client.SetService(m_host.GetSettings().GetAppService());
            const HResult asked =
                client.RequestResults(run.handler.get(), m_requestNumber, ResultRequestOptions());
            result = ReplyOutcome(asked, *run.handler);
            if (result == hr::Ok) {
                run.handler->Close();
                if (run.handler->requestNumber() != m_requestNumber) {
                    result = hr::BadReply;
                }
            }
            if (result != hr::Handled && IsCancelled()) {
                result = hr::Abort;
            }
        }
        // A service that says "not ready" for longer than the tag may take
        // is a service that does not answer.
        if (result == hr::ServiceNotReady &&
            run.timeLeft().count() <= static_cast<int64_t>(PollIntervalMs)) {
            result = hr::Timeout;
        }
        if (result == hr::ServiceNotReady) {
            // Waits in small steps so that a cancel does not wait out the pause.
            for (uint32_t waited = 0; waited < PollIntervalMs && !IsCancelled(); waited += 10) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            result = IsCancelled() ? hr::Abort : hr::Ok;
            continue;
        }
        if (result.failed() && result != hr::Abort) {
            run.phase(PhaseFailed);
            const uint32_t answer = AskToRetryTagExchange(result);
            result = hr::Handled;
            if (answer == VlxUserInterface::AnswerYes) {
                reconnect = true;
                result = RestartTagExchange(run);
                continue;
            }
        }
        break;
    }
    return result;
}

uint32_t VlxAppLogicVellixV2::AskToRetryTagExchange(HResult result) {
    if (result == hr::Timeout) {
        // The tag's time ran out: the service does not answer.
        return m_messenger.ShowServiceError(result, VlxMessenger::Retry::Yes);
    }
    if (hr::isOwnFacility(result.code())) {
        return m_messenger.ShowServiceErrorAndInvalidate(result, VlxMessenger::Retry::Yes);
    }
    return m_messenger.ShowFailure(result, VlxMessenger::Retry::Yes);
}

HResult VlxAppLogicVellixV2::RestartTagExchange(TagRun& run) {
    AbortConnection();
    run.deadline = std::chrono::steady_clock::now() + m_tagTimeLimit;
    return IsCancelled() ? hr::Abort : hr::Ok;
}

HResult VlxAppLogicVellixV2::EndTagSession(TagRun& run, HResult result) {
    // Politely on success, abruptly otherwise.
    m_host.GetClient().transport().SetRequestTimeLimit(0);
    if (!run.networkLock.Entered()) {
        return result;
    }
    if (result == hr::Ok && IsCancelled()) {
        result = hr::Abort;
    }
    const HResult finished = Finish(result);
    if (result == hr::Ok && finished != hr::Ok) {
        run.stage = TagRun::Stage::Finishing;
        return finished;
    }
    return result;
}

HResult VlxAppLogicVellixV2::TakeMatch(TagRun& run) {
    // A reply without a track element: no match.
    if (!run.handler->trackSeen()) {
        return hr::NothingFound;
    }
    // A match: the images and the add-ons are stored, the track handed over.
    run.stage = TagRun::Stage::Storing;
    if (IsCancelled()) {
        return hr::Abort;
    }
    run.phase(PhaseMatched);
    if (IsCancelled()) {
        return hr::Abort;
    }
    const HResult stored = StoreTag(run.cover, run.thumbnail, run.addOns);
    if (stored == hr::Ok) {
        m_host.SetLastTag(m_requestNumber, *m_track);
    }
    return stored;
}

HResult VlxAppLogicVellixV2::ReportTagFailure(TagRun& run, HResult result) {
    // Only a failure nobody has reported yet.
    if (result.succeeded() || result == hr::Abort) {
        return result;
    }
    run.phase(PhaseFailed);
    if (hr::isOwnFacility(result.code())) {
        m_messenger.ShowServiceErrorAndInvalidate(result, VlxMessenger::Retry::No);
    } else if (run.stage == TagRun::Stage::Recording) {
        m_messenger.ShowError(m_messenger.Message(msg::RecordingFailed), result,
                              VlxMessenger::Retry::No);
    } else {
        m_messenger.ShowFailure(result, VlxMessenger::Retry::No);
    }
    return hr::Handled;
}

void VlxAppLogicVellixV2::GiveBackUnstoredTag(TagRun& run, HResult result) {
    // Nothing of a tag that did not succeed stays stored. Its images and
    // add-ons were one change, committed as the last step that can fail, so
    // a tag that did not succeed stored none of them; the icon sets taken
    // while its reply was read are all that is left to give back.
    if (run.networkLock.Entered()) {
        AbortConnection();
    }
    if (result != hr::Ok) {
        ReleaseIconSets(run.addOns);
    }
}

void VlxAppLogicVellixV2::EndTag(TagRun& run) {
    run.sample.Release();
    run.handler = {};
    m_locks.SetState(VlxOperationLocks::StateNone);
}

HResult VlxAppLogicVellixV2::StoreTag(VlxArtImage& cover, VlxArtImage& thumbnail,
                                      const std::vector<std::unique_ptr<VlxAddOn>>& addOns) {
    if (!cover.data && !thumbnail.data && addOns.empty()) {
        return hr::Ok; // nothing to store
    }
    VlxAppData& data = m_host.GetAppData();
    // One change, begun after the last reply was read and ended before any
    // message: a failure, a cancel or a kill part-way stores nothing, and the
    // write lock is never held while waiting for the network or the user.
    VlxAppData::Change change(data);
    HResult result = change.result();
    if (result.succeeded() && cover.data) {
        uint32_t id = 0;
        result = data.AddArtImage(cover, &id);
        m_track->SetCoverArtImage(id);
        if (result.succeeded() && IsCancelled()) {
            result = hr::Abort;
        }
    }
    if (result.succeeded() && thumbnail.data) {
        uint32_t id = 0;
        result = data.AddArtImage(thumbnail, &id);
        m_track->SetThumbnailImage(id);
        if (result.succeeded() && IsCancelled()) {
            result = hr::Abort;
        }
    }
    if (result.succeeded()) {
        result = StoreAddOns(m_track->trackId(), addOns);
    }
    if (result.succeeded() && IsCancelled()) {
        result = hr::Abort;
    }
    if (result.succeeded()) {
        result = change.Commit();
    }
    if (result.failed()) {
        // Undone with the change: the track names no image.
        m_track->SetCoverArtImage(0);
        m_track->SetThumbnailImage(0);
    }
    return result;
}
