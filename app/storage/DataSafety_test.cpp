// The volume under the conditions users meet: the program killed at any
// moment, and the list screen reading while a worker stores a tag's data.

#include "storage/VlxAppData.h"

#include "sqlite/SqliteConnection.h"
#include "storage/testing/StorageTestSupport.h"
#include "storage/VlxStorageMgrImpl.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using PropertyType = VlxStorageMgr::PropertyType;
using SortDirection = VlxStorageMgr::SortDirection;

// A PNG read back whole: its signature first and its closing chunk last.
bool wholePng(const std::vector<uint8_t>& bytes) {
    static const uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    static const uint8_t kEnd[] = {'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    // More than the 16 bytes of both marks together, so the two comparisons never overlap or reach
    // outside the data.
    return bytes.size() > sizeof kSignature + sizeof kEnd &&
           std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin()) &&
           std::equal(std::begin(kEnd), std::end(kEnd), bytes.end() - sizeof kEnd);
}

// Returns SQLite's own verdict, "ok" for a sound file, or a short reason why it could not be
// asked. Callers compare with "ok", so every other outcome fails the test with a readable text.
std::string integrity(const std::string& file) {
    int rc = 0;
    auto connection = SqliteConnection::open(file, {}, &rc);
    if (!connection) {
        return "cannot open";
    }
    SqliteStatement* st = connection->prepare("PRAGMA integrity_check", &rc);
    if (st == nullptr) {
        return "cannot check";
    }
    SqliteQuery q(st);
    // Only the first row is taken: a sound database answers with the single row "ok", a damaged
    // one with its first problem.
    return q->step() == SQLITE_ROW ? q->text(0) : "no answer";
}

// Runs body in a child process that reports progress through a pipe: each
// uint32_t it writes is one change it finished. The parent reads `reports`
// of them (or gives up after ten seconds), then kills the child. The child
// may have finished more changes than the parent had read by then, so the
// reports still in the pipe after the kill are collected too: every change
// returned was finished.
std::vector<uint32_t> runAndKill(const std::function<void(int fd)>& body, size_t reports) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    if (child == 0) {
        // Each side closes the pipe end it does not use. The parent's copy of the write end
        // matters most: while it is open, reading would wait for ever after the child's death
        // instead of seeing the end.
        close(fds[0]);
        body(fds[1]);
        // _exit skips the exit handlers and buffered output inherited from the parent, which would
        // otherwise run twice.
        _exit(0);
    }
    close(fds[1]);
    std::vector<uint32_t> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.size() < reports && std::chrono::steady_clock::now() < deadline) {
        uint32_t value = 0;
        if (read(fds[0], &value, sizeof value) != static_cast<ssize_t>(sizeof value)) {
            break;
        }
        seen.push_back(value);
    }
    kill(child, SIGKILL);
    int status = 0;
    // Once the child is gone nobody writes any more, so the loop below ends when the pipe is
    // empty.
    waitpid(child, &status, 0);
    if (seen.size() >= reports) {
        for (uint32_t value = 0;
             read(fds[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value);) {
            seen.push_back(value);
        }
    }
    close(fds[0]);
    // A child that left through _exit, because a change or a write failed, is not signalled and
    // fails here.
    EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended before it was killed";
    return seen;
}

class DataSafety : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so tests do not share this object.
    TempDataHome home;
};

TEST_F(DataSafety, AFlushedTagSurvivesAKillAndAKilledChangeLeavesNoTrace) {
    {
        // The volume is set up and closed again before the fork. An SQLite connection must not be
        // carried across a fork, so parent and child each open their own.
        VlxStorageMgrImpl storage;
        VlxAppData data(storage);
        ASSERT_EQ(data.Initialise(), hr::Ok);
    }
    const std::vector<uint32_t> reported = runAndKill(
        [](int fd) {
            VlxStorageMgrImpl storage;
            VlxAppData data(storage);
            // The number serves as track id, title and report alike, so the parent can check each
            // record by itself and match it with the reports.
            for (uint32_t n = 1;; ++n) {
                VlxTrack track;
                track.SetTrackId(n);
                track.SetStringProperty(VlxTrack::PropTitle,
                                        Text(u"Tag ") + text::fromAscii(std::to_string(n)));
                uint32_t id = 0;
                if (data.AddMyTag(track, &id).failed()) {
                    _exit(2);
                }
                // Told only after AddMyTag returned: this tag must survive.
                if (write(fd, &n, sizeof n) != static_cast<ssize_t>(sizeof n)) {
                    _exit(3);
                }
            }
        },
        40);
    ASSERT_GE(reported.size(), 40u);
    EXPECT_EQ(integrity(home.volumeFile()), "ok");

    VlxStorageMgrImpl storage;
    VlxAppData data(storage);
    ASSERT_EQ(data.Initialise(), hr::Ok);
    VlxAppData::RecordStore* tags =
        data.OpenMyTags(VlxTrack::PropTagTime, SortDirection::Ascending);
    ASSERT_NE(tags, nullptr);
    std::set<uint32_t> stored;
    VlxTrack track;
    // The id is set back to 0 before each read because the read fills it in; 0 asks for the record
    // at the current position, not for a certain one. The first result other than Ok ends the
    // list.
    for (uint32_t id = 0; tags->ReadRecord(&id, &track) == hr::Ok; id = 0) {
        // Every record is whole: its title matches its track.
        EXPECT_EQ(track.title(),
                  OptText(Text(u"Tag ") + text::fromAscii(std::to_string(track.trackId()))));
        stored.insert(track.trackId());
    }
    for (uint32_t n : reported) {
        EXPECT_EQ(stored.count(n), 1u) << "tag " << n << " was lost";
    }
    // At most the one change in progress at the kill came in besides.
    EXPECT_LE(stored.size(), reported.size() + 1);
    // The count the data object gives must also agree with the records actually read.
    EXPECT_EQ(data.myTagCount(), stored.size());
}

TEST_F(DataSafety, AStreamKilledWhileBeingWrittenIsAllOldOrAllNew) {
    // Each write fills all 2 MiB with one byte value, so a mixture of two writes shows as two
    // different values.
    constexpr uint32_t kSize = 2 * 1024 * 1024;
    uint32_t iconSetId = 0;
    {
        VlxStorageMgrImpl storage;
        VlxAppData data(storage);
        ASSERT_EQ(data.Initialise(), hr::Ok);
        VlxIconSet icons;
        icons.refCount = 1;
        icons.providerName = u"Shop";
        ASSERT_EQ(data.AddIconSet(icons, &iconSetId), hr::Ok);
        // Generation 0, the old content if the first child is killed before any write of its own
        // has finished.
        const std::vector<uint8_t> first(kSize, 0);
        ASSERT_EQ(data.WriteIconSetImages(iconSetId, first.data(), kSize, nullptr, 0), hr::Ok);
    }
    std::mt19937 random(11);
    for (int round = 0; round < 3; ++round) {
        // Between 20 and 169 ms. The fixed seed above makes the delays the same in each run.
        const auto delay = std::chrono::milliseconds(20 + random() % 150);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            VlxStorageMgrImpl storage;
            VlxAppData data(storage);
            // Sent once the child has opened the volume, so the delay is spent on writing and not
            // on starting up.
            const char ready = 'r';
            (void)!write(fds[1], &ready, 1);
            // The value wraps from 255 to 0, which does no harm: neighbouring generations still
            // differ.
            for (uint8_t generation = 1;; ++generation) {
                const std::vector<uint8_t> bytes(kSize, generation);
                if (data.WriteIconSetImages(iconSetId, bytes.data(), kSize, nullptr, 0).failed()) {
                    _exit(2);
                }
            }
        }
        close(fds[1]);
        char ready = 0;
        // Waits for the child's byte. If the child dies first, the read returns 0 and the test
        // stops instead of hanging.
        ASSERT_EQ(read(fds[0], &ready, 1), 1);
        std::this_thread::sleep_for(delay);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status));

        EXPECT_EQ(integrity(home.volumeFile()), "ok");
        VlxStorageMgrImpl storage;
        // Declared after storage and so released before it. Both end with the round, and the next
        // fork starts without an open connection.
        std::unique_ptr<VlxStorageMgr::RecordStore> store;
        ASSERT_EQ(storage.OpenStore(VlxAppData::IconSets, 0, PropertyType::Unknown, &store,
                                    VlxStorageMgr::ReadMode::Plain, SortDirection::Ascending),
                  hr::Ok);
        ASSERT_EQ(store->SeekToRecord(iconSetId, nullptr), hr::Ok);
        ASSERT_EQ(store->OpenStream(VlxIconSet::PropPlainImage, VlxStorageMgr::StreamMode::Read),
                  hr::Ok);
        std::vector<uint8_t> back(kSize + 1);
        uint32_t total = 0;
        for (uint32_t n = 1; n != 0 && total <= kSize; total += n) {
            ASSERT_EQ(store->ReadStream(back.data() + total, 65536, &n), hr::Ok);
        }
        // The length is checked before the content: a stream cut short could still be uniform.
        ASSERT_EQ(total, kSize);
        // Which generation survived does not matter, only that the whole stream belongs to it.
        const uint8_t generation = back[0];
        // Steps of 4093 put at least one sample into each aligned block of 4096 bytes, 513 samples
        // in all.
        for (uint32_t i = 0; i < kSize; i += 4093) {
            ASSERT_EQ(back[i], generation) << "a torn stream at byte " << i;
        }
        // The last sample lies at 512 * 4093 = 2,095,616, so the final byte is checked separately.
        EXPECT_EQ(back[kSize - 1], generation);
    }
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(DataSafety, ADamagedVolumeIsSetAsideWholeAndTheProgramRunsOn) {
    // A volume with a hundred tags and images, closed cleanly.
    {
        VlxStorageMgrImpl storage;
        VlxAppData data(storage);
        ASSERT_EQ(data.Initialise(), hr::Ok);
        // Each tag brings an image with 8000 characters of data, which makes the file large enough
        // for the page damaged below to lie inside it.
        for (uint32_t n = 1; n <= 100; ++n) {
            VlxArtImage image;
            image.data = Text(8000, u'A');
            uint32_t imageId = 0;
            ASSERT_EQ(data.AddArtImage(image, &imageId), hr::Ok);
            VlxTrack track;
            track.SetTrackId(n);
            track.SetThumbnailImage(imageId);
            track.SetStringProperty(VlxTrack::PropTitle, Text(u"A title"));
            uint32_t id = 0;
            ASSERT_EQ(data.AddMyTag(track, &id), hr::Ok);
        }
    }
    const std::string file = home.volumeFile();
    // With no write-ahead log left over, the main file alone holds the whole volume, and copying
    // its bytes is enough to rebuild it for each case.
    ASSERT_FALSE(std::filesystem::exists(file + "-wal"));
    const std::string good = readFile(file);
    ASSERT_GT(good.size(), 100'000u);

    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string pageDamaged = good;
    // Overwrites bytes 81,920 to 86,015, a block well behind the header, so the file still begins
    // like a database.
    std::fill(pageDamaged.begin() + 20 * 4096, pageDamaged.begin() + 21 * 4096, '\xAB');
    std::string headerDamaged = good;
    // An SQLite file starts with a header of 100 bytes; the pages behind it stay as they were.
    std::fill(headerDamaged.begin(), headerDamaged.begin() + 100, '\0');
    const Case cases[] = {
        {"truncated", good.substr(0, good.size() / 2)},
        {"a page overwritten", pageDamaged},
        {"header zeroed", headerDamaged},
        {"not a database", std::string(10000, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole directory goes, so a file set aside or a log left by the case before cannot
        // influence this one.
        std::filesystem::remove_all(home.root() + "/Vellix");
        std::filesystem::create_directories(home.root() + "/Vellix");
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before the volume is opened.
        std::ofstream(file, std::ios::binary) << c.bytes;

        VlxStorageMgrImpl storage;
        // Checked before Initialise: opening the storage alone has to deal with the damage and
        // come up with a usable volume.
        ASSERT_TRUE(storage.isMounted());
        ASSERT_FALSE(storage.setAsideFile().empty());
        // The damaged file must be kept byte for byte, since it is all that is left of the user's
        // data.
        EXPECT_EQ(readFile(storage.setAsideFile()), c.bytes);
        VlxAppData data(storage);
        EXPECT_EQ(data.Initialise(), hr::Ok);
        // The replacement starts empty and has to take a new tag, which brings the count from 0 to
        // 1.
        EXPECT_EQ(data.myTagCount(), 0u);
        VlxTrack track;
        track.SetStringProperty(VlxTrack::PropTitle, Text(u"After"));
        uint32_t id = 0;
        EXPECT_EQ(data.AddMyTag(track, &id), hr::Ok);
        EXPECT_EQ(data.myTagCount(), 1u);
    }
}

TEST_F(DataSafety, TheListReadsWhileAWorkerStoresATagsData) {
    VlxStorageMgrImpl storage;
    VlxAppData data(storage);
    ASSERT_EQ(data.Initialise(), hr::Ok);
    // The tags flow adds through its own data object, as a worker would.
    VlxAppData tagsFlow(storage);
    // Sixty tags to begin with, so the first windows already have more than 30 rows to choose from
    // and the deletions below, which need more than 40, can start.
    for (uint32_t n = 1; n <= 60; ++n) {
        VlxTrack track;
        track.SetTrackId(n);
        track.SetStringProperty(VlxTrack::PropTitle, Text(u"Song"));
        uint32_t id = 0;
        ASSERT_EQ(tagsFlow.AddMyTag(track, &id), hr::Ok);
    }

    std::atomic<bool> stop{false};
    std::atomic<int> workerFailures{0};
    std::atomic<int> workerRounds{0};
    // A plain string without a lock: only the worker writes it, and the test reads it after join.
    std::string firstWorkerFailure;
    std::thread worker([&] {
        const Text png = u"iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGA"
                         u"hKmMIQAAAABJRU5ErkJggg==";
        // Counts each failure but keeps the text of the first alone, as later ones may just follow
        // from it.
        auto step = [&](const char* what, HResult h) {
            if (h.failed() && workerFailures++ == 0) {
                firstWorkerFailure = std::string(what) + " " + std::to_string(h.code());
            }
            return h.succeeded();
        };
        // Starts at 1000, clear of the track ids 1 to 60 stored above.
        for (uint32_t n = 1000; !stop; ++n) {
            VlxArtImage cover;
            cover.data = png;
            uint32_t coverId = 0;
            VlxIconSet icons;
            icons.refCount = 1;
            icons.providerName = u"Shop";
            // Only three versions occur, so the same icon sets come round again and again.
            icons.version = n % 3;
            icons.plainData = png;
            uint32_t iconsId = 0;
            std::vector<VlxAddOn> addOns(2);
            addOns[0].addOnId = 1;
            addOns[1].addOnId = 2;
            VlxTrack track;
            track.SetTrackId(n);
            track.SetStringProperty(VlxTrack::PropTitle, Text(u"New"));
            uint32_t id = 0;
            // The chart's copy of the track has images of its own.
            VlxArtImage chartCover;
            chartCover.data = png;
            uint32_t chartCoverId = 0;
            // The chain stops at the first step that fails. The comma expressions pass on ids that
            // exist only after an earlier step, such as the icon set's id for both add-ons. Each
            // seventh number also empties the chart, so deletions run beside the reader too.
            const bool ok =
                step("cover", data.AddArtImage(cover, &coverId)) &&
                step("icons", data.AddIconSet(icons, &iconsId)) &&
                (addOns[0].iconSet = addOns[1].iconSet = iconsId,
                 step("add-ons", data.ReplaceAddOns(n, addOns))) &&
                (track.SetCoverArtImage(coverId), step("tag", tagsFlow.AddMyTag(track, &id))) &&
                step("chart cover", data.AddArtImage(chartCover, &chartCoverId)) &&
                (track.SetCoverArtImage(chartCoverId),
                 step("chart track", data.AddChartTrack(track, &id))) &&
                (n % 7 != 0 || step("empty chart", data.DeleteAllChartTracks()));
            (void)ok;
            // Counts rounds whether they succeeded or not; failures are counted separately in
            // step.
            ++workerRounds;
        }
    });

    // The list screen: windows of 30 rows, newest first, with their images.
    int windows = 0;
    int failures = 0;
    std::string firstFailure;
    auto failed = [&](const char* what, HResult h) {
        if (failures++ == 0) {
            firstFailure = std::string(what) + " " + std::to_string(h.code());
        }
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::mt19937 random(5);
    while (std::chrono::steady_clock::now() < end) {
        VlxAppData::RecordStore* tags =
            data.OpenMyTags(VlxTrack::PropTagTime, SortDirection::Descending);
        if (tags == nullptr) {
            // OpenMyTags reports failure only as a null pointer, so a general code stands in for
            // the cause.
            failed("open", hr::Fail);
            continue;
        }
        const uint32_t count = tags->GetRecordCount();
        // Picks the first row so that a full window fits: with 60 tags, 0 to 29. With 30 tags or
        // fewer the window starts at the top.
        const auto top = static_cast<int32_t>(random() % (count > 30 ? count - 30 : 1));
        uint32_t id = 0;
        if (HResult h = tags->Seek(VlxStorageMgr::SeekOrigin::Beginning,
                                   VlxStorageMgr::SeekDirection::Forward, top, &id, nullptr);
            h.failed()) {
            failed("seek", h);
        }
        // The largest possible time, so the first row always passes the order check.
        uint64_t previous = ~0ull;
        for (uint32_t row = 0; row < std::min<uint32_t>(30, count); ++row) {
            VlxTrack track;
            id = 0;
            if (HResult h = tags->ReadRecord(&id, &track); h.failed()) {
                failed("read", h);
                break;
            }
            // Equal times are allowed; only a tag newer than the one before it breaks the
            // descending order.
            if (track.tagTime() > previous || !track.title()) {
                failed("order or content", hr::Ok); // out of order, or a partly written record
            }
            previous = track.tagTime();
            // The sixty tags stored at the start have no cover; those the worker adds do.
            if (track.coverArtImage() != 0) {
                std::vector<uint8_t> bytes;
                if (HResult h = data.LoadArtImage(track.coverArtImage(), &bytes); h.failed()) {
                    failed("image", h);
                } else if (!wholePng(bytes)) {
                    failed("image bytes", hr::Ok); // a torn or partly written stream
                }
            }
        }
        // The list is closed before the deletion below opens it again from the top.
        data.CloseMyTags();
        // Now and then the user deletes the tag on top, writing beside the worker.
        if (windows % 4 == 3 && count > 40) {
            VlxAppData::RecordStore* list =
                data.OpenMyTags(VlxTrack::PropTagTime, SortDirection::Descending);
            // Newest first, so the first record read is the tag on top at this moment, perhaps one
            // the worker has just added.
            VlxTrack newest;
            uint32_t newestId = 0;
            if (list == nullptr || list->ReadRecord(&newestId, &newest).failed()) {
                failed("read the top", hr::Fail);
            } else if (HResult h = data.DeleteMyTag(newestId); h.failed()) {
                failed("delete", h);
            }
            data.CloseMyTags();
        }
        ++windows;
    }
    stop = true;
    // Must come before the checks: the worker may still be in a round, and the volume and its
    // failure text are in use until it ends.
    worker.join();
    EXPECT_EQ(failures, 0) << "first: " << firstFailure;
    EXPECT_EQ(workerFailures.load(), 0) << "first: " << firstWorkerFailure;
    // Low limits that only show both sides made progress; without them the test would pass even if
    // one had been blocked throughout.
    EXPECT_GT(windows, 10);
    EXPECT_GT(workerRounds.load(), 5);
    EXPECT_EQ(integrity(storage.volumeFile()), "ok");
}

// ---- changes of several steps, killed at random moments ------------------------

const Text kTinyPng = u"iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAE"
                      u"hQGAhKmMIQAAAABJRU5ErkJggg==";

// What the child tells the parent after each change it finished.
struct Report {
    // TagDeleting is the exception: it announces a change that is about to start. Ready comes
    // once, when the volume is open.
    enum Kind : uint32_t { Ready, TagAdded, TagDeleting, TagDeleted, ChartReplaced };
    uint32_t kind = Ready;
    // Set for the three tag reports; Ready and ChartReplaced send 0.
    uint32_t recordId = 0;
};

void tell(int fd, Report::Kind kind, uint32_t recordId) {
    const Report report{kind, recordId};
    // A report is far smaller than the size up to which POSIX keeps pipe writes whole, so a kill
    // never leaves half of one for the parent to read.
    if (write(fd, &report, sizeof report) != static_cast<ssize_t>(sizeof report)) {
        _exit(3);
    }
}

// Lists the ids of all records in one database. The object only receives each record's fields, so
// its type must suit the database. A store that cannot be opened gives an empty list.
std::vector<uint32_t> recordIds(VlxStorageMgr& storage, const char16_t* database,
                                VlxStorageMgr::IPersistentObject& object) {
    std::vector<uint32_t> ids;
    std::unique_ptr<VlxStorageMgr::RecordStore> store;
    if (storage
            .OpenStore(database, 0, PropertyType::Unknown, &store,
                       VlxStorageMgr::ReadMode::AutoIncrement, SortDirection::Ascending)
            .succeeded()) {
        for (uint32_t id = 0; store->ReadRecord(&id, &object) == hr::Ok; id = 0) {
            ids.push_back(id);
        }
    }
    return ids;
}

// Stores a track the way a tagging flow does: cover and thumbnail, the icon
// sets of its add-ons, its add-on set, then the track, all as one change.
HResult storeTrack(VlxAppData& data, bool chart, uint32_t trackId, uint32_t variant,
                   uint32_t* recordId) {
    VlxAppData::Change change(data);
    VlxArtImage cover;
    cover.data = kTinyPng;
    VlxArtImage thumbnail;
    thumbnail.data = kTinyPng;
    uint32_t coverId = 0;
    uint32_t thumbnailId = 0;
    HResult h = data.AddArtImage(cover, &coverId);
    if (h.succeeded()) {
        h = data.AddArtImage(thumbnail, &thumbnailId);
    }
    std::vector<VlxAddOn> addOns(2);
    // Each step runs only while all before it succeeded, and h keeps the first failure.
    for (size_t a = 0; a < addOns.size() && h.succeeded(); ++a) {
        VlxIconSet icons;
        icons.refCount = 1;
        icons.providerName = a == 0 ? u"Shop" : u"Lyrics";
        // Versions vary, so that sets are shared sometimes and not always.
        icons.version = (variant >> a) & 1;
        icons.plainData = kTinyPng;
        // The id goes straight into the add-on, which is why the icon sets are stored before
        // ReplaceAddOns is called. With variant 2, binary 10, Shop gets version 0 and Lyrics
        // version 1.
        h = data.AddIconSet(icons, &addOns[a].iconSet);
        addOns[a].addOnId = static_cast<uint32_t>(a + 1);
        addOns[a].providerName = icons.providerName;
    }
    if (h.succeeded()) {
        h = data.ReplaceAddOns(trackId, addOns);
    }
    if (h.succeeded()) {
        VlxTrack track;
        track.SetTrackId(trackId);
        track.SetStringProperty(VlxTrack::PropTitle, Text(u"Song"));
        track.SetCoverArtImage(coverId);
        track.SetThumbnailImage(thumbnailId);
        h = chart ? data.AddChartTrack(track, recordId) : data.AddMyTag(track, recordId);
    }
    // Commit is reached only when all steps succeeded. After a failure the function returns that
    // error and the change is left uncommitted.
    return h.succeeded() ? change.Commit() : h;
}

// The child: stores tags, deletes them, replaces the chart, for ever. Few
// track identifiers, so that add-on sets are shared between tags and the
// chart and replaced while shared.
[[noreturn]] void changeForEver(int fd, uint32_t seed) {
    VlxStorageMgrImpl storage;
    VlxAppData data(storage);
    VlxTrack scratch;
    // Picks up the tags earlier rounds left, so this child also deletes records that have already
    // lived through a kill.
    std::vector<uint32_t> tags = recordIds(storage, VlxAppData::MyTags, scratch);
    std::mt19937 random(seed);
    // Sent only after the volume is open and read, so the parent's wait does not include start-up.
    tell(fd, Report::Ready, 0);
    for (;;) {
        // Of ten values, 0 to 3 delete a tag, 4 replaces the chart and 5 to 9 add a tag. With
        // three tags or fewer, 0 to 3 add one instead, so the list does not run dry.
        const uint32_t choice = random() % 10;
        const uint32_t trackId = 1 + random() % 5;
        if (choice < 4 && tags.size() > 3) {
            const size_t at = random() % tags.size();
            // Killed in the delete, the tag may be there or not, but whole.
            tell(fd, Report::TagDeleting, tags[at]);
            if (data.DeleteMyTag(tags[at]).failed()) {
                _exit(2);
            }
            tell(fd, Report::TagDeleted, tags[at]);
            tags.erase(tags.begin() + static_cast<std::ptrdiff_t>(at));
        } else if (choice == 4) {
            // Replacing the chart takes three changes: emptying it and storing two entries. A kill
            // between them may leave a shorter chart, which is acceptable because the parent
            // checks the chart's links and not its length.
            if (data.DeleteAllChartTracks().failed()) {
                _exit(2);
            }
            for (int entry = 0; entry < 2; ++entry) {
                uint32_t id = 0;
                if (storeTrack(data, true, 1 + random() % 5, random(), &id).failed()) {
                    _exit(2);
                }
            }
            tell(fd, Report::ChartReplaced, 0);
        } else {
            uint32_t id = 0;
            if (storeTrack(data, false, trackId, random(), &id).failed()) {
                _exit(2);
            }
            // Remembered so that a later round of this loop can delete it.
            tags.push_back(id);
            tell(fd, Report::TagAdded, id);
        }
    }
}

// Returns 0 both for an empty stream and for one that cannot be found or opened; the callers
// report either as missing content.
uint32_t streamLength(VlxStorageMgr::RecordStore& store, uint32_t recordId, uint32_t property) {
    if (store.SeekToRecord(recordId, nullptr).failed() ||
        store.OpenStream(property, VlxStorageMgr::StreamMode::Read).failed()) {
        return 0;
    }
    uint8_t buffer[4096];
    uint32_t total = 0;
    // n starts at 1 only to enter the loop. A read of 0 bytes is the end, and a failed read ends
    // it with the bytes counted so far.
    for (uint32_t n = 1; n != 0;) {
        if (store.ReadStream(buffer, sizeof buffer, &n).failed()) {
            break;
        }
        total += n;
    }
    // Closed so that the same store can move on to the next record.
    store.CloseStream().ignore();
    return total;
}

// Everything that is wrong with the links between the volume's records.
std::vector<std::string> inconsistencies(VlxStorageMgr& storage) {
    // Counts who uses what, from the tracks down to the icon sets, and compares that with the
    // stored records and their reference counts. An empty result means that all links agree in
    // both directions.
    std::vector<std::string> problems;
    auto problem = [&](std::string what) { problems.push_back(std::move(what)); };
    auto open = [&](const char16_t* name, std::unique_ptr<VlxStorageMgr::RecordStore>* store,
                    VlxStorageMgr::ReadMode mode = VlxStorageMgr::ReadMode::Plain) {
        // A store that cannot be opened becomes a problem in the list itself, so the checks for it
        // can simply be skipped.
        if (storage.OpenStore(name, 0, PropertyType::Unknown, store, mode, SortDirection::Ascending)
                .failed()) {
            problem("cannot open " + text::toUtf8(name));
            return false;
        }
        return true;
    };

    // Image id to the number of tracks' cover and thumbnail fields naming it.
    std::map<uint32_t, int> imageUsers;
    std::map<uint32_t, uint32_t> tracksWithId; // trackId -> track records
    for (const char16_t* list : {VlxAppData::MyTags, VlxAppData::ChartTracks}) {
        std::unique_ptr<VlxStorageMgr::RecordStore> store;
        if (!open(list, &store, VlxStorageMgr::ReadMode::AutoIncrement)) {
            continue;
        }
        VlxTrack track;
        for (uint32_t id = 0; store->ReadRecord(&id, &track) == hr::Ok; id = 0) {
            // Counted over both lists: a track that is in the tags and in the chart counts twice,
            // as each record is a user of the add-on set.
            ++tracksWithId[track.trackId()];
            for (uint32_t image : {track.coverArtImage(), track.thumbnailImage()}) {
                // storeTrack gives each track both images, so a 0 here means a record that was
                // only partly written.
                if (image == 0) {
                    problem("track " + std::to_string(id) + " lacks an image");
                } else {
                    ++imageUsers[image];
                }
            }
        }
    }

    std::unique_ptr<VlxStorageMgr::RecordStore> images;
    if (open(VlxAppData::ArtImages, &images)) {
        VlxArtImage image;
        for (uint32_t id : recordIds(storage, VlxAppData::ArtImages, image)) {
            if (streamLength(*images, id, VlxArtImage::PropImage) == 0) {
                problem("image " + std::to_string(id) + " has no bytes");
            }
            // Taking out each stored image does two checks at once: nothing to erase means no
            // track uses the image, and what remains after the loop is used but not stored.
            if (imageUsers.erase(id) == 0) {
                problem("image " + std::to_string(id) + " belongs to no track");
            }
        }
        for (const auto& [id, users] : imageUsers) {
            problem("image " + std::to_string(id) + " of a track is gone");
        }
    }

    std::map<uint32_t, std::set<uint32_t>> setCounts; // trackId -> refCounts seen
    std::map<uint32_t, uint32_t> iconSetUsers;
    VlxAddOn addOn;
    {
        std::unique_ptr<VlxStorageMgr::RecordStore> addOns;
        if (open(VlxAppData::AddOns, &addOns)) {
            for (uint32_t id : recordIds(storage, VlxAppData::AddOns, addOn)) {
                // A copy, because ReadRecord takes the id by pointer; a value other than 0 asks
                // for exactly that record.
                uint32_t at = id;
                if (addOns->ReadRecord(&at, &addOn).failed()) {
                    continue;
                }
                // All add-on records of a track must carry the same count, so more than one value
                // in the set is already an error.
                setCounts[addOn.trackId].insert(addOn.refCount);
                ++iconSetUsers[addOn.iconSet];
            }
        }
    }
    for (const auto& [trackId, counts] : setCounts) {
        const uint32_t users = tracksWithId.count(trackId) ? tracksWithId[trackId] : 0;
        // If track 3 has two tags and one chart entry, each of its add-ons must count 3. Add-ons
        // whose track is gone have 0 users and are reported as well.
        if (counts.size() != 1 || *counts.begin() != users) {
            problem("add-ons of track " + std::to_string(trackId) + " count " +
                    std::to_string(*counts.begin()) + (counts.size() > 1 ? " and more" : "") +
                    ", used by " + std::to_string(users));
        }
    }
    // The opposite direction: storeTrack never stores a track without add-ons, so a track id
    // missing from the add-ons has lost them.
    for (const auto& [trackId, users] : tracksWithId) {
        if (setCounts.count(trackId) == 0) {
            problem(std::to_string(users) + " track(s) " + std::to_string(trackId) +
                    " without add-ons");
        }
    }

    std::unique_ptr<VlxStorageMgr::RecordStore> iconSets;
    if (open(VlxAppData::IconSets, &iconSets)) {
        VlxIconSet icons;
        for (uint32_t id : recordIds(storage, VlxAppData::IconSets, icons)) {
            uint32_t at = id;
            if (iconSets->ReadRecord(&at, &icons).failed()) {
                continue;
            }
            // An icon set counts add-on records, not tracks: one used by the Shop add-ons of
            // tracks 1 and 2 must count 2. Asking count first avoids adding an entry for an unused
            // set, which the last loop would report.
            const auto users = iconSetUsers.count(id) ? iconSetUsers[id] : 0;
            if (icons.refCount != users) {
                problem("icon set " + std::to_string(id) + " counts " +
                        std::to_string(icons.refCount) + ", used by " + std::to_string(users));
            }
            if (streamLength(*iconSets, id, VlxIconSet::PropPlainImage) == 0) {
                problem("icon set " + std::to_string(id) + " has no icon");
            }
            // What is left after this loop are icon sets that add-ons name but the volume no
            // longer has.
            iconSetUsers.erase(id);
        }
        for (const auto& [id, users] : iconSetUsers) {
            problem(std::to_string(users) + " add-on(s) point at icon set " + std::to_string(id) +
                    ", which is gone");
        }
    }
    return problems;
}

TEST_F(DataSafety, AChangeOfManyStepsKilledAnywhereLeavesTheVolumeAsBeforeIt) {
    // Ids of tags known to be stored. Together with mustNotHave it is carried through all rounds,
    // so a loss is noticed even if it shows only after a later kill.
    std::set<uint32_t> mustHave;
    {
        // Tags to delete from the first round on.
        VlxStorageMgrImpl storage;
        VlxAppData data(storage);
        ASSERT_EQ(data.Initialise(), hr::Ok);
        for (uint32_t n = 0; n < 30; ++n) {
            uint32_t id = 0;
            // Each fourth track goes to the chart, which makes 8 chart entries and 22 tags. Only
            // the tags are remembered, because the child empties the chart again and again.
            ASSERT_EQ(storeTrack(data, n % 4 == 0, 1 + n % 5, n, &id), hr::Ok);
            if (n % 4 != 0) {
                mustHave.insert(id);
            }
        }
        // Shows that the starting state satisfies the checks, so a problem found later comes from
        // the rounds.
        ASSERT_EQ(inconsistencies(storage), std::vector<std::string>());
    }
    std::mt19937 random(2024);
    std::set<uint32_t> mustNotHave;
    int torn = 0;
    size_t changesSeen = 0;
    constexpr int kRounds = 40;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // Drawn before the fork from a generator with a fixed seed: each round gets its own
        // sequence of changes, and the same one in every run.
        const uint32_t seed = random();
        const pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            // Never returns, so the child cannot go on into the parent's half of the loop.
            changeForEver(fds[1], seed);
        }
        close(fds[1]);
        Report ready;
        ASSERT_EQ(read(fds[0], &ready, sizeof ready), static_cast<ssize_t>(sizeof ready));
        // The kill comes once the child is at work, whatever the machine's
        // load: after its first finished change of the round.
        std::vector<Report> reports;
        for (Report r; read(fds[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r);) {
            reports.push_back(r);
            // TagDeleting only announces a change, so the loop reads on until one is really
            // finished.
            if (r.kind != Report::TagDeleting) {
                break;
            }
        }
        // Anywhere in a change: the child spends nearly all its time in one.
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 30000));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        // A child that stopped because one of its changes failed is told apart here by its exit
        // code: 2 for a change, 3 for a report that could not be written.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child failed with " << WEXITSTATUS(status);
        // Collects what was finished between the first report and the kill. The child is dead and
        // the parent's write end closed, so the loop stops at the end of the pipe.
        for (Report r; read(fds[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r);) {
            reports.push_back(r);
        }
        // What the child reported before it died was finished and flushed.
        uint32_t deleting = 0;
        // Replays the reports in order. After the loop deleting is 0 unless the very last report
        // announced a deletion: TagDeleting 7 followed by TagDeleted 7 settles the matter,
        // TagDeleting 7 alone leaves it open.
        for (const Report& r : reports) {
            if (r.kind == Report::TagDeleting) {
                deleting = r.recordId;
                continue;
            }
            ++changesSeen;
            deleting = 0;
            if (r.kind == Report::TagAdded) {
                mustHave.insert(r.recordId);
            } else if (r.kind == Report::TagDeleted) {
                mustHave.erase(r.recordId);
                mustNotHave.insert(r.recordId);
            }
        }
        close(fds[0]);

        ASSERT_EQ(integrity(home.volumeFile()), "ok");
        // Lives until the end of the round only, so no open connection is carried into the next
        // fork.
        VlxStorageMgrImpl storage;
        std::vector<std::string> problems = inconsistencies(storage);
        VlxTrack track;
        const std::vector<uint32_t> stored = recordIds(storage, VlxAppData::MyTags, track);
        const std::set<uint32_t> tags(stored.begin(), stored.end());
        // A deletion cut off by the kill may have gone either way. If the tag is gone, it must
        // stay gone from now on; if it is still there, it stays in mustHave and has to survive
        // like the others.
        if (deleting != 0 && tags.count(deleting) == 0) {
            mustHave.erase(deleting);
            mustNotHave.insert(deleting);
        }
        // A tag that was stored but not yet reported is in neither set and is accepted; the link
        // check above has already covered it.
        for (uint32_t id : mustHave) {
            if (tags.count(id) == 0) {
                problems.push_back("flushed tag " + std::to_string(id) + " was lost");
            }
        }
        // Relies on record ids not being given out again: a new tag with a deleted one's id would
        // look like its return.
        for (uint32_t id : mustNotHave) {
            if (tags.count(id) != 0) {
                problems.push_back("deleted tag " + std::to_string(id) + " came back");
            }
        }
        if (!problems.empty()) {
            // Counts rounds with problems, not the problems themselves; at most four of those are
            // printed for each round.
            ++torn;
            std::string list;
            for (size_t i = 0; i < problems.size() && i < 4; ++i) {
                list += "\n  " + problems[i];
            }
            ADD_FAILURE() << problems.size() << " problem(s) after the kill:" << list;
            if (torn >= 3) {
                break; // enough to see what goes wrong
            }
        }
    }
    // The kills came during real work, not before the child got going.
    EXPECT_GT(changesSeen, static_cast<size_t>(kRounds));
    EXPECT_GT(mustHave.size() + mustNotHave.size(), 20u);
}

} // namespace
