/*
 * Holds one track record and serves it in two ways: to storage as numbered, typed properties, and
 * to screens as display texts put together from those properties. GetPropertyType says which typed
 * getter and setter handles a number, and both sides work on the same m_data. The display texts
 * are built on first request inside const getters and kept there, so whatever changes a source
 * text must also reset the text derived from it. The artist list is kept as a vector and turned
 * into a single text only when it passes through the string property.
 */
#include "storage/VlxTrack.h"

#include "platform/Clock.h"

namespace {

using PropertyType = VlxStorageMgr::PropertyType;

using enum SharedRecordSpec::Presence;

// The declaration order of the record's properties, which stored volumes keep.
constexpr SharedRecordSpec::Declaration kDeclarations[] = {
    {VlxTrack::PropTagTime, Required},
    {VlxTrack::PropTrackId, Required},
    {VlxTrack::PropRequestId, Required},
    {VlxTrack::PropTitle, Required},
    {VlxTrack::PropArtists, Required},
    {VlxTrack::PropProduct, Optional},
    {VlxTrack::PropSubtitle, Optional},
    {VlxTrack::PropLabel, Optional},
    {VlxTrack::PropGenre, Optional},
    {VlxTrack::PropSubGenre, Optional},
    {VlxTrack::PropCoverArtImage, Optional},
    {VlxTrack::PropThumbnailImage, Optional},
    {VlxTrack::PropDetailsPending, Optional},
    {VlxTrack::PropShareSubject, Optional},
    {VlxTrack::PropShareMessage, Optional},
};

// Only a text of exactly seven units can match, so for other lengths the answer is just whether
// the text is absent: "Unknown" gives true, "Unknown " with a trailing blank gives false.
bool isAbsentOrUnknown(const OptText& text) {
    static constexpr char16_t kUnknown[] = u"UNKNOWN";
    if (!text || text->size() != 7) {
        return !text.has_value();
    }
    for (size_t i = 0; i < 7; ++i) {
        char16_t c = (*text)[i];
        if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - u'a' + u'A');
        }
        if (c != kUnknown[i]) {
            return false;
        }
    }
    return true;
}

// Decimal digits after optional blanks, as the stored form was written with;
// a leading "-" wraps as unsigned 32-bit numbers do. Anything else gives 0.
uint32_t parseArtistId(std::u16string_view digits) {
    size_t i = 0;
    while (i < digits.size() && (digits[i] == u' ' || digits[i] == u'\t')) {
        ++i;
    }
    bool negative = false;
    if (i < digits.size() && (digits[i] == u'-' || digits[i] == u'+')) {
        negative = digits[i] == u'-';
        ++i;
    }
    // Digits are taken up to the first other character and overflow wraps modulo 2^32: "12x" gives
    // 12, "4294967297" gives 1 and "-5" gives 4294967291.
    uint32_t value = 0;
    for (; i < digits.size() && digits[i] >= u'0' && digits[i] <= u'9'; ++i) {
        value = value * 10u + static_cast<uint32_t>(digits[i] - u'0');
    }
    return negative ? 0u - value : value;
}

} // namespace

SharedRecordSpec VlxTrack::s_spec{kDeclarations};

// Goes through Clear so that a new track starts with the current time as its tag time, not with
// the 0 from Data.
VlxTrack::VlxTrack() {
    Clear();
}

// dateText is not listed, so the copy starts with it zeroed, while the record id and the texts
// already cached come along inside m_data.
VlxTrack::VlxTrack(const VlxTrack& other)
    : IPersistentObject(other), m_token(other.m_token), m_data(other.m_data) {}

// Assigns m_data alone. m_token belongs to this object's own lifetime and dateText to its list
// row, so both stay as they were.
VlxTrack& VlxTrack::operator=(const VlxTrack& other) {
    if (this != &other) {
        m_data = other.m_data;
    }
    return *this;
}

VlxTrack::~VlxTrack() = default;

const VlxStorageMgr::RecordSpec& VlxTrack::GetRecordSpec() {
    return s_spec.get(*this);
}

// Must agree with the accessors below: a number reported as String needs a case in textField or,
// like PropArtists, its own branch in the string getter and setter.
VlxStorageMgr::PropertyType VlxTrack::GetPropertyType(uint32_t number) const {
    switch (number) {
    case PropTagTime:
        return PropertyType::FileTime;
    case PropTrackId:
    case PropRequestId:
    case PropCoverArtImage:
    case PropThumbnailImage:
    case PropDetailsPending:
        return PropertyType::ULong;
    case PropTitle:
    case PropArtists:
    case PropProduct:
    case PropSubtitle:
    case PropLabel:
    case PropGenre:
    case PropShareSubject:
    case PropShareMessage:
    case PropSubGenre:
        return PropertyType::String;
    default:
        return PropertyType::Unknown;
    }
}

// Replacing the whole Data also drops the cached texts and the record id, so nothing of the
// previous track can show through.
void VlxTrack::Clear() {
    m_data = Data{};
    m_data.tagTime = Clock::current().fileTimeNow();
}

OptText* VlxTrack::textField(uint32_t number) {
    return const_cast<OptText*>(static_cast<const VlxTrack*>(this)->textField(number));
}

const OptText* VlxTrack::textField(uint32_t number) const {
    switch (number) {
    case PropTitle:
        return &m_data.title;
    case PropProduct:
        return &m_data.product;
    case PropSubtitle:
        return &m_data.subtitle;
    case PropLabel:
        return &m_data.label;
    case PropGenre:
        return &m_data.genre;
    case PropSubGenre:
        return &m_data.subGenre;
    case PropShareSubject:
        return &m_data.shareSubject;
    case PropShareMessage:
        return &m_data.shareMessage;
    // PropArtists ends here as well, since the artists are a list with no single text to point at.
    // The string getter and setter therefore deal with it before asking for a field.
    default:
        return nullptr;
    }
}

void VlxTrack::GetFileTimeProperty(uint32_t number, uint64_t* value) const {
    if (value != nullptr && number == PropTagTime) {
        *value = m_data.tagTime;
    }
}

void VlxTrack::GetStringProperty(uint32_t number, OptText* value) const {
    if (value == nullptr) {
        return;
    }
    if (number == PropArtists) {
        *value = SerialiseArtists(m_data.artists);
    } else if (const OptText* field = textField(number)) {
        *value = *field;
    }
}

// Like the other getters, leaves *value untouched for a number it does not handle, so the caller's
// initial value survives.
void VlxTrack::GetULongProperty(uint32_t number, uint32_t* value) const {
    if (value == nullptr) {
        return;
    }
    switch (number) {
    case PropTrackId:
        *value = m_data.trackId;
        break;
    case PropRequestId:
        *value = m_data.requestId;
        break;
    case PropCoverArtImage:
        *value = m_data.coverArtImage;
        break;
    case PropThumbnailImage:
        *value = m_data.thumbnailImage;
        break;
    case PropDetailsPending:
        *value = m_data.detailsPending ? 1u : 0u;
        break;
    default:
        break;
    }
}

void VlxTrack::SetFileTimeProperty(uint32_t number, uint64_t value) {
    if (number == PropTagTime) {
        m_data.tagTime = value;
    }
}

void VlxTrack::SetStringProperty(uint32_t number, const OptText& value) {
    if (number == PropArtists) {
        // An absent value empties the list, just as SerialiseArtists gives an absent text for an
        // empty list.
        m_data.artists = value ? ParseArtists(*value) : std::vector<Artist>{};
        m_data.artistsText.reset();
        return;
    }
    OptText* field = textField(number);
    if (field == nullptr) {
        return;
    }
    *field = value;
    // A changed source text must not leave a stale display text behind.
    if (number == PropTitle || number == PropSubtitle) {
        m_data.displayTitle.reset();
    } else if (number == PropGenre || number == PropSubGenre) {
        m_data.displayGenre.reset();
    }
}

void VlxTrack::SetULongProperty(uint32_t number, uint32_t value) {
    switch (number) {
    case PropTrackId:
        m_data.trackId = value;
        break;
    case PropRequestId:
        m_data.requestId = value;
        break;
    case PropCoverArtImage:
        m_data.coverArtImage = value;
        break;
    case PropThumbnailImage:
        m_data.thumbnailImage = value;
        break;
    case PropDetailsPending:
        // Any nonzero value counts as pending and is read back as 1.
        m_data.detailsPending = value != 0;
        break;
    default:
        break;
    }
}

// The cache has two levels: an empty outer optional means not built yet, an empty inner one means
// there is no title. The returned reference points into the cache, so copy the text if it must
// outlive a change to the track.
const OptText& VlxTrack::GetDisplayTitle() const {
    if (!m_data.displayTitle) {
        OptText result;
        if (m_data.title) {
            Text t = *m_data.title;
            if (m_data.subtitle) {
                const Text& sub = *m_data.subtitle;
                // "Song" with "Live" gives "Song (Live)", while "Song" with "[Live]" gives "Song
                // [Live]" without a second pair of brackets.
                if (!sub.empty() && (sub[0] == u'(' || sub[0] == u'[')) {
                    t += u' ';
                    t += sub;
                } else {
                    t += u" (";
                    t += sub;
                    t += u')';
                }
            }
            t.shrink_to_fit();
            result = std::move(t);
        }
        m_data.displayTitle = std::move(result);
    }
    return *m_data.displayTitle;
}

const OptText& VlxTrack::GetArtistsText() const {
    if (!m_data.artistsText) {
        OptText result;
        for (const Artist& artist : m_data.artists) {
            // Tests whether a text exists, not whether it is empty, so a nameless first artist
            // still gets its separator: no name followed by "B" gives " / B".
            if (!result) {
                result = artist.name.value_or(Text{});
            } else {
                *result += u" / ";
                *result += artist.name.value_or(Text{});
            }
        }
        m_data.artistsText = std::move(result);
    }
    return *m_data.artistsText;
}

const OptText& VlxTrack::GetDisplayGenre() const {
    if (!m_data.displayGenre) {
        if (!isAbsentOrUnknown(m_data.subGenre)) {
            m_data.displayGenre = m_data.subGenre;
        } else if (!isAbsentOrUnknown(m_data.genre)) {
            m_data.displayGenre = m_data.genre;
        } else {
            // Stores a present but empty answer, which marks the work as done and keeps the
            // dereference below valid.
            m_data.displayGenre = OptText{};
        }
    }
    return *m_data.displayGenre;
}

// The reference holds only until the list next changes. Store the name before GetArtistsText is
// called again, because writing through the reference does not reset the cached text.
VlxTrack::Artist& VlxTrack::AddArtist(uint32_t artistId) {
    m_data.artistsText.reset();
    m_data.artists.push_back(Artist{std::nullopt, artistId});
    return m_data.artists.back();
}

OptText VlxTrack::SerialiseArtists(const std::vector<Artist>& artists) {
    OptText result;
    for (const Artist& artist : artists) {
        // The separator goes in front of every entry but the first, so "A" with id 1 and "B" with
        // id 2 give "A\t1\rB\t2" with nothing trailing.
        Text entry = result ? Text(u"\r") : Text();
        entry += artist.name.value_or(Text{});
        entry += u'\t';
        entry += text::fromAscii(std::to_string(artist.artistId));
        if (!result) {
            result = std::move(entry);
        } else {
            *result += entry;
        }
    }
    return result;
}

std::vector<VlxTrack::Artist> VlxTrack::ParseArtists(const Text& stored) {
    std::vector<Artist> artists;
    size_t start = 0;
    // The last entry has no "\r" after it, so its end is the text's size and start then moves to
    // size + 1, which ends the loop. An empty text makes one pass with an empty token and gives an
    // empty list.
    while (start <= stored.size()) {
        size_t end = stored.find(u'\r', start);
        if (end == Text::npos) {
            end = stored.size();
        }
        std::u16string_view token(stored.data() + start, end - start);
        // Empty tokens are skipped and an entry without a tab keeps id 0: "A\t1\r\rB" gives A with
        // 1 and B with 0.
        if (!token.empty()) {
            Artist artist;
            const size_t tab = token.find(u'\t');
            if (tab == std::u16string_view::npos) {
                artist.name = Text(token);
            } else {
                artist.name = Text(token.substr(0, tab));
                artist.artistId = parseArtistId(token.substr(tab + 1));
            }
            artists.push_back(std::move(artist));
        }
        start = end + 1;
    }
    return artists;
}
