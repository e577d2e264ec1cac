// Figures of the data layer on a real volume in a temporary folder:
//   - 10,000 tags, each added with AddMyTag (which flushes);
//   - My Tags opened newest first and a window of 30 rows read, at the top,
//     in the middle and at the end of the list;
//   - DeleteMyTag of tags that have images, add-ons and shared icon sets.
// Prints milliseconds per operation (median, 99th percentile, worst).

#include "storage/VlxAppData.h"
#include "storage/VlxStorageMgrImpl.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes the samples by value because it sorts them. The list must not be empty: the code indexes
// it and divides by its size. A target of 0 prints no verdict; otherwise the median, not the worst
// sample, decides between met and MISSED.
void report(const char* what, std::vector<double> samples, double target) {
    std::sort(samples.begin(), samples.end());
    const double median = samples[samples.size() / 2];
    // With 200 samples this is index 198, the second largest; with 20 it is index 19, so p99
    // equals the maximum.
    const double p99 = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    double total = 0;
    for (double s : samples) {
        total += s;
    }
    std::printf("%-44s n=%-6zu mean %7.3f  median %7.3f  p99 %7.3f  max %7.3f ms", what,
                samples.size(), total / samples.size(), median, p99, samples.back());
    if (target > 0) {
        std::printf("  (target < %.0f ms: %s)", target, median < target ? "met" : "MISSED");
    }
    std::printf("\n");
}

// Derives ids and time from n, so different numbers give different tracks while the texts stay the
// same length. Neighbouring tracks share an artist id: track 5 has artists 5 and 6, track 6 has 6
// and 7.
VlxTrack makeTrack(uint32_t n) {
    VlxTrack track;
    track.SetTrackId(n);
    track.SetRequestId(n * 7);
    // File times count units of 100 ns, so 600,000,000 of them put successive tags one minute
    // apart. A descending sort by tag time therefore starts with the highest n.
    track.SetTagTime(0x01DA000000000000ull + static_cast<uint64_t>(n) * 600'000'000ull);
    track.SetStringProperty(VlxTrack::PropTitle, Text(u"A Song With A Title Of Usual Length"));
    track.SetStringProperty(VlxTrack::PropProduct, Text(u"The Album"));
    track.SetStringProperty(VlxTrack::PropLabel, Text(u"Label"));
    track.SetStringProperty(VlxTrack::PropGenre, Text(u"Pop"));
    track.AddArtist(n).name = u"First Artist";
    track.AddArtist(n + 1).name = u"Second Artist";
    return track;
}

// A 1 x 1 PNG, as a reply's Base64 text.
const char16_t* const kPng = u"iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAE"
                             u"hQGAhKmMIQAAAABJRU5ErkJggg==";

} // namespace

int main(int argc, char** argv) {
    // Text that is not a number becomes 0 and is raised to 100. That minimum keeps the windows
    // below inside the list: with 100 tags they start at rows 0, 50 and 70.
    const int tags = argc > 1 ? std::max(100, std::atoi(argv[1])) : 10'000;
    const TempFolder folder("bench");
    if (folder.path().empty()) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string pattern = folder.string();
    // Must be set before the storage manager is built, which is given no path of its own. Being
    // declared after the folder, it is undone before the folder object is destroyed.
    const ScopedEnv dataHome("XDG_DATA_HOME", pattern);
    // A failure in the preparation or while adding tags ends the program at once. Later failures
    // in the measured rounds only set this to 1, so the remaining figures are still printed.
    int status = 0;
    {
        // The block closes the data layer and then the storage, in reverse order of declaration,
        // before the temporary folder goes away.
        VlxStorageMgrImpl storage;
        VlxAppData data(storage);
        if (!storage.isMounted() || data.Initialise().failed()) {
            std::fprintf(stderr, "cannot set up the volume in %s\n", pattern.c_str());
            return 1;
        }
        std::printf("volume %s, %d tags\n", storage.volumeFile().c_str(), tags);

        std::vector<double> adds;
        adds.reserve(tags);
        for (int n = 1; n <= tags; ++n) {
            // The track is built before the clock starts, so a sample covers AddMyTag alone.
            VlxTrack track = makeTrack(static_cast<uint32_t>(n));
            uint32_t id = 0;
            const auto start = Clock::now();
            const HResult h = data.AddMyTag(track, &id);
            adds.push_back(msSince(start));
            if (h.failed()) {
                std::fprintf(stderr, "AddMyTag failed: 0x%08x\n", h.code());
                return 1;
            }
        }
        report("AddMyTag + flush", adds, 2);
        // The write-ahead log is added in because recent commits can still be there and not yet in
        // the main file. Megabytes here are units of 1,000,000 bytes.
        std::printf("file size after %d tags: %.1f MB\n", tags,
                    static_cast<double>(std::filesystem::file_size(storage.volumeFile()) +
                                        std::filesystem::file_size(storage.volumeFile() + "-wal")) /
                        1e6);

        // Start-up: mounting the volume (with its structure check) and
        // bringing the databases up to date, beside the running instance.
        std::vector<double> mounts;
        for (int round = 0; round < 20; ++round) {
            const auto start = Clock::now();
            VlxStorageMgrImpl again;
            VlxAppData startup(again);
            const HResult h = startup.Initialise();
            // The sample is taken before the checks and before both objects are destroyed, so
            // closing the second mount is not counted. The tag count below confirms that this
            // mount sees every tag added through the first.
            mounts.push_back(msSince(start));
            if (!again.isMounted() || h.failed() ||
                startup.myTagCount() != static_cast<uint32_t>(tags)) {
                std::fprintf(stderr, "start-up on the volume failed: 0x%08x\n", h.code());
                status = 1;
            }
        }
        report("mount + Initialise", mounts, 0);

        // Windows of 30 rows, newest first, with the store kept open as the
        // list screen keeps it.
        const int32_t tops[] = {0, tags / 2, tags - 30};
        const char* names[] = {"window of 30 rows at the top", "window of 30 rows in the middle",
                               "window of 30 rows at the end"};
        // All three positions are read through this one open list, so the samples cover seeking
        // and reading but not opening or sorting. The pointer is not used after CloseMyTags.
        VlxAppData::RecordStore* list =
            data.OpenMyTags(VlxTrack::PropTagTime, VlxStorageMgr::SortDirection::Descending);
        for (int w = 0; w < 3; ++w) {
            std::vector<double> windows;
            for (int round = 0; round < 200; ++round) {
                const auto start = Clock::now();
                uint32_t id = 0;
                HResult h =
                    list->Seek(VlxStorageMgr::SeekOrigin::Beginning,
                               VlxStorageMgr::SeekDirection::Forward, tops[w], &id, nullptr);
                VlxTrack track;
                // A failed Seek skips the reads and a failed read ends them. Either way h keeps
                // the failure for the check after the sample is stored.
                for (int row = 0; row < 30 && h.succeeded(); ++row) {
                    // ReadRecord gets the id by address, so it is cleared to keep the previous
                    // row's id from being passed in.
                    id = 0;
                    h = list->ReadRecord(&id, &track);
                }
                windows.push_back(msSince(start));
                if (h.failed()) {
                    std::fprintf(stderr, "window read failed: 0x%08x\n", h.code());
                    status = 1;
                }
            }
            report(names[w], windows, 5);
        }
        // The list is closed here so that the first round below also starts without an open one.
        data.CloseMyTags();
        std::vector<double> opened;
        for (int round = 0; round < 200; ++round) {
            const auto start = Clock::now();
            VlxAppData::RecordStore* store =
                data.OpenMyTags(VlxTrack::PropTagTime, VlxStorageMgr::SortDirection::Descending);
            VlxTrack track;
            // No Seek comes first: the rows are read from where a newly opened list stands.
            for (int row = 0; row < 30 && store != nullptr; ++row) {
                uint32_t id = 0;
                if (store->ReadRecord(&id, &track).failed()) {
                    status = 1;
                }
            }
            // Closing comes before the sample is taken, so each figure covers the whole cycle of
            // opening, reading 30 rows and closing.
            data.CloseMyTags();
            opened.push_back(msSince(start));
        }
        report("open My Tags sorted + first 30 rows", opened, 5);

        // Tags with a cover, a thumbnail, three add-ons and shared icon sets.
        const int deletions = 100;
        std::vector<uint32_t> rich;
        for (int i = 0; i < deletions; ++i) {
            // These ids start at 1,000,000, well clear of the 1 to 10,000 used by the default
            // run's plain tags.
            const auto trackId = static_cast<uint32_t>(1'000'000 + i);
            VlxTrack track = makeTrack(trackId);
            VlxArtImage cover;
            cover.data = kPng;
            VlxArtImage thumbnail;
            thumbnail.data = kPng;
            uint32_t coverId = 0;
            uint32_t thumbnailId = 0;
            std::vector<VlxAddOn> addOns(3);
            // The first failure makes ok false, and the steps after it are skipped until the
            // single check at the end of the pass.
            bool ok = data.AddArtImage(cover, &coverId).succeeded() &&
                      data.AddArtImage(thumbnail, &thumbnailId).succeeded();
            for (size_t a = 0; a < addOns.size() && ok; ++a) {
                VlxIconSet icons;
                icons.refCount = 1;
                // Only three provider names occur, so the 100 tags bring the same three icon sets
                // again and again, 300 calls in all, each with a count of 1.
                icons.providerName = a == 0 ? u"Shop" : (a == 1 ? u"Lyrics" : u"Ringtones");
                icons.version = 1;
                icons.plainData = kPng;
                icons.focusData = kPng;
                uint32_t iconSetId = 0;
                // The icon set has to be added first, because the add-on record stores the id this
                // call returns.
                ok = data.AddIconSet(icons, &iconSetId).succeeded();
                addOns[a].addOnId = static_cast<uint32_t>(a + 1);
                addOns[a].providerName = icons.providerName;
                addOns[a].typeName = u"buy";
                addOns[a].caption = u"Buy";
                addOns[a].iconSet = iconSetId;
            }
            track.SetCoverArtImage(coverId);
            track.SetThumbnailImage(thumbnailId);
            uint32_t id = 0;
            // Add-ons are stored under the track id, while AddMyTag hands back a separate tag id.
            // That second id is the one kept in the list for DeleteMyTag.
            ok = ok && data.ReplaceAddOns(trackId, addOns).succeeded() &&
                 data.AddMyTag(track, &id).succeeded();
            if (!ok) {
                std::fprintf(stderr, "setting up a tag with add-ons failed\n");
                return 1;
            }
            rich.push_back(id);
        }
        std::vector<double> deletes;
        // Deletion runs in a separate pass once all the tags exist, so the first deletes already
        // face a full set of rich tags.
        for (uint32_t id : rich) {
            const auto start = Clock::now();
            const HResult h = data.DeleteMyTag(id);
            deletes.push_back(msSince(start));
            if (h.failed()) {
                std::fprintf(stderr, "DeleteMyTag failed: 0x%08x\n", h.code());
                status = 1;
            }
        }
        report("DeleteMyTag with images, add-ons, icon sets", deletes, 0);
    }
    return status;
}
