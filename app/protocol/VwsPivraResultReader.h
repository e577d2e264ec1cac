#pragma once
// Reads the track subtree of the service's replies and the results reply.
//
// The reader stores nothing: for every element that matters it calls a
// callback, which a handler implements. For elements whose value is their
// text the callback comes at the element's start and answers by pointing the
// text target at the field that is to receive the text. A callback's non-zero
// result stops the parse. A missing required attribute suppresses the
// callback, but the element is still claimed so its children are read.
//
//   vellixResponse / requestResults1 / request [requestId; type]
//                                    / tracks / track ...
//   track [id] / ttitle, tsubtitle, tlabel, talbum, tproduct: text
//              / tartists / tartist [id]: text
//              / tgenre [id]: text, or tgenre / tparentGenre [id], tsubGenre [id]
//              / tcoverart, tthumbart [encoding]: Base64 data or a link
//              / addOns / addOn [addOnId, typeId, typeName; providerName]
//                       / content [type], caption, icon [encoding; type; version]
//                                                  / plain, focus
//              / extended / shareId / subject, message

#include "protocol/VwsPivraReader.h"

class VwsPivraResultReader : public virtual VwsPivraReader {
public:
    static const char* const RequestResultsName;
    static const char* const RequestName;
    static const char* const TracksName;
    static const char* const TrackName;
    static const char* const TitleName;
    static const char* const SubtitleName;
    static const char* const ArtistsName;
    static const char* const ArtistName;
    static const char* const LabelName;
    static const char* const GenreName;
    static const char* const ParentGenreName;
    static const char* const SubGenreName;
    static const char* const AlbumName;
    static const char* const ProductName;
    static const char* const CoverArtName;
    static const char* const ThumbArtName;
    static const char* const AddOnsName;
    static const char* const AddOnName;
    static const char* const ContentName;
    static const char* const CaptionName;
    static const char* const IconName;
    static const char* const PlainName;
    static const char* const FocusName;
    static const char* const ExtendedName;
    static const char* const ShareIdName;
    static const char* const SubjectName;
    static const char* const MessageName;

    virtual HResult OnRequest(std::string_view requestId, std::optional<std::string_view> type) = 0;
    virtual HResult OnTrack(std::string_view id) = 0;
    virtual HResult OnTitle() = 0;
    virtual HResult OnSubtitle() = 0;
    virtual HResult OnArtist(std::string_view id) = 0;
    virtual HResult OnLabel() = 0;
    virtual HResult OnGenre(std::string_view id) = 0;
    virtual HResult OnSubGenre(std::string_view id) = 0;
    virtual HResult OnAlbum() = 0;
    virtual HResult OnProduct() = 0;
    virtual HResult OnCoverArtData() = 0;
    virtual HResult OnCoverArtLink() = 0;
    virtual HResult OnThumbArtData() = 0;
    virtual HResult OnThumbArtLink() = 0;
    virtual HResult OnAddOn(uint32_t addOnId, uint32_t typeId, std::string_view typeName,
                            std::optional<std::string_view> providerName) = 0;
    virtual HResult OnAddOnContent(std::string_view type) = 0;
    virtual HResult OnAddOnCaption() = 0;
    virtual HResult OnAddOnIcon(std::string_view encoding, std::optional<std::string_view> type,
                                uint32_t version) = 0;
    virtual HResult OnIconPlain() = 0;
    virtual HResult OnIconFocus() = 0;
    virtual HResult OnShareSubject() = 0;
    virtual HResult OnShareMessage() = 0;

    // A track or addOn element that lacks a required attribute: its children
    // still come, and a handler that keeps an element open must not let them
    // land in the previous track or add-on. Does nothing unless overridden.
    virtual HResult OnIncompleteElement(const char* element);

protected:
    HResult OnElement(std::string_view localName, const Attributes& attributes) override;
};
