// The list downloads: the weekly tag chart and the tracks similar to one,
// fetched page by page behind a progress box into their stored lists.
#include "logic/VlxAppLogicVellixV2.h"

#include "platform/Clock.h"
#include "protocol-handlers/VlxPivraIconSetStore.h"
#include "protocol-handlers/VlxPivraListHandler.h"
#include "protocol/PivraRef.h"
#include "protocol/VwsPivraClient.h"
#include "settings/VlxAppSettings.h"
#include "storage/RecordStore.h"
#include "storage/VlxAddOn.h"
#include "storage/VlxAppData.h"
#include "storage/VlxArtImage.h"
#include "storage/VlxTrack.h"

namespace {

// Entries asked for in one request. The chart's 20 take four full pages and the similar list's 5
// take one; a short page does not end the download, only an empty one does.
constexpr uint32_t ListPageSize = 5;
constexpr uint32_t ChartEntries = 20;
constexpr uint32_t SimilarEntries = 5;
constexpr size_t MaxListName = 260;

} // namespace

// Answers hr::Ok without touching the network while the stored chart is usable. Otherwise the user
// must agree first, and any answer but Yes gives hr::Abort with nothing reported.
HResult VlxAppLogicVellixV2::GetTagChart() {
    VlxAppSettings& settings = m_host.GetSettings();
    VlxAppData& data = m_host.GetAppData();
    const std::optional<uint64_t> expiry = settings.GetChartExpiry();
    if (expiry) {
        VlxStorageMgr::RecordStore* stored = data.OpenChartTracks();
        const uint32_t count = stored != nullptr ? stored->GetRecordCount() : 0;
        // Both tests are needed: a chart with no records is fetched again even if its expiry is
        // still ahead. This early return leaves the stored chart open.
        if (count > 0 && Clock::current().fileTimeNow() < *expiry) {
            return hr::Ok;
        }
    }
    data.CloseChartTracks();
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
    // ListDownloadWorker takes no arguments and reads its kind, name and target from these
    // members, so they must be set before RunProgressRequest starts it.
    m_listKind = ListKind::Chart;
    m_listName = *settings.GetChartList();
    m_listWanted = ChartEntries;
    m_listFetched.store(0);
    HResult result = RunProgressRequest(msg::ChartProgressTitle, msg::ChartProgressText,
                                        [this] { return ListDownloadWorker(); });
    // hr::Handled means the worker has already shown the error, so it is kept from a second
    // message. Other service errors are shown here without a retry offer and then become
    // hr::Handled as well.
    if (result != hr::Handled && result.failed() && result != hr::Abort &&
        hr::isOwnFacility(result.code())) {
        m_messenger.ShowServiceErrorAndInvalidate(result, VlxMessenger::Retry::No);
        result = hr::Handled;
    }
    result = m_messenger.ReportResult(result);
    if (result != hr::Ok) {
        data.CloseChartTracks();
    } else {
        // The expiry moves only after a complete success; an aborted or failed download leaves the
        // earlier value. If saving the settings fails, the chart still counts as fetched.
        settings.SetChartExpiry(ExpiryFromNow());
        settings.Save(VlxAppSettings::GroupApplication).ignore();
    }
    return result;
}

// Unlike the chart, this list has no expiry and asks no question: each call downloads it again.
HResult VlxAppLogicVellixV2::GetSimilar(uint32_t trackId) {
    VlxAppSettings& settings = m_host.GetSettings();
    VlxAppData& data = m_host.GetAppData();
    if (!settings.GetSimilarList()) {
        return m_messenger.ReportResult(hr::ServiceDoesNotExist);
    }
    m_listKind = ListKind::Similar;
    // The track's id in decimal is appended to the configured name, so id 42 adds "42" at its end.
    // A result of 262 characters is cut to 259, one below MaxListName.
    m_listName = *settings.GetSimilarList() + text::fromAscii(std::to_string(trackId));
    if (m_listName.size() >= MaxListName) {
        m_listName.resize(MaxListName - 1);
    }
    m_listWanted = SimilarEntries;
    m_listFetched.store(0);
    data.CloseTryTheseTracks();
    HResult result = RunProgressRequest(msg::SimilarProgressTitle, msg::SimilarProgressText,
                                        [this] { return ListDownloadWorker(); });
    if (result.failed() && result != hr::Abort && hr::isOwnFacility(result.code())) {
        m_messenger.ShowServiceErrorAndInvalidate(result, VlxMessenger::Retry::No);
        result = hr::Handled;
    }
    result = m_messenger.ReportResult(result);
    if (result != hr::Ok) {
        data.CloseTryTheseTracks();
    }
    return result;
}

// Fetches and stores page after page until the target is reached, the service sends an empty page,
// or the user cancels or declines a retry. Errors inside the loop are shown here; a failure to
// begin the request or to end the session goes back to the caller for reporting.
HResult VlxAppLogicVellixV2::ListDownloadWorker() {
    VlxAppSettings& settings = m_host.GetSettings();
    VlxAppData& data = m_host.GetAppData();
    VwsPivraClient& client = m_host.GetClient();
    const ListKind kind = m_listKind;
    const NetworkRequest request(*this,
                                 kind == ListKind::Chart ? VlxOperationLocks::StateChart
                                                         : VlxOperationLocks::StateSimilar,
                                 PendingAbort::Honour, NetworkRequest::Ending::ProgressWorker);
    HResult result = request.begun();
    std::vector<VlxPivraListHandler::ListEntry> entries;
    // The handler keeps pointers to this store and to the entries, so both are declared before it
    // and outlive its reference here.
    VlxPivraIconSetStoreOf<VlxAppData> iconSets(data);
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

    // Counts the entries stored so far and is also the offset of the next request. If the service
    // has 12 entries, the offsets are 0, 5, 10 and 12, and the last reply is empty.
    uint32_t from = 0;
    bool connect = true;
    bool replaced = false;
    while (result == hr::Ok) {
        const uint32_t pageStart = from;
        if (connect) {
            connect = false;
            result = ConnectWhenConfigured();
        }
        bool pageRead = false;
        if (result == hr::Ok) {
            handler->Reset();
            client.SetService(settings.GetAppService());
            const HResult asked =
                client.RequestList(handler.get(), m_listName, from, ListPageSize, options);
            result = ReplyOutcome(asked, *handler);
            if (result == hr::Ok) {
                handler->Close();
                // From here the entries may hold icon sets that must be released if the page does
                // not get stored, including when the cancel check below stops it.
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
                // Deletion waits for the first page with entries, so a failed connection or an
                // empty reply leaves the old list in place. The flag survives retries: repeating
                // the page at offset 10 must not delete the ten tracks already stored.
                replaced = true;
                (kind == ListKind::Chart ? data.DeleteAllChartTracks()
                                         : data.DeleteAllTryTheseTracks())
                    .ignore();
            }
            result = StoreListPage(entries, kind);
            if (result == hr::Ok) {
                from += static_cast<uint32_t>(entries.size());
            }
        }
        // Covers a cancel as well as an error, and runs before the retry question, since a retry
        // reads the page anew.
        if (pageRead && result != hr::Ok) {
            for (const auto& entry : entries) {
                if (entry.addOns) {
                    ReleaseIconSets(*entry.addOns);
                }
            }
        }
        if (result.failed() && result != hr::Abort) {
            m_host.GetUserInterface().SetConnectionIndicator(false);
            if (ProgressShowing()) {
                CreateDialogEvent();
            }
            const uint32_t answer =
                hr::isOwnFacility(result.code())
                    ? m_messenger.ShowServiceErrorAndInvalidate(result, VlxMessenger::Retry::Yes)
                    : m_messenger.ShowFailure(result, VlxMessenger::Retry::Yes);
            if (answer == VlxUserInterface::AnswerYes) {
                SignalDialogEvent();
                // A retry drops the old connection and makes a new one, then asks for the same
                // page. If the user cancelled while the question was open, the loop condition sees
                // hr::Abort and ends.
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
        // The count can pass the target: pages of 5, 5, 5 and 4 give 19, and one more full page
        // makes 24.
        if (from >= m_listWanted) {
            break;
        }
    }
    if (result == hr::Ok && NetworkCancelled()) {
        result = hr::Abort;
    }
    if (result == hr::Ok) {
        // Fewer entries than wanted still count as success; only a list without entries gives
        // hr::NothingFound.
        if (from > 0) {
            m_listFetched.store(from);
            result = m_host.GetClient().EndSession();
        } else {
            result = hr::NothingFound;
        }
    }
    handler = {};
    return result;
}

HResult VlxAppLogicVellixV2::StoreListPage(std::vector<VlxPivraListHandler::ListEntry>& entries,
                                           ListKind kind) {
    // The page is one change, begun only now that the reply is read: a
    // failure (or a kill) part-way leaves none of its tracks, images or
    // add-on uses behind, so a repeated page is not stored twice.
    VlxAppData::Change change(m_host.GetAppData());
    HResult result = change.result();
    for (auto& entry : entries) {
        // The first result other than hr::Ok, a cancel included, skips the remaining entries and
        // the commit. Pages committed earlier stay stored.
        if (result != hr::Ok) {
            break;
        }
        // Each entry must have a track, while its cover, thumbnail and add-ons may be null.
        result = StoreListEntry(*entry.track, entry.cover.get(), entry.thumbnail.get(),
                                entry.addOns.get(), kind);
    }
    if (result == hr::Ok) {
        result = change.Commit();
    }
    return result;
}

HResult VlxAppLogicVellixV2::StoreListEntry(VlxTrack& track, VlxArtImage* cover,
                                            VlxArtImage* thumbnail,
                                            std::vector<std::unique_ptr<VlxAddOn>>* addOns,
                                            ListKind kind) {
    VlxAppData& data = m_host.GetAppData();
    // StoreImages takes references, so this empty image is passed for a missing cover or
    // thumbnail.
    VlxArtImage none;
    const HResult images = StoreImages(track, cover ? *cover : none, thumbnail ? *thumbnail : none,
                                       ImagesToStore::All, CancelCheck::Between);
    if (images != hr::Ok) {
        return images;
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
    const HResult added = kind == ListKind::Chart ? data.AddChartTrack(track, &recordId)
                                                  : data.AddTryTheseTrack(track, &recordId);
    if (added.failed()) {
        return added;
    }
    // A cancel noticed here also discards the track just added, because hr::Abort keeps
    // StoreListPage from committing.
    return NetworkCancelled() ? HResult(hr::Abort) : HResult(hr::Ok);
}
