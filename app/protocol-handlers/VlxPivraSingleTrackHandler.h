#pragma once
// The callbacks of a handler that fills one track given by its caller (the
// recognition and smoid handlers): the track, its cover and thumbnail images
// and its add-on list are filled in place from the first track element of
// the reply; later track elements are counted and otherwise ignored. A track
// id of 0 or one that is not a number stops the parse with 0x82580000.

#include "protocol-handlers/VlxPivraTrackFiller.h"
#include "protocol/VwsPivraResultReader.h"

template <typename Reader> class VlxPivraSingleTrackHandler : public Reader {
public:
    VlxPivraSingleTrackHandler(VlxPivraIconSetStore* iconSets, VlxTrack* track, VlxArtImage* cover,
                               VlxArtImage* thumbnail, VlxAddOnList* addOns)
        : m_filler(iconSets), m_track(track), m_cover(cover), m_thumbnail(thumbnail),
          m_addOns(addOns) {
        m_filler.Attach(track, addOns);
    }

    bool trackSeen() const { return m_trackSeen; }
    uint32_t trackCount() const { return m_trackCount; }

    // The close step after a successful request: finishes an open add-on
    // and stores the icon sets of the reply.
    void Close() { m_filler.Commit(); }

    HResult OnTrack(std::string_view id) override {
        const uint32_t trackId = VwsPivraReader::ParseDecimal(id);
        if (trackId == 0) {
            return hr::BadReply;
        }
        m_trackSeen = true;
        ++m_trackCount;
        m_filling = m_trackCount == 1;
        if (m_filling && m_track) {
            m_track->SetTrackId(trackId);
        }
        return hr::Ok;
    }
    HResult OnIncompleteElement(const char* element) override {
        if (element == VwsPivraResultReader::TrackName) {
            // A track without an id still counts as a track element, but fills nothing.
            ++m_trackCount;
            m_filling = false;
        } else if (element == VwsPivraResultReader::AddOnName && m_filling &&
                   m_filler.addOnOpen()) {
            m_filler.FinishAddOn();
        }
        return hr::Ok;
    }
    HResult OnTitle() override { return target(m_filler.TrackText(VlxTrack::PropTitle)); }
    HResult OnSubtitle() override { return target(m_filler.TrackText(VlxTrack::PropSubtitle)); }
    HResult OnArtist(std::string_view id) override {
        return m_filling ? target(m_filler.Artist(id)) : HResult(hr::Ok);
    }
    HResult OnLabel() override { return target(m_filler.TrackText(VlxTrack::PropLabel)); }
    HResult OnGenre(std::string_view) override {
        return target(m_filler.TrackText(VlxTrack::PropGenre));
    }
    HResult OnSubGenre(std::string_view) override {
        return target(m_filler.TrackText(VlxTrack::PropSubGenre));
    }
    HResult OnAlbum() override { return hr::Ok; } // the album is not kept
    HResult OnProduct() override { return target(m_filler.TrackText(VlxTrack::PropProduct)); }
    HResult OnCoverArtData() override { return image(m_cover, true); }
    HResult OnCoverArtLink() override { return image(m_cover, false); }
    HResult OnThumbArtData() override { return image(m_thumbnail, true); }
    HResult OnThumbArtLink() override { return image(m_thumbnail, false); }
    HResult OnAddOn(uint32_t addOnId, uint32_t typeId, std::string_view typeName,
                    std::optional<std::string_view> providerName) override {
        if (m_filling) {
            m_filler.StartAddOn(addOnId, typeId, typeName, providerName);
        }
        return hr::Ok;
    }
    HResult OnAddOnContent(std::string_view type) override {
        return m_filling ? target(m_filler.AddOnContent(type)) : HResult(hr::Ok);
    }
    HResult OnAddOnCaption() override {
        return m_filling ? target(m_filler.AddOnCaption()) : HResult(hr::Ok);
    }
    HResult OnAddOnIcon(std::string_view encoding, std::optional<std::string_view> type,
                        uint32_t version) override {
        if (m_filling) {
            m_filler.StartIcon(encoding, type, version);
        }
        return hr::Ok;
    }
    HResult OnIconPlain() override {
        return m_filling ? target(m_filler.IconPlain()) : HResult(hr::Ok);
    }
    HResult OnIconFocus() override {
        return m_filling ? target(m_filler.IconFocus()) : HResult(hr::Ok);
    }
    HResult OnShareSubject() override {
        return target(m_filler.TrackText(VlxTrack::PropShareSubject));
    }
    HResult OnShareMessage() override {
        return target(m_filler.TrackText(VlxTrack::PropShareMessage));
    }

protected:
    // Empties what the handler filled: a pending icon set is dropped, the
    // track and both images are cleared, the add-ons are released.
    void ResetFill() {
        m_trackCount = 0;
        m_trackSeen = false;
        m_filling = false;
        m_filler.Reset();
        if (m_track) {
            m_track->Clear();
        }
        if (m_cover) {
            m_cover->Clear();
        }
        if (m_thumbnail) {
            m_thumbnail->Clear();
        }
        if (m_addOns) {
            m_addOns->clear();
        }
    }

    VlxTrack* filledTrack() const { return m_track; }

private:
    HResult target(VwsPivraReader::TextTarget t) {
        if (m_filling) {
            Reader::SetTextTarget(std::move(t));
        }
        return hr::Ok;
    }
    HResult image(VlxArtImage* image, bool data) {
        return image ? target(data ? &image->data : &image->url) : HResult(hr::Ok);
    }

    VlxPivraTrackFiller m_filler;
    VlxTrack* m_track;
    VlxArtImage* m_cover;
    VlxArtImage* m_thumbnail;
    VlxAddOnList* m_addOns;
    uint32_t m_trackCount = 0;
    bool m_trackSeen = false;
    bool m_filling = false; // inside the first track element, which had a valid id
};
