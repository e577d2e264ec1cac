/*
 * Works out the row texts, the split of the add-ons and the meaning of header strokes from plain
 * values, and reads tracks by their position in a mode's collection. ReadAt, IndexOf and CountOf
 * each ask OpenCollection for the store and keep no pointer between calls. A position names the
 * same track only as long as the collection does not change.
 */
#include "screens/VlxTrackDetailsContent.h"

#include "device/VlxLauncher.h"
#include "screens/VlxTagDate.h"

namespace VlxTrackDetailsContent {

namespace {
Row rowOf(const OptText& value) {
    Row r;
    // A value that is present but empty hides the row, just like a missing one.
    r.shown = value.has_value() && !value->empty();
    if (r.shown) r.value = *value;
    return r;
}
} // namespace

VlxAppData::RecordStore* OpenCollection(VlxAppData& data, Mode mode) {
    switch (mode) {
    case Mode::MyTags:
        return data.OpenMyTags(VlxTrack::PropTagTime, VlxAppData::SortDirection::Descending);
    case Mode::Chart:
        return data.OpenChartTracks();
    case Mode::Similar:
        return data.OpenTryTheseTracks();
    }
    // Reached only by a mode value outside the enumerators. Callers turn null into hr::Fail, an
    // index of -1 or a count of 0.
    return nullptr;
}

Rows RowsFor(const VlxTrack& track, Mode mode, const Text& unavailable) {
    Rows rows;
    if (track.detailsPending()) {
        rows.album = rows.genre = rows.label = Row{true, unavailable};
        // The text is set even when the row is hidden, so visibility must be taken from shown and
        // not from the value.
        rows.tagged = Row{mode == Mode::MyTags, unavailable};
        return rows;
    }
    rows.album = rowOf(track.product());
    rows.genre = rowOf(track.GetDisplayGenre());
    rows.label = rowOf(track.label());
    if (mode == Mode::MyTags) rows.tagged = Row{true, VlxTagDate::format(track.tagTime())};
    return rows;
}

bool Passes(const VlxAddOn& addOn, AddOnFilter filter) {
    // Compares two yes-or-no answers: type 888 passes only for MoreInfo, and type 5, being no
    // information, passes only for Buy.
    return (addOn.typeId == InfoTypeId) == (filter == AddOnFilter::MoreInfo);
}

std::vector<const VlxAddOn*> Filtered(const std::vector<std::unique_ptr<VlxAddOn>>& addOns,
                                      AddOnFilter filter) {
    std::vector<const VlxAddOn*> out;
    // Null entries are skipped. The pointers are good only while the add-ons in the source vector
    // live.
    for (const auto& a : addOns)
        if (a && Passes(*a, filter)) out.push_back(a.get());
    return out;
}

int StrokeStep(int32_t dx, uint32_t elapsedMs, uint32_t sizeClass) {
    const int32_t needed = sizeClass <= 3 ? 40 : 80;
    // The distance limit is inclusive: at size class 3 a dx of -40 in 500 ms gives 1, and -39
    // gives 0. Testing dx against both signs avoids negating it, which would overflow for the
    // lowest int32_t.
    if (elapsedMs > 500 || (dx < needed && dx > -needed)) return 0;
    return dx < 0 ? 1 : -1;
}

HResult ReadAt(VlxAppData& data, Mode mode, uint32_t index, VlxTrack& track) {
    VlxAppData::RecordStore* store = OpenCollection(data, mode);
    if (!store) return hr::Fail;
    HResult h = store->Seek(VlxStorageMgr::SeekOrigin::Beginning, VlxStorageMgr::SeekDirection::Forward,
                            static_cast<int32_t>(index));
    if (h.failed()) return h;
    // Read into a local first, so a failed read cannot leave the caller's track half filled.
    VlxTrack read;
    uint32_t recordId = 0;
    h = store->ReadRecord(&recordId, &read);
    if (h.failed()) return h;
    read.SetRecordId(recordId);
    track = read;
    // Set on the caller's track as well, so that it has the id whatever the assignment carries
    // over.
    track.SetRecordId(recordId);
    return hr::Ok;
}

int32_t IndexOf(VlxAppData& data, Mode mode, uint32_t recordId) {
    // Id 0 stands for a track without a record, so the collection is not even opened for it.
    VlxAppData::RecordStore* store = recordId != 0 ? OpenCollection(data, mode) : nullptr;
    uint32_t index = 0;
    if (!store || store->SeekToRecord(recordId, &index).failed()) return -1;
    return static_cast<int32_t>(index);
}

uint32_t CountOf(VlxAppData& data, Mode mode) {
    VlxAppData::RecordStore* store = OpenCollection(data, mode);
    return store ? store->GetRecordCount() : 0;
}

HResult Share(const VlxLauncher& launcher, const VlxTrack& track, Channel channel) {
    // The first argument selects the account, and an empty one means the default. A text message
    // passes no subject.
    if (channel == Channel::Sms)
        return launcher.ComposeMessage(Text(u"SMS"), std::nullopt, std::nullopt, std::nullopt,
                                       std::nullopt, track.shareMessage());
    return launcher.ComposeMessage(Text(), std::nullopt, std::nullopt, std::nullopt,
                                   track.shareSubject(), track.shareMessage());
}

} // namespace VlxTrackDetailsContent
