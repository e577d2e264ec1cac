// The service's catalogue: the tracks it can recognise and everything its
// replies say about them (artists, album, genre, label, cover art, add-ons,
// share texts), the tag history behind the chart, adverts and the devices it
// has assigned identifiers to.
//
// This is the store interface; SvcSqliteCatalogue is the embedded back end,
// SvcPgCatalogue the one on a PostgreSQL server that several nodes share. All
// operations may be called from several threads at once. Identifiers are the
// service's own and never reused while the catalogue exists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/HResult.h"

struct SvcArtist {
    uint32_t id = 0;
    std::string name;
};

struct SvcTrackInfo {
    uint32_t id = 0;
    std::string title;
    std::string subtitle;
    std::vector<SvcArtist> artists;
    std::string album;
    uint32_t genreId = 0;
    std::string genre;
    uint32_t subGenreId = 0;
    std::string subGenre;
    std::string label;
    std::string product;
    std::string year;
    uint32_t artId = 0;
    std::string source; // the path the track was added from
    std::string contentHash;
    double durationSeconds = 0;
    std::string shareSubject;
    std::string shareMessage;
};

// What `addTrack` needs; ids are assigned by the catalogue.
struct SvcNewTrack {
    std::string title;
    std::string subtitle;
    std::vector<std::string> artists;
    std::string album;
    std::string genre;
    std::string subGenre;
    std::string label;
    std::string product;
    std::string year;
    std::string source;
    std::string contentHash; // of the file's bytes: re-adding an unchanged file is a no-op
    double durationSeconds = 0;
    std::string artBytes; // image file bytes (JPEG or PNG); must not be empty
    std::string artMime;
};

struct SvcAddOn {
    uint32_t id = 0;
    uint32_t typeId = 0;
    std::string typeName;
    std::string providerName;
    uint32_t iconVersion = 0;
    std::string contentType; // "application/x-url" or "application/vnd.vellix.smoid"
    std::string content;     // for links: a path of this service, or an absolute address
    std::string caption;
};

struct SvcImage {
    std::string mime;
    std::string bytes;
};

struct SvcAdvert {
    uint32_t id = 0;
    uint32_t screens = 0; // screen bits of the advert request (1 home ... 32 brain)
    SvcImage image;
    std::string location;
    std::string text;
};

// One page of a list and the list's full length.
struct SvcTrackPage {
    std::vector<uint32_t> trackIds;
    uint32_t total = 0;
    // Of the chart: the tags each track of the page had, index for index.
    std::vector<uint32_t> counts;
};

// What a command does with the catalogue: changes it, or only reads it (a
// catalogue on a read-only mount, or one the user may not write, can still
// be listed and queried).
enum class SvcAccess { ReadWrite, ReadOnly };

class SvcCatalogue {
public:
    virtual ~SvcCatalogue() = default;

    // Adds a track with its art and standard add-ons. When a track with the
    // same content hash exists (from any source), nothing changes and its id
    // is returned with hr::AlreadyExists; a different file under a source
    // already in the catalogue gives hr::InvalidData and that track's id.
    [[nodiscard]] virtual HResult addTrack(const SvcNewTrack& track, uint32_t& id) = 0;
    // Removes the track, its add-ons and its history; its art when unshared.
    [[nodiscard]] virtual HResult removeTrack(uint32_t id) = 0;
    // The id of the track added from `source` (any content), or 0.
    virtual uint32_t trackBySource(const std::string& source) = 0;
    // hr::NothingFound when there is no such track.
    [[nodiscard]] virtual HResult track(uint32_t id, SvcTrackInfo& out) = 0;
    [[nodiscard]] virtual HResult allTracks(std::vector<SvcTrackInfo>& out) = 0;
    [[nodiscard]] virtual HResult addOns(uint32_t trackId, std::vector<SvcAddOn>& out) = 0;
    [[nodiscard]] virtual HResult art(uint32_t artId, SvcImage& out) = 0;
    // The provider's icon, plain or focused; hr::NothingFound when unknown.
    [[nodiscard]] virtual HResult providerIcon(const std::string& provider, bool focused,
                                               SvcImage& out) = 0;
    virtual uint32_t trackCount() = 0;

    // The landmark index kept beside the catalogue is bound to it: the
    // catalogue's identity (made when the catalogue is created, never
    // changed) and the generation of index it expects (a rebuild of the
    // index takes the next one). An index of another catalogue, or of
    // another generation of this one, is never used with it. A back end
    // whose index lives with it in one database needs no binding and keeps
    // these defaults.
    [[nodiscard]] virtual HResult indexBinding(std::string& identity, uint64_t& generation) {
        identity.clear();
        generation = 0;
        return hr::NotImplemented;
    }
    [[nodiscard]] virtual HResult setIndexGeneration(uint64_t /*generation*/) {
        return hr::NotImplemented;
    }

    // Tag history and the lists built from it. Times are Unix seconds.
    //
    // A device counts at most once per track and UTC day: a further tag of
    // the same track by the same device that day is not recorded (and is
    // no error), so one device cannot push a track up the chart. History
    // older than kHistorySeconds before `when` is deleted as tags are
    // recorded: the chart looks back one week, and nothing else reads it.
    static constexpr int64_t kHistorySeconds = 8 * 86400;
    [[nodiscard]] virtual HResult recordTag(uint32_t trackId, const std::string& deviceId,
                                            int64_t when) = 0;
    // Most recognised tracks since `since`, most first.
    [[nodiscard]] virtual HResult chart(int64_t since, uint32_t from, uint32_t count,
                                        SvcTrackPage& out) = 0;
    // The weekly chart the service shows: chart() over the week before
    // `now`, whole (at most 100 tracks), with its counts. Counting a week
    // of history is costly, so it is counted again only once it is
    // `maxAgeSeconds` old. A catalogue that several nodes share counts it in
    // one place for all of them, where every node reads it, so that every
    // node answers the same chart at any moment.
    static constexpr int64_t kChartWindowSeconds = 7 * 86400;
    [[nodiscard]] virtual HResult weeklyChart(int64_t now, int64_t maxAgeSeconds,
                                              SvcTrackPage& out) = 0;
    // Tracks sharing artist, album or genre with `trackId`, best first.
    [[nodiscard]] virtual HResult similar(uint32_t trackId, uint32_t from, uint32_t count,
                                          SvcTrackPage& out) = 0;
    // Stores an explicit similar-tracks list for a track (replacing the
    // computed one); ranks follow the order given.
    [[nodiscard]] virtual HResult setSimilar(uint32_t trackId,
                                             const std::vector<uint32_t>& others) = 0;

    // Tracks whose title, artist or album contains `text` (ignoring ASCII
    // case), at most `limit`, in id order.
    [[nodiscard]] virtual HResult search(const std::string& text, uint32_t limit,
                                         std::vector<uint32_t>& out) = 0;

    // Adverts: the first advert shown on any of `screens` (0: any advert).
    [[nodiscard]] virtual HResult advertFor(uint32_t screens, SvcAdvert& out) = 0;
    [[nodiscard]] virtual HResult advert(uint32_t id, SvcAdvert& out) = 0;
    [[nodiscard]] virtual HResult addAdvert(const SvcAdvert& advert, uint32_t& id) = 0;

    // Devices: identifiers this service handed out.
    [[nodiscard]] virtual HResult addDevice(const std::string& guid, const std::string& model,
                                            int64_t when) = 0;
    virtual bool knowsDevice(const std::string& guid) = 0;
};
