#pragma once
// Collects every track of a list reply into the caller's entry list, one
// entry per track element, each with its own images and add-on list
// (created as the reply names them). New tracks have detailsPending set.
//
// The flow resets the handler before each page, sends the request, calls
// Close() after success and then stores what it needs from the entries:
// Reset releases every object of every entry. After a failed request the
// entries may be incomplete and must not be stored.

#include "protocol-handlers/VlxPivraTrackFiller.h"
#include "protocol/VwsPivraListReader.h"

#include <vector>

class VlxPivraListHandler : public VwsPivraListReader {
public:
    struct ListEntry {
        std::unique_ptr<VlxTrack> track;
        std::unique_ptr<VlxArtImage> cover;     // none until the reply names one
        std::unique_ptr<VlxArtImage> thumbnail; // likewise
        std::unique_ptr<VlxAddOnList> addOns;   // likewise
    };

    VlxPivraListHandler(VlxPivraIconSetStore* iconSets, std::vector<ListEntry>* entries);

    void Close();
    void Reset() override;

    HResult OnListStart(uint32_t count, uint32_t from, uint32_t size) override;
    HResult OnRequest(std::string_view requestId, std::optional<std::string_view> type) override;
    HResult OnTrack(std::string_view id) override;
    HResult OnTitle() override;
    HResult OnSubtitle() override;
    HResult OnArtist(std::string_view id) override;
    HResult OnLabel() override;
    HResult OnGenre(std::string_view id) override;
    HResult OnSubGenre(std::string_view id) override;
    HResult OnAlbum() override;
    HResult OnProduct() override;
    HResult OnCoverArtData() override;
    HResult OnCoverArtLink() override;
    HResult OnThumbArtData() override;
    HResult OnThumbArtLink() override;
    HResult OnAddOn(uint32_t addOnId, uint32_t typeId, std::string_view typeName,
                    std::optional<std::string_view> providerName) override;
    HResult OnAddOnContent(std::string_view type) override;
    HResult OnAddOnCaption() override;
    HResult OnAddOnIcon(std::string_view encoding, std::optional<std::string_view> type,
                        uint32_t version) override;
    HResult OnIconPlain() override;
    HResult OnIconFocus() override;
    HResult OnShareSubject() override;
    HResult OnShareMessage() override;
    HResult OnIncompleteElement(const char* element) override;

private:
    ListEntry* openEntry() { return m_trackOpen ? &m_entries->back() : nullptr; }
    HResult target(VwsPivraReader::TextTarget t);
    enum class Picture { Cover, Thumbnail };
    enum class Carried { Data, Link };
    HResult image(Picture picture, Carried carried);
    void closeTrack();

    VlxPivraTrackFiller m_filler;
    std::vector<ListEntry>* m_entries;
    bool m_trackOpen = false;
};
