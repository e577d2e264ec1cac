// Storage of what a reply brought for a track: its images and its add-ons,
// shared by the tag, the list downloads and a track's links, and the giving
// back of icon-set uses when a reply's add-ons were not stored after all.
#include "logic/VlxAppLogicVellixV2.h"

#include "protocol/VwsPivraClient.h"
#include "storage/VlxAddOn.h"
#include "storage/VlxAppData.h"
#include "storage/VlxArtImage.h"
#include "storage/VlxTrack.h"

#include <algorithm>

HResult VlxAppLogicVellixV2::StoreImages(VlxTrack& track, VlxArtImage& cover,
                                         VlxArtImage& thumbnail, ImagesToStore which,
                                         CancelCheck cancel) {
    const bool onlyMissing = which == ImagesToStore::OnlyMissing;
    const bool checkCancel = cancel == CancelCheck::Between;
    VlxAppData& data = m_host.GetAppData();
    if (cover.data && (!onlyMissing || track.coverArtImage() == 0)) {
        uint32_t id = 0;
        const HResult added = data.AddArtImage(cover, &id);
        if (added.failed()) {
            return added;
        }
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
