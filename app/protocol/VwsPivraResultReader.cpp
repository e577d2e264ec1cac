/*
 * Turns element starts into callbacks by looking first at the top of the path, which is the parent
 * element, and then at the name. The parent is compared by pointer, so a level is recognised only
 * if the constant itself was pushed; the name is compared by content. A claimed element is pushed
 * before its callback runs, and the callback's result becomes the result of OnElement. For an
 * unclaimed element the framework pushes "?", which matches no branch, so everything below it goes
 * unclaimed too.
 */
#include "protocol/VwsPivraResultReader.h"

const char* const VwsPivraResultReader::RequestResultsName = "requestResults1";
const char* const VwsPivraResultReader::RequestName = "request";
const char* const VwsPivraResultReader::TracksName = "tracks";
const char* const VwsPivraResultReader::TrackName = "track";
const char* const VwsPivraResultReader::TitleName = "ttitle";
const char* const VwsPivraResultReader::SubtitleName = "tsubtitle";
const char* const VwsPivraResultReader::ArtistsName = "tartists";
const char* const VwsPivraResultReader::ArtistName = "tartist";
const char* const VwsPivraResultReader::LabelName = "tlabel";
const char* const VwsPivraResultReader::GenreName = "tgenre";
const char* const VwsPivraResultReader::ParentGenreName = "tparentGenre";
const char* const VwsPivraResultReader::SubGenreName = "tsubGenre";
const char* const VwsPivraResultReader::AlbumName = "talbum";
const char* const VwsPivraResultReader::ProductName = "tproduct";
const char* const VwsPivraResultReader::CoverArtName = "tcoverart";
const char* const VwsPivraResultReader::ThumbArtName = "tthumbart";
const char* const VwsPivraResultReader::AddOnsName = "addOns";
const char* const VwsPivraResultReader::AddOnName = "addOn";
const char* const VwsPivraResultReader::ContentName = "content";
const char* const VwsPivraResultReader::CaptionName = "caption";
const char* const VwsPivraResultReader::IconName = "icon";
const char* const VwsPivraResultReader::PlainName = "plain";
const char* const VwsPivraResultReader::FocusName = "focus";
const char* const VwsPivraResultReader::ExtendedName = "extended";
const char* const VwsPivraResultReader::ShareIdName = "shareId";
const char* const VwsPivraResultReader::SubjectName = "subject";
const char* const VwsPivraResultReader::MessageName = "message";

// hr::Ok lets the parse go on; an override that returns a non-zero result stops it at the
// incomplete element.
HResult VwsPivraResultReader::OnIncompleteElement(const char*) {
    return hr::Ok;
}

HResult VwsPivraResultReader::OnElement(std::string_view name, const Attributes& attributes) {
    const char* const top = Top();
    // For elements that only open a level for their children and have no callback of their own.
    auto claim = [this](const char* constant) {
        Push(constant);
        return HResult(hr::Ok);
    };

    if (top == RootName) {
        return name == RequestResultsName ? claim(RequestResultsName) : HResult(hr::Handled);
    }
    if (top == RequestResultsName) {
        if (name == RequestName) {
            Push(RequestName);
            if (auto id = attributes.find("requestId")) {
                return OnRequest(*id, attributes.find("type"));
            }
            return hr::Ok;
        }
        return name == TracksName ? claim(TracksName) : HResult(hr::Handled);
    }
    // The smoid reply enters here as well: VwsPivraTrackSmoidReader pushes TracksName itself
    // before it calls this method, so both replies share the branches from here down.
    if (top == TracksName) {
        if (name == TrackName) {
            Push(TrackName);
            if (auto id = attributes.find("id")) {
                return OnTrack(*id);
            }
            return OnIncompleteElement(TrackName);
        }
        return hr::Handled;
    }
    if (top == TrackName) {
        struct TextElement {
            const char* constant;
            HResult (VwsPivraResultReader::*callback)();
        };
        static const TextElement texts[] = {{TitleName, &VwsPivraResultReader::OnTitle},
                                            {SubtitleName, &VwsPivraResultReader::OnSubtitle},
                                            {LabelName, &VwsPivraResultReader::OnLabel},
                                            {AlbumName, &VwsPivraResultReader::OnAlbum},
                                            {ProductName, &VwsPivraResultReader::OnProduct}};
        for (const TextElement& t : texts) {
            if (name == t.constant) {
                Push(t.constant);
                // A call through a member pointer still dispatches virtually, so the handler's
                // override runs although the table names this class.
                return (this->*t.callback)();
            }
        }
        if (name == GenreName) {
            // With an id the element is the genre itself: id="7" calls OnGenre("7") at once. Were
            // GenreName pushed in that case, a tparentGenre child would match the GenreName branch
            // and call OnGenre a second time. Without an id the element is only a container, and
            // OnGenre comes from that child.
            if (auto id = attributes.find("id")) {
                // The genre is this element's own text; its children are ignored.
                Push(UnknownName);
                return OnGenre(*id);
            }
            return claim(GenreName);
        }
        if (name == CoverArtName || name == ThumbArtName) {
            const bool cover = name == CoverArtName;
            Push(cover ? CoverArtName : ThumbArtName);
            if (auto encoding = attributes.find("encoding")) {
                // The match is exact and case-sensitive; every other value of the attribute is
                // reported as a link.
                const bool data = *encoding == "base64";
                if (cover) {
                    return data ? OnCoverArtData() : OnCoverArtLink();
                }
                return data ? OnThumbArtData() : OnThumbArtLink();
            }
            return hr::Ok;
        }
        for (const char* constant : {ArtistsName, AddOnsName, ExtendedName}) {
            if (name == constant) {
                return claim(constant);
            }
        }
        return hr::Handled;
    }
    if (top == ArtistsName) {
        if (name == ArtistName) {
            Push(ArtistName);
            if (auto id = attributes.find("id")) {
                return OnArtist(*id);
            }
            return hr::Ok;
        }
        return hr::Handled;
    }
    // Reached only for a tgenre without an id, since one with an id went onto the path as "?".
    if (top == GenreName) {
        if (name == ParentGenreName || name == SubGenreName) {
            const bool parent = name == ParentGenreName;
            Push(parent ? ParentGenreName : SubGenreName);
            if (auto id = attributes.find("id")) {
                return parent ? OnGenre(*id) : OnSubGenre(*id);
            }
            return hr::Ok;
        }
        return hr::Handled;
    }
    if (top == AddOnsName) {
        if (name == AddOnName) {
            Push(AddOnName);
            const auto provider = attributes.find("providerName");
            const auto addOnId = attributes.find("addOnId");
            const auto typeId = attributes.find("typeId");
            const auto typeName = attributes.find("typeName");
            // Only the presence of the three attributes is tested, not their content: addOnId="x"
            // still reaches OnAddOn, as 0. The texts are passed as views, so a handler that keeps
            // one after the call must copy it.
            if (addOnId && typeId && typeName) {
                return OnAddOn(ParseDecimal(*addOnId), ParseDecimal(*typeId), *typeName, provider);
            }
            return OnIncompleteElement(AddOnName);
        }
        return hr::Handled;
    }
    if (top == AddOnName) {
        if (name == ContentName) {
            Push(ContentName);
            if (auto type = attributes.find("type")) {
                return OnAddOnContent(*type);
            }
            return hr::Ok;
        }
        if (name == CaptionName) {
            Push(CaptionName);
            return OnAddOnCaption();
        }
        if (name == IconName) {
            Push(IconName);
            const auto type = attributes.find("type");
            const auto version = attributes.find("version");
            if (auto encoding = attributes.find("encoding")) {
                // A missing version is passed as 0, which a handler cannot tell from version="0";
                // a missing type stays recognisable as an empty optional.
                return OnAddOnIcon(*encoding, type, version ? ParseDecimal(*version) : 0);
            }
            return hr::Ok;
        }
        return hr::Handled;
    }
    // The deepest level read: vellixResponse, requestResults1, tracks, track, addOns, addOn, icon
    // and plain fill all eight named levels of the path. One more level in between would make
    // Top() give "?" for plain and focus.
    if (top == IconName) {
        if (name == PlainName) {
            Push(PlainName);
            return OnIconPlain();
        }
        if (name == FocusName) {
            Push(FocusName);
            return OnIconFocus();
        }
        return hr::Handled;
    }
    if (top == ExtendedName) {
        return name == ShareIdName ? claim(ShareIdName) : HResult(hr::Handled);
    }
    if (top == ShareIdName) {
        if (name == SubjectName) {
            Push(SubjectName);
            return OnShareSubject();
        }
        if (name == MessageName) {
            Push(MessageName);
            return OnShareMessage();
        }
    }
    // Also the answer below elements that have no branch as a parent, such as request, ttitle or
    // caption: their child elements are not claimed.
    return hr::Handled;
}
