// The tag: one identification from the recording to the stored result.
#include "logic/VlxAppLogicVellixV2.h"

#include "platform/Clock.h"
#include "protocol/PivraRef.h"
#include "storage/VlxAddOn.h"
#include "storage/VlxAppData.h"
#include "settings/VlxAppSettings.h"
#include "storage/VlxArtImage.h"
#include "protocol-handlers/VlxPivraIconSetStore.h"
#include "protocol-handlers/VlxPivraRecognitionHandler.h"
#include "logic/VlxTagSample.h"
#include "storage/VlxTrack.h"
#include "protocol/VwsPivraClient.h"

#include <chrono>
#include <thread>

namespace {

constexpr uint32_t PollIntervalMs = 500;

// The local time of the tag, as the service expects the tag date.
uint64_t localFileTimeNow() {
    const Clock& clock = Clock::current();
    const uint64_t now = clock.fileTimeNow();
    const int64_t offset = clock.utcOffsetSeconds(now);
    return static_cast<uint64_t>(static_cast<int64_t>(now) +
                                 offset * static_cast<int64_t>(filetime::TicksPerSecond));
}

} // namespace

HResult VlxAppLogicVellixV2::Tag(PhaseCallback callback, void* context) {
    const auto phase = [callback, context](uint32_t p) {
        if (callback != nullptr) {
            callback(context, p);
        }
    };
    VlxAppSettings& settings = m_host.GetSettings();
    VlxAppData& data = m_host.GetAppData();
    VwsPivraClient& client = m_host.GetClient();
    VlxUserInterface& ui = m_host.GetUserInterface();

    // 1. The tag lock is held to the end; the network lock only from sending on.
    const VlxTagLockScope tagLock(m_locks);
    VlxNetworkLockScope networkLock(m_locks);
    m_locks.SetState(VlxOperationLocks::StateTag);
    m_locks.TagCancel().store(0);
    if (m_locks.TryEnterNetwork()) {
        m_locks.NetworkCancel().store(0);
        m_locks.LeaveNetwork();
    }
    // 2.
    m_requestNumber = 0;
    m_track->Clear();
    m_tagDate = 0;

    // 3. The handler fills the track, its two images and its add-ons.
    VlxArtImage cover;
    VlxArtImage thumbnail;
    std::vector<std::unique_ptr<VlxAddOn>> addOns;
    VlxPivraIconSetStoreOf<VlxAppData> iconSets(data);
    PivraRef<VlxPivraRecognitionHandler> handler(new (std::nothrow) VlxPivraRecognitionHandler(
        &iconSets, m_track.get(), &cover, &thumbnail, &addOns));
    uint32_t result = handler ? hr::Ok : hr::OutOfMemory;

    // Where an unreported failure arose decides its message (step 19).
    enum class Stage { Recording, Sending, Finishing, Storing } stage = Stage::Recording;
    VlxTagSample sample;

    // 4-11. Record and sign.
    if (result == hr::Ok) {
        if (TagCancelled()) {
            result = hr::Abort;
        } else {
            m_tagDate = localFileTimeNow();
            m_sampleName = u"sample.sig";
            result = sample
                         .Record(m_host.GetAudioSource(), settings.GetSampleRate(),
                                 settings.GetRecordSeconds(), m_locks.TagCancel(),
                                 [&phase] { phase(PhaseRecording); })
                         .code();
        }
    }

    // 12. Sending needs the network lock.
    if (result == hr::Ok && TagCancelled()) {
        result = hr::Abort;
    }
    if (result == hr::Ok) {
        stage = Stage::Sending;
        networkLock.Enter();
        if (m_locks.AbortRequest().load() == 1) {
            m_locks.AbortRequest().store(0);
            result = hr::Abort;
        }
        m_locks.NetworkCancel().store(0);
    }

    // The whole exchange with the service is bounded: each request may take
    // what is left of the tag's time, and polling stops when it is used up.
    auto deadline = std::chrono::steady_clock::now() + m_tagTimeLimit;
    const auto timeLeft = [&deadline] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
    };
    const auto boundNextRequest = [&]() -> bool {
        const auto left = timeLeft();
        if (left.count() <= 0) {
            return false;
        }
        client.transport().SetRequestTimeLimit(static_cast<uint32_t>(left.count()));
        return true;
    };

    // 13. Send the sample, with a retry when the user asks for one.
    bool sent = false;
    while (result == hr::Ok) {
        phase(PhaseSending);
        if (IsCancelled()) {
            result = hr::Abort;
            break;
        }
        result = Connect().code();
        if (result == hr::Ok && IsCancelled()) {
            result = hr::Abort;
        }
        if (result == hr::Ok) {
            result = ConfigurationWhenDue().code();
            if (result == hr::Ok && IsCancelled()) {
                result = hr::Abort;
            }
        }
        if (result == hr::Ok && !boundNextRequest()) {
            result = hr::Timeout;
        }
        if (result == hr::Ok) {
            handler->Reset();
            client.SetService(settings.GetAppService());
            const HResult posted = client.DoRecognition(
                handler.get(), VwsPivraClient::FileTime{m_tagDate}, m_sampleName,
                sample.Signature().data(), sample.SignatureSize());
            result = ReplyOutcome(posted, *handler).code();
            if (result == hr::Ok) {
                m_requestNumber = handler->requestNumber();
                if (m_requestNumber == 0) {
                    result = hr::BadReply;
                }
            }
            if (NetworkCancelled() || (result != hr::Handled && IsCancelled())) {
                result = hr::Abort;
            }
        }
        if (HResult(result).failed() && result != hr::Abort) {
            ui.SetConnectionIndicator(false);
            phase(PhaseFailed);
            uint32_t answer = 0;
            if (hr::isSampleUnusable(result)) {
                m_messenger.ShowError(m_messenger.Message(msg::SampleUnusable), result,
                                      VlxMessenger::Retry::No);
            } else if (result == hr::Timeout) {
                // The tag's time ran out: the service does not answer.
                answer = m_messenger.ShowServiceError(result, VlxMessenger::Retry::Yes);
            } else if (hr::isOwnFacility(result)) {
                answer =
                    m_messenger.ShowServiceErrorAndInvalidate(result, VlxMessenger::Retry::Yes);
            } else {
                answer = m_messenger.ShowFailure(result, VlxMessenger::Retry::Yes);
            }
            result = hr::Handled;
            if (answer == VlxUserInterface::AnswerYes) {
                AbortConnection();
                deadline = std::chrono::steady_clock::now() + m_tagTimeLimit;
                result = IsCancelled() ? hr::Abort : hr::Ok;
                continue;
            }
            break;
        }
        sent = result == hr::Ok;
        break;
    }

    // 14. Wait for the result: poll while the service says it is not ready.
    bool reconnect = false;
    while (sent && result == hr::Ok) {
        phase(PhaseWaiting);
        if (reconnect) {
            reconnect = false;
            result = Connect().code();
            if (result == hr::Ok && IsCancelled()) {
                result = hr::Abort;
            }
        }
        if (result == hr::Ok && !boundNextRequest()) {
            result = hr::Timeout;
        }
        if (result == hr::Ok) {
            handler->Reset();
            client.SetService(settings.GetAppService());
            const HResult asked =
                client.RequestResults(handler.get(), m_requestNumber, ResultRequestOptions());
            result = ReplyOutcome(asked, *handler).code();
            if (result == hr::Ok) {
                handler->Close();
                if (handler->requestNumber() != m_requestNumber) {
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
            timeLeft().count() <= static_cast<int64_t>(PollIntervalMs)) {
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
        if (HResult(result).failed() && result != hr::Abort) {
            phase(PhaseFailed);
            const uint32_t answer =
                result == hr::Timeout
                    ? m_messenger.ShowServiceError(result, VlxMessenger::Retry::Yes)
                : hr::isOwnFacility(result)
                    ? m_messenger.ShowServiceErrorAndInvalidate(result, VlxMessenger::Retry::Yes)
                    : m_messenger.ShowFailure(result, VlxMessenger::Retry::Yes);
            result = hr::Handled;
            if (answer == VlxUserInterface::AnswerYes) {
                AbortConnection();
                deadline = std::chrono::steady_clock::now() + m_tagTimeLimit;
                reconnect = true;
                result = IsCancelled() ? hr::Abort : hr::Ok;
                continue;
            }
        }
        break;
    }

    // 15. End the session politely on success, abruptly otherwise.
    client.transport().SetRequestTimeLimit(0);
    if (networkLock.Entered()) {
        if (result == hr::Ok && IsCancelled()) {
            result = hr::Abort;
        }
        const uint32_t finished = Finish(result).code();
        if (result == hr::Ok && finished != hr::Ok) {
            result = finished;
            stage = Stage::Finishing;
        }
    }

    // 16. No track element: no match.
    if (result == hr::Ok && !handler->trackSeen()) {
        result = hr::NothingFound;
    }

    // 17. A match: store the images and the add-ons, hand the track over.
    if (result == hr::Ok) {
        stage = Stage::Storing;
        result = IsCancelled() ? hr::Abort : hr::Ok;
        if (result == hr::Ok) {
            phase(PhaseMatched);
            result = IsCancelled() ? hr::Abort : hr::Ok;
        }
        if (result == hr::Ok) {
            result = StoreTag(cover, thumbnail, addOns).code();
        }
        if (result == hr::Ok) {
            m_host.SetLastTag(m_requestNumber, *m_track);
        }
    }

    // 18.
    if ((result == hr::Ok || result == hr::NothingFound) && settings.GetVibrate()) {
        m_host.Vibrate(500);
    }

    // 19. A failure nobody has reported yet.
    if (HResult(result).failed() && result != hr::Abort) {
        phase(PhaseFailed);
        if (hr::isOwnFacility(result)) {
            m_messenger.ShowServiceErrorAndInvalidate(result, VlxMessenger::Retry::No);
        } else if (stage == Stage::Recording) {
            m_messenger.ShowError(m_messenger.Message(msg::RecordingFailed), result,
                                  VlxMessenger::Retry::No);
        } else {
            m_messenger.ShowFailure(result, VlxMessenger::Retry::No);
        }
        result = hr::Handled;
    }

    // 20. Nothing of a tag that did not succeed stays stored. Its images and
    // add-ons were one change, committed as the last step that can fail, so
    // a tag that did not succeed stored none of them; the icon sets taken
    // while its reply was read are all that is left to give back.
    if (networkLock.Entered()) {
        AbortConnection();
    }
    if (result != hr::Ok) {
        ReleaseIconSets(addOns);
    }

    // 21.
    sample.Release();
    handler = {};
    m_locks.SetState(VlxOperationLocks::StateNone);
    return result; // the network lock, then the tag lock, are left here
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
