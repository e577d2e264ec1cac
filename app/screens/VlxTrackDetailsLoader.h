#pragma once
// The track details screen's worker thread. Each time it is given a track it
// loads, off the user-interface thread: the cover art (decoded for display);
// when the track is a listed one whose details were never fetched, its details
// from the service (the track links request), stored back into its list; and
// the track's add-ons with their icon sets, fetching icons that are given only
// as addresses. The result goes to the deliver callback on the worker thread;
// the screen posts it to the user-interface thread.
//
// One load runs at a time; a newer track replaces a waiting one, and a load
// that was overtaken is not delivered.

#include "platform/Event.h"
#include "platform/HResult.h"
#include "screens/VlxTrackDetailsContent.h"
#include "storage/VlxIconSet.h"
#include "storage/VlxTrack.h"
#include "toolkit/UiBitmap.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class VlxTrackDetailsLoader {
public:
    struct Services {
        // The application logic's track links request (fills the track).
        std::function<HResult(VlxTrack&)> fetchTrackLinks;
        // The application manager's download of an address.
        std::function<HResult(const Text& url, std::vector<uint8_t>& body)> download;
    };
    struct Result {
        uint64_t generation = 0;
        VlxTrack track; // with its details when they were fetched
        HResult linksResult = hr::Ok;
        std::unique_ptr<UiBitmap> coverArt;
        std::vector<std::unique_ptr<VlxAddOn>> addOns;
        // The add-ons' icon sets, each add-on's loadedIconSet points into these.
        std::vector<std::unique_ptr<VlxIconSet>> iconSets;
        std::vector<std::unique_ptr<UiBitmap>> plainIcons; // by icon set, may be null
        std::vector<std::unique_ptr<UiBitmap>> focusIcons;
    };
    using Deliver = std::function<void(std::unique_ptr<Result>)>;

    VlxTrackDetailsLoader(VlxAppData& data, Services services, Deliver deliver);
    ~VlxTrackDetailsLoader();
    VlxTrackDetailsLoader(const VlxTrackDetailsLoader&) = delete;
    VlxTrackDetailsLoader& operator=(const VlxTrackDetailsLoader&) = delete;

    // Wakes the worker for this track of the mode's collection; returns the
    // load's generation.
    uint64_t Load(const VlxTrack& track, VlxTrackDetailsContent::Mode mode);
    bool busy() const { return m_busy.load(); }

private:
    void run();
    std::unique_ptr<Result> load(const VlxTrack& track, VlxTrackDetailsContent::Mode mode,
                                 uint64_t generation);

    VlxAppData& m_data;
    Services m_services;
    Deliver m_deliver;
    Event m_wake{Event::Reset::Auto};
    std::mutex m_mutex;
    std::unique_ptr<VlxTrack> m_pending;
    VlxTrackDetailsContent::Mode m_pendingMode = VlxTrackDetailsContent::Mode::MyTags;
    std::atomic<uint64_t> m_generation{0};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_busy{false};
    std::thread m_thread;
};
