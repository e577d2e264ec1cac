#pragma once
// What the track details screen shows and does for one track, apart from
// its components: the four rows with their visibility, which add-ons the Buy
// and More Info buttons list, the stroke on the header that steps to the
// neighbouring track, stepping through a collection, and sharing by text
// message or e-mail.

#include "platform/HResult.h"
#include "platform/Text.h"
#include "storage/VlxAddOn.h"
#include "storage/VlxAppData.h"

#include <memory>
#include <vector>

class VlxLauncher;

namespace VlxTrackDetailsContent {

// The collections the screen steps through.
enum class Mode : uint32_t { MyTags = 1, Chart = 2, Similar = 3 };

// Add-ons of this type are information (More Info); all others are offers (Buy).
inline constexpr uint32_t InfoTypeId = 888;

struct Row {
    bool shown = false;
    Text value;
};
struct Rows {
    Row album, genre, label, tagged;
};
// Album, genre and label are hidden without a value; Tagged exists only for
// My Tags. While the details are pending every row reads `unavailable`.
Rows RowsFor(const VlxTrack& track, Mode mode, const Text& unavailable);

enum class AddOnFilter { Buy, MoreInfo };
bool Passes(const VlxAddOn& addOn, AddOnFilter filter);
// The add-ons that pass, in their order (not owned).
std::vector<const VlxAddOn*> Filtered(const std::vector<std::unique_ptr<VlxAddOn>>& addOns,
                                      AddOnFilter filter);

// The step a horizontal stroke on the header asks for: +1 for a stroke to
// the left, -1 to the right, 0 for none (too short or too slow). Strokes
// count from 40 pixels on the small screen classes (0 to 3), 80 on the others,
// and must take less than 501 ms.
int StrokeStep(int32_t dx, uint32_t elapsedMs, uint32_t sizeClass);

// The mode's collection, opened as this thread's cache (My Tags newest first,
// the chart and similar tracks in their stored order); null when it cannot be.
VlxAppData::RecordStore* OpenCollection(VlxAppData& data, Mode mode);

// Reads the record `index` places from the start of the mode's collection
// into the track; hr::NotFound past either end (the track is left alone).
HResult ReadAt(VlxAppData& data, Mode mode, uint32_t index, VlxTrack& track);
// The position of a record in the mode's collection; -1 when it holds none.
int32_t IndexOf(VlxAppData& data, Mode mode, uint32_t recordId);
// The number of tracks in the mode's collection.
uint32_t CountOf(VlxAppData& data, Mode mode);

enum class Channel { Sms = 0, Email = 1 };
// A text message carries the share message as its body; an e-mail goes to
// the default account with the share subject and message.
HResult Share(const VlxLauncher& launcher, const VlxTrack& track, Channel channel);

} // namespace VlxTrackDetailsContent
