#include "protocol-handlers/VlxPivraListHandler.h"

VlxPivraListHandler::VlxPivraListHandler(VlxPivraIconSetStore* iconSets,
                                         std::vector<ListEntry>* entries)
    : m_filler(iconSets), m_entries(entries) {}

void VlxPivraListHandler::closeTrack() {
    m_filler.Attach(nullptr, nullptr); // finishes an open add-on
    m_trackOpen = false;
}

void VlxPivraListHandler::Close() {
    closeTrack();
    m_filler.Commit();
}

void VlxPivraListHandler::Reset() {
    m_filler.Reset();
    m_filler.Attach(nullptr, nullptr);
    m_trackOpen = false;
    if (m_entries) {
        m_entries->clear();
    }
    VwsPivraListReader::Reset();
}

HResult VlxPivraListHandler::target(VwsPivraReader::TextTarget t) {
    if (m_trackOpen) {
        SetTextTarget(std::move(t));
    }
    return hr::Ok;
}

HResult VlxPivraListHandler::OnListStart(uint32_t, uint32_t, uint32_t) {
    return hr::Ok;
}

HResult VlxPivraListHandler::OnRequest(std::string_view, std::optional<std::string_view>) {
    return hr::NotImplemented; // no such element comes in a list reply
}

HResult VlxPivraListHandler::OnTrack(std::string_view id) {
    const uint32_t trackId = ParseDecimal(id);
    if (trackId == 0) {
        return hr::BadReply;
    }
    closeTrack();
    if (m_entries == nullptr) {
        return hr::Ok;
    }
    ListEntry entry;
    entry.track = std::make_unique<VlxTrack>();
    entry.track->SetTrackId(trackId);
    entry.track->SetDetailsPending(true);
    m_entries->push_back(std::move(entry));
    m_filler.Attach(m_entries->back().track.get(), nullptr);
    m_trackOpen = true;
    return hr::Ok;
}

HResult VlxPivraListHandler::OnIncompleteElement(const char* element) {
    if (element == TrackName) {
        closeTrack(); // its children must not land in the previous entry
    } else if (element == AddOnName && m_filler.addOnOpen()) {
        m_filler.FinishAddOn();
    }
    return hr::Ok;
}

HResult VlxPivraListHandler::OnTitle() {
    return target(m_filler.TrackText(VlxTrack::PropTitle));
}
HResult VlxPivraListHandler::OnSubtitle() {
    return target(m_filler.TrackText(VlxTrack::PropSubtitle));
}
HResult VlxPivraListHandler::OnArtist(std::string_view id) {
    return m_trackOpen ? target(m_filler.Artist(id)) : HResult(hr::Ok);
}
HResult VlxPivraListHandler::OnLabel() {
    return target(m_filler.TrackText(VlxTrack::PropLabel));
}
HResult VlxPivraListHandler::OnGenre(std::string_view) {
    return target(m_filler.TrackText(VlxTrack::PropGenre));
}
HResult VlxPivraListHandler::OnSubGenre(std::string_view) {
    return target(m_filler.TrackText(VlxTrack::PropSubGenre));
}
HResult VlxPivraListHandler::OnAlbum() {
    return hr::Ok; // the album is not kept
}
HResult VlxPivraListHandler::OnProduct() {
    return target(m_filler.TrackText(VlxTrack::PropProduct));
}

HResult VlxPivraListHandler::image(Picture picture, Carried carried) {
    ListEntry* entry = openEntry();
    if (entry == nullptr) {
        return hr::Ok;
    }
    auto& slot = picture == Picture::Cover ? entry->cover : entry->thumbnail;
    if (!slot) {
        slot = std::make_unique<VlxArtImage>();
    }
    return target(carried == Carried::Data ? &slot->data : &slot->url);
}
HResult VlxPivraListHandler::OnCoverArtData() {
    return image(Picture::Cover, Carried::Data);
}
HResult VlxPivraListHandler::OnCoverArtLink() {
    return image(Picture::Cover, Carried::Link);
}
HResult VlxPivraListHandler::OnThumbArtData() {
    return image(Picture::Thumbnail, Carried::Data);
}
HResult VlxPivraListHandler::OnThumbArtLink() {
    return image(Picture::Thumbnail, Carried::Link);
}

HResult VlxPivraListHandler::OnAddOn(uint32_t addOnId, uint32_t typeId, std::string_view typeName,
                                     std::optional<std::string_view> providerName) {
    ListEntry* entry = openEntry();
    if (entry == nullptr) {
        return hr::Ok;
    }
    if (!entry->addOns) {
        entry->addOns = std::make_unique<VlxAddOnList>();
        m_filler.Attach(entry->track.get(), entry->addOns.get());
    }
    m_filler.StartAddOn(addOnId, typeId, typeName, providerName);
    return hr::Ok;
}
HResult VlxPivraListHandler::OnAddOnContent(std::string_view type) {
    return m_trackOpen ? target(m_filler.AddOnContent(type)) : HResult(hr::Ok);
}
HResult VlxPivraListHandler::OnAddOnCaption() {
    return m_trackOpen ? target(m_filler.AddOnCaption()) : HResult(hr::Ok);
}
HResult VlxPivraListHandler::OnAddOnIcon(std::string_view encoding,
                                         std::optional<std::string_view> type, uint32_t version) {
    if (m_trackOpen) {
        m_filler.StartIcon(encoding, type, version);
    }
    return hr::Ok;
}
HResult VlxPivraListHandler::OnIconPlain() {
    return m_trackOpen ? target(m_filler.IconPlain()) : HResult(hr::Ok);
}
HResult VlxPivraListHandler::OnIconFocus() {
    return m_trackOpen ? target(m_filler.IconFocus()) : HResult(hr::Ok);
}
HResult VlxPivraListHandler::OnShareSubject() {
    return target(m_filler.TrackText(VlxTrack::PropShareSubject));
}
HResult VlxPivraListHandler::OnShareMessage() {
    return target(m_filler.TrackText(VlxTrack::PropShareMessage));
}
