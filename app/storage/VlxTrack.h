#pragma once
// One track, as tagged by the user or as listed by the service (the chart and
// similar tracks). Stored in "MyTags", "ChartTracks" and "TryTheseTracks".
//
// Texts are private because three display texts are derived from them and
// cached; they are set through SetStringProperty with the property numbers
// below and read with the accessors.

#include "storage/IPersistentObject.h"
#include "storage/SharedRecordSpec.h"

#include <array>
#include <vector>

class VlxTrack : public VlxStorageMgr::IPersistentObject {
public:
    // Property numbers of the record. Stored volumes depend on them.
    enum Property : uint32_t {
        PropTagTime = 1,
        PropTrackId = 2,
        PropRequestId = 3,
        PropTitle = 4,
        PropArtists = 5,
        PropProduct = 6,
        PropSubtitle = 7,
        PropLabel = 8,
        PropGenre = 9,
        PropCoverArtImage = 10,
        PropThumbnailImage = 11,
        PropDetailsPending = 12,
        PropShareSubject = 13,
        PropShareMessage = 14,
        PropSubGenre = 15,
    };

    struct Artist {
        OptText name;
        uint32_t artistId = 0;
    };

    VlxTrack();
    VlxTrack(const VlxTrack& other);
    VlxTrack& operator=(const VlxTrack& other);
    ~VlxTrack() override;

    const VlxStorageMgr::RecordSpec& GetRecordSpec() override;
    VlxStorageMgr::PropertyType GetPropertyType(uint32_t number) const override;
    void Clear() override;
    void GetFileTimeProperty(uint32_t number, uint64_t* value) const override;
    void GetStringProperty(uint32_t number, OptText* value) const override;
    void GetULongProperty(uint32_t number, uint32_t* value) const override;
    void SetFileTimeProperty(uint32_t number, uint64_t value) override;
    void SetStringProperty(uint32_t number, const OptText& value) override;
    void SetULongProperty(uint32_t number, uint32_t value) override;

    // Title, then the subtitle: joined with a space when it begins with "(" or
    // "[", else in round brackets. None without a title.
    const OptText& GetDisplayTitle() const;
    // Artist names joined with " / "; none for an empty list.
    const OptText& GetArtistsText() const;
    // The sub-genre unless absent or "UNKNOWN" (any case), else the genre on the
    // same terms, else none.
    const OptText& GetDisplayGenre() const;

    // Appends {none, artistId}; the caller stores the name into the entry.
    Artist& AddArtist(uint32_t artistId);
    const std::vector<Artist>& artistList() const { return m_data.artists; }

    uint64_t tagTime() const { return m_data.tagTime; }
    uint32_t trackId() const { return m_data.trackId; }
    uint32_t requestId() const { return m_data.requestId; }
    uint32_t coverArtImage() const { return m_data.coverArtImage; }
    uint32_t thumbnailImage() const { return m_data.thumbnailImage; }
    bool detailsPending() const { return m_data.detailsPending; }
    const OptText& title() const { return m_data.title; }
    const OptText& product() const { return m_data.product; }
    const OptText& subtitle() const { return m_data.subtitle; }
    const OptText& label() const { return m_data.label; }
    const OptText& genre() const { return m_data.genre; }
    const OptText& subGenre() const { return m_data.subGenre; }
    const OptText& shareSubject() const { return m_data.shareSubject; }
    const OptText& shareMessage() const { return m_data.shareMessage; }

    void SetTagTime(uint64_t fileTime) { m_data.tagTime = fileTime; }
    void SetTrackId(uint32_t id) { m_data.trackId = id; }
    void SetRequestId(uint32_t id) { m_data.requestId = id; }
    void SetCoverArtImage(uint32_t recordId) { m_data.coverArtImage = recordId; }
    void SetThumbnailImage(uint32_t recordId) { m_data.thumbnailImage = recordId; }
    void SetDetailsPending(bool pending) { m_data.detailsPending = pending; }

    // The record the track was read from (0 = not known); never stored.
    uint32_t recordId() const { return m_data.recordId; }
    void SetRecordId(uint32_t recordId) { m_data.recordId = recordId; }

    // The artist list in its stored form: "name\tid" entries joined by "\r".
    static OptText SerialiseArtists(const std::vector<Artist>& artists);
    static std::vector<Artist> ParseArtists(const Text& stored);

    // The tag date of a list row, filled by the list screen; neither stored
    // nor copied.
    std::array<char16_t, 18> dateText{};

    static uint32_t liveInstances() { return s_spec.liveInstances(); }

private:
    struct Data {
        uint64_t tagTime = 0;
        uint32_t trackId = 0;
        uint32_t requestId = 0;
        OptText title;
        std::vector<Artist> artists;
        OptText product;
        OptText subtitle;
        OptText label;
        OptText genre;
        OptText subGenre;
        uint32_t coverArtImage = 0;
        uint32_t thumbnailImage = 0;
        bool detailsPending = false;
        OptText shareSubject;
        OptText shareMessage;
        uint32_t recordId = 0;
        // Derived texts, built on first request.
        mutable std::optional<OptText> displayTitle;
        mutable std::optional<OptText> artistsText;
        mutable std::optional<OptText> displayGenre;
    };

    OptText* textField(uint32_t number);
    const OptText* textField(uint32_t number) const;

    static SharedRecordSpec s_spec;
    SharedRecordSpec::Token m_token{s_spec};
    Data m_data;
};
