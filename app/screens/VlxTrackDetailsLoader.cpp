/*
 * Runs one worker thread that turns a requested track into a result ready for display. Load raises
 * the generation, leaves a copy of the track in a single waiting slot under the mutex and sets the
 * wake event; run takes the copy out and hands it to load, which gathers the details, the cover
 * art and the add-on icons. A load whose generation no longer matches is dropped, partway through
 * or just before delivery. The destructor joins the worker, so whatever the callback uses must
 * live until then.
 */
#include "screens/VlxTrackDetailsLoader.h"

#include "screens/VlxStoredArt.h"

namespace {
// Both icons of a set decoded; the first failure, with the slots of the icons
// that failed left null.
HResult decodeIcons(const VlxIconSet& set, std::unique_ptr<UiBitmap>* plain,
                    std::unique_ptr<UiBitmap>* focus) {
    // Both icons are decoded before either result is looked at, so a bad plain icon does not cost
    // the focus icon. If both fail, the plain icon's failure is returned.
    const HResult plainResult = VlxStoredArt::bitmapFromBytes(set.plainImage, plain);
    const HResult focusResult = VlxStoredArt::bitmapFromBytes(set.focusImage, focus);
    return plainResult.failed() ? plainResult : focusResult;
}
} // namespace

VlxTrackDetailsLoader::VlxTrackDetailsLoader(VlxAppData& data, Services services, Deliver deliver)
    : m_data(data), m_services(std::move(services)), m_deliver(std::move(deliver)) {
    // Started in the body, when the event, the mutex and the flags that run() uses have been
    // built.
    m_thread = std::thread([this] { run(); });
}

VlxTrackDetailsLoader::~VlxTrackDetailsLoader() {
    // The flag must be set before the event: a worker woken first could still read false and go
    // back to waiting. The join then lasts until a load in progress, with its service calls, has
    // returned.
    m_stop = true;
    m_wake.set();
    if (m_thread.joinable()) m_thread.join();
}

uint64_t VlxTrackDetailsLoader::Load(const VlxTrack& track, VlxTrackDetailsContent::Mode mode) {
    const uint64_t generation = ++m_generation;
    {
        std::lock_guard lock(m_mutex);
        m_pending = std::make_unique<VlxTrack>(track);
        // The id is set on the copy explicitly because fetched details are written back under it.
        m_pending->SetRecordId(track.recordId());
        m_pendingMode = mode;
    }
    m_busy = true;
    // Set only after the slot is filled, so the worker this wakes finds the track.
    m_wake.set();
    return generation;
}

void VlxTrackDetailsLoader::run() {
    while (!m_stop.load()) {
        m_wake.wait();
        if (m_stop.load()) break;
        std::unique_ptr<VlxTrack> track;
        VlxTrackDetailsContent::Mode mode;
        uint64_t generation;
        {
            std::lock_guard lock(m_mutex);
            // The move empties the slot, so a request is loaded once. The load itself runs outside
            // the lock, and Load() does not have to wait for it.
            track = std::move(m_pending);
            mode = m_pendingMode;
            generation = m_generation.load();
        }
        // A wake can find nothing: if a second Load() replaces the track before the worker takes
        // it, the worker gets the newer one, and the second set of the event wakes it again to an
        // empty slot.
        if (!track) continue;
        std::unique_ptr<Result> result = load(*track, mode, generation);
        // A newer track was asked for meanwhile: its load follows.
        if (result && !m_stop.load() && generation == m_generation.load()) {
            m_busy = false;
            m_deliver(std::move(result));
        }
    }
    m_busy = false;
}

// The order matters: the fetched details can name the cover art, so the links come before the
// picture. Null is returned only for a stop or an outdated generation; a part that fails does not
// end the load.
std::unique_ptr<VlxTrackDetailsLoader::Result>
VlxTrackDetailsLoader::load(const VlxTrack& track, VlxTrackDetailsContent::Mode mode,
                            uint64_t generation) {
    using Mode = VlxTrackDetailsContent::Mode;
    auto result = std::make_unique<Result>();
    result->generation = generation;
    result->track = track;
    result->track.SetRecordId(track.recordId());
    VlxTrack& t = result->track;

    if (t.detailsPending() && m_services.fetchTrackLinks) {
        result->linksResult = m_services.fetchTrackLinks(t);
        if (result->linksResult.succeeded()) {
            // Cleared before the write, so the stored record no longer counts as pending either. A
            // failed write is ignored, as the result already has the details.
            t.SetDetailsPending(false);
            if (t.recordId() != 0) {
                if (mode == Mode::Chart) (void)m_data.WriteChartTrack(t.recordId(), t);
                else if (mode == Mode::Similar) (void)m_data.WriteTryTheseTrack(t.recordId(), t);
            }
        } else {
            t.SetDetailsPending(true); // the rows keep saying so
        }
    }
    // The request may have taken long, so a stop or a newer track ends the work here, before the
    // reading and decoding. Details already written back stay stored.
    if (m_stop.load() || generation != m_generation.load()) return nullptr;

    if (t.coverArtImage() != 0)
        (void)VlxStoredArt::loadArtImage(m_data, t.coverArtImage(), &result->coverArt);

    if (t.trackId() != 0 && m_data.GetAddOns(t.trackId(), &result->addOns).succeeded()) {
        for (auto& addOn : result->addOns) {
            if (!addOn || addOn->iconSet == 0) continue;
            VlxIconSet* set = nullptr;
            // Looks for another add-on that already got the same set, so that add-ons naming one
            // set share one object and its icons are loaded once.
            for (size_t i = 0; i < result->addOns.size() && !set; ++i) {
                VlxAddOn* other = result->addOns[i].get();
                if (other != addOn.get() && other && other->iconSet == addOn->iconSet)
                    set = other->loadedIconSet;
            }
            if (!set) {
                auto loaded = std::make_unique<VlxIconSet>();
                // The record (provider, addresses), then its stored icons.
                if (VlxAppData::RecordStore* sets =
                        m_data.OpenIconSets(0, VlxAppData::SortDirection::Ascending)) {
                    // A copy, because ReadRecord takes the id through a writable pointer and the
                    // add-on's own id must stay as it is.
                    uint32_t id = addOn->iconSet;
                    (void)sets->ReadRecord(&id, loaded.get());
                }
                std::unique_ptr<UiBitmap> plainIcon;
                std::unique_ptr<UiBitmap> focusIcon;
                // A set without image bytes passes the decoding with null bitmaps, which lets sets
                // known only by address go on to the download. On failure the add-on is skipped
                // before anything is added to the result's vectors.
                if (m_data.LoadIconSetImages(addOn->iconSet, *loaded, VlxAppData::Icons::Both).failed() ||
                    decodeIcons(*loaded, &plainIcon, &focusIcon).failed())
                    continue;
                // Icons given only as addresses are fetched once and kept.
                std::vector<uint8_t> plain;
                std::vector<uint8_t> focus;
                if (m_services.download) {
                    if (loaded->plainImage.empty() && loaded->plainUrl)
                        (void)m_services.download(*loaded->plainUrl, plain);
                    if (loaded->focusImage.empty() && loaded->focusUrl)
                        (void)m_services.download(*loaded->focusUrl, focus);
                }
                // Downloaded bytes are stored first and then read back and decoded, so what is
                // shown is what the next load will find. An icon that brought no bytes is passed
                // as null with size 0.
                if (!plain.empty() || !focus.empty()) {
                    (void)m_data.WriteIconSetImages(addOn->iconSet, plain.empty() ? nullptr : plain.data(),
                                                    static_cast<uint32_t>(plain.size()),
                                                    focus.empty() ? nullptr : focus.data(),
                                                    static_cast<uint32_t>(focus.size()));
                    (void)m_data.LoadIconSetImages(addOn->iconSet, *loaded, VlxAppData::Icons::Both);
                    (void)decodeIcons(*loaded, &plainIcon, &focusIcon);
                }
                // A null bitmap is added too, which keeps the same index for a set in iconSets,
                // plainIcons and focusIcons.
                result->plainIcons.push_back(std::move(plainIcon));
                result->focusIcons.push_back(std::move(focusIcon));
                // Taken before the move. The set stays at its address when ownership passes to the
                // vector, and also when the vector grows.
                set = loaded.get();
                result->iconSets.push_back(std::move(loaded));
            }
            addOn->loadedIconSet = set;
        }
        // Closed once, after the last add-on, since each pass of the loop may open the sets.
        m_data.CloseIconSets();
    }
    return result;
}
