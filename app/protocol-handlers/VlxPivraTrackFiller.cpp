/*
 * Turns the parse callbacks of a reply into writes to one track, its artists and its add-on list,
 * by handing out text targets bound to the fields. StartAddOn opens an add-on at the end of the
 * list, the content, caption and icon calls act on that one, and FinishAddOn closes it and sets
 * its icon set aside. Only Commit passes those sets to the store. Bare pointers are held
 * meanwhile, so the track and the add-ons must live until Commit or Reset.
 */
#include "protocol-handlers/VlxPivraTrackFiller.h"

#include <algorithm>

namespace {
OptText optionalText(std::optional<std::string_view> value) {
    return value ? OptText(text::fromUtf8(*value)) : OptText();
}

// Texts kept in My Tags are bounded, however long the service sends them:
// names and captions to what a screen can ever show, addresses to what a
// browser takes. A cut never splits a surrogate pair.
constexpr size_t MaxNameLength = 1024;
constexpr size_t MaxAddressLength = 4096;

// The first piece turns an absent field into an empty text before anything is appended, so a field
// that got a target but no piece stays absent.
void appendBounded(OptText& field, std::u16string_view piece, size_t limit) {
    if (!field) {
        field = Text();
    }
    if (field->size() >= limit) {
        return;
    }
    // With 1020 units held and a limit of 1024, at most 4 more units of the piece go in.
    field->append(piece.substr(0, text::boundedLength(piece, limit - field->size())));
}

// The target keeps the bare field address, so the object that owns the field must neither move nor
// die before the element's text has ended.
VwsPivraReader::TextTarget boundedTarget(OptText* field, size_t limit) {
    return VwsPivraReader::TextTarget(
        [field, limit](std::u16string_view piece) { appendBounded(*field, piece, limit); });
}
} // namespace

void VlxPivraTrackFiller::Attach(VlxTrack* track, VlxAddOnList* addOns) {
    if (m_addOnOpen) {
        FinishAddOn();
    }
    m_track = track;
    m_addOns = addOns;
}

VwsPivraReader::TextTarget VlxPivraTrackFiller::TrackText(uint32_t property) const {
    VlxTrack* track = m_track;
    if (track == nullptr) {
        return TextTarget();
    }
    // Each piece reads the property, appends to it and writes it back, so text that comes in
    // several pieces adds up. The captured pointer ties the target to this track even if Attach
    // names another one later.
    return TextTarget([track, property](std::u16string_view piece) {
        OptText value;
        track->GetStringProperty(property, &value);
        if (value && value->size() >= MaxNameLength) {
            return;
        }
        appendBounded(value, piece, MaxNameLength);
        track->SetStringProperty(property, value);
    });
}

VwsPivraReader::TextTarget VlxPivraTrackFiller::Artist(std::string_view id) const {
    if (m_track == nullptr) {
        return TextTarget();
    }
    uint32_t artistId = 0;
    // Only leading digits count: "12ab" gives 12, while "x7" and an empty id give 0. The artist
    // entry is added in each case.
    for (char c : id) {
        if (c < '0' || c > '9') {
            break;
        }
        artistId = artistId * 10 + static_cast<uint32_t>(c - '0');
    }
    // The entry stays where it is until the next AddArtist, which can only
    // come with a later element, after this element's text has arrived.
    return boundedTarget(&m_track->AddArtist(artistId).name, MaxNameLength);
}

VlxAddOn* VlxPivraTrackFiller::currentAddOn() const {
    // Null makes the callers drop the text or icon, so an element outside an open add-on fills
    // nothing.
    if (!m_addOnOpen || m_addOns == nullptr || m_addOns->empty()) {
        return nullptr;
    }
    return m_addOns->back().get();
}

void VlxPivraTrackFiller::StartAddOn(uint32_t addOnId, uint32_t typeId, std::string_view typeName,
                                     std::optional<std::string_view> providerName) {
    // Must come before the push_back below: a pending icon set belongs to the add-on at the back
    // of the list, and appending changes which one that is.
    if (m_addOnOpen) {
        FinishAddOn();
    }
    if (m_addOns == nullptr) {
        return;
    }
    auto addOn = std::make_unique<VlxAddOn>();
    addOn->addOnId = addOnId;
    addOn->typeId = typeId;
    addOn->typeName = text::fromUtf8(typeName);
    addOn->providerName = optionalText(providerName);
    m_addOns->push_back(std::move(addOn));
    m_addOnOpen = true;
}

VwsPivraReader::TextTarget VlxPivraTrackFiller::AddOnContent(std::string_view type) {
    VlxAddOn* addOn = currentAddOn();
    if (addOn == nullptr) {
        return TextTarget();
    }
    // The type must match exactly; text of another type gets an empty target and lands in no
    // field.
    if (type == "application/x-url") {
        return boundedTarget(&addOn->url, MaxAddressLength);
    }
    if (type == "application/vnd.vellix.smoid") {
        return boundedTarget(&addOn->smoid, MaxAddressLength);
    }
    return TextTarget();
}

VwsPivraReader::TextTarget VlxPivraTrackFiller::AddOnCaption() {
    VlxAddOn* addOn = currentAddOn();
    return addOn ? boundedTarget(&addOn->caption, MaxNameLength) : TextTarget();
}

void VlxPivraTrackFiller::StartIcon(std::string_view encoding, std::optional<std::string_view> type,
                                    uint32_t version) {
    VlxAddOn* addOn = currentAddOn();
    if (addOn == nullptr || m_iconSet) {
        // A second icon element of the same add-on is ignored, its plain and
        // focus texts included.
        m_iconElementKept = false;
        return;
    }
    m_iconElementKept = true;
    m_iconSet = std::make_unique<VlxIconSet>();
    m_iconSet->providerName = addOn->providerName;
    m_iconSet->encoding = text::fromUtf8(encoding);
    m_iconSet->type = optionalText(type);
    m_iconSet->version = version;
}

VwsPivraReader::TextTarget VlxPivraTrackFiller::IconPlain() {
    return m_iconSet && m_iconElementKept ? TextTarget(&m_iconSet->plainData) : TextTarget();
}

VwsPivraReader::TextTarget VlxPivraTrackFiller::IconFocus() {
    return m_iconSet && m_iconElementKept ? TextTarget(&m_iconSet->focusData) : TextTarget();
}

void VlxPivraTrackFiller::FinishAddOn() {
    VlxAddOn* addOn = currentAddOn();
    if (addOn != nullptr) {
        if (m_iconSet) {
            // Under the encoding "url" the collected texts are addresses. A moved-from optional
            // still counts as holding a value, so the data fields are reset to read as absent.
            if (m_iconSet->encoding == OptText(u"url")) {
                m_iconSet->plainUrl = std::move(m_iconSet->plainData);
                m_iconSet->focusUrl = std::move(m_iconSet->focusData);
                m_iconSet->plainData.reset();
                m_iconSet->focusData.reset();
            }
            m_iconSet->refCount = 1;
            // The list owns each add-on through its own unique_ptr, so this pointer survives later
            // growth of the list, but not a clearing of it.
            m_finished.push_back({addOn, std::move(m_iconSet)});
        }
        addOn->trackId = m_track ? m_track->trackId() : 0;
        if (!addOn->caption) {
            addOn->caption = Text();
        }
    }
    m_iconSet.reset();
    m_addOnOpen = false;
}

void VlxPivraTrackFiller::Commit() {
    if (m_addOnOpen) {
        FinishAddOn();
    }
    for (Finished& f : m_finished) {
        uint32_t recordId = 0;
        // A failure leaves the add-on without icons; it is still kept.
        if (m_iconSets != nullptr && m_iconSets->AddIconSet(*f.iconSet, &recordId).succeeded()) {
            f.addOn->iconSet = recordId;
        }
    }
    // Emptying the queue means a second Commit does not store the same sets again.
    m_finished.clear();
}

// Unlike Attach and Commit, this does not finish the open add-on, so its track id and caption stay
// as they were.
void VlxPivraTrackFiller::Reset() {
    m_iconSet.reset();
    m_finished.clear();
    m_addOnOpen = false;
}
