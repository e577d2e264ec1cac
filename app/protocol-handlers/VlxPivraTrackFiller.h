#pragma once
// The part that the three track handlers share: it fills one track, its two
// images and its add-on list from the result reader's callbacks.
//
// Text callbacks answer with the text target that receives the element's
// text. The add-on being read is the last one appended to the list while an
// add-on is open. Its icon set is completed when the add-on is finished
// (icons that came as addresses move to the URL fields), but it reaches the
// icon-set store only at Commit, the close step after a successful request:
// a reply that fails half-way stores nothing.

#include "protocol-handlers/VlxPivraIconSetStore.h"
#include "protocol/VwsPivraReader.h"

#include "storage/VlxAddOn.h"
#include "storage/VlxArtImage.h"
#include "storage/VlxIconSet.h"
#include "storage/VlxTrack.h"

#include <memory>
#include <vector>

using VlxAddOnList = std::vector<std::unique_ptr<VlxAddOn>>;

class VlxPivraTrackFiller {
public:
    using TextTarget = VwsPivraReader::TextTarget;

    explicit VlxPivraTrackFiller(VlxPivraIconSetStore* iconSets) : m_iconSets(iconSets) {}

    // The objects that later callbacks fill; any may be null (then the
    // callbacks that need it do nothing). Finishes an open add-on first.
    void Attach(VlxTrack* track, VlxAddOnList* addOns);
    VlxTrack* track() const { return m_track; }

    // A text field of the track, reached through its property setters.
    TextTarget TrackText(uint32_t property) const;
    // A new artist entry whose name receives the text.
    TextTarget Artist(std::string_view id) const;

    void StartAddOn(uint32_t addOnId, uint32_t typeId, std::string_view typeName,
                    std::optional<std::string_view> providerName);
    TextTarget AddOnContent(std::string_view type);
    TextTarget AddOnCaption();
    void StartIcon(std::string_view encoding, std::optional<std::string_view> type,
                   uint32_t version);
    TextTarget IconPlain();
    TextTarget IconFocus();
    // Completes a pending icon set, links the add-on to the track, gives it
    // the empty caption when it has none, and closes it.
    void FinishAddOn();
    bool addOnOpen() const { return m_addOnOpen; }

    // Finishes an open add-on and stores every completed icon set, keeping
    // each record identifier in its add-on (a store failure leaves it 0).
    void Commit();

    // Drops pending icon sets and closes the add-on without storing.
    void Reset();

private:
    VlxAddOn* currentAddOn() const;

    VlxPivraIconSetStore* m_iconSets;
    VlxTrack* m_track = nullptr;
    VlxAddOnList* m_addOns = nullptr;
    bool m_addOnOpen = false;
    std::unique_ptr<VlxIconSet> m_iconSet;
    bool m_iconElementKept = false; // the icon element being read made m_iconSet
    struct Finished {
        VlxAddOn* addOn;
        std::unique_ptr<VlxIconSet> iconSet;
    };
    std::vector<Finished> m_finished;
};
