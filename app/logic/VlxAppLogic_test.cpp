// The application logic against a scripted HTTP server on 127.0.0.1, for the
// answers that a real service does not give on its own: results that are not
// ready, mismatched request numbers, paged lists, failing pages, stalled
// uploads, configuration messages.
#include "logic/VlxAppLogicMarketplace.h"

#include "platform/Clock.h"
#include "storage/RecordStore.h"
#include "tests/httpserver/TestHttpServer.h"
#include "storage/VlxAppData.h"
#include "settings/VlxAppSettings.h"
#include "storage/VlxTrack.h"
#include "tests/support/TestMusic.h"
#include "imaging/WmImage.h"
#include "logic/testing/LogicHarness.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

using Response = TestHttpServer::Response;

// Puts the fragment inside the XML declaration and the root element shared by the scripted
// replies. The text goes in unescaped, so callers must pass well-formed XML.
std::string reply(const std::string& inner) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><vellixResponse>" + inner +
           "</vellixResponse>";
}

// A service error is an element inside an ordinary reply, unlike the HTTP failure that a test
// scripts with withStatus. The tests use 16000 for a result that is not ready and 16022 for a
// sample that cannot be used.
std::string errorReply(int code) {
    return reply("<error code=\"" + std::to_string(code) + "\" message=\"m\">text</error>");
}

// The defaults are enough for a set-up to succeed. An entry of extra replaces the default with the
// same key or is added as a new element, so a test names just what differs.
std::string configReply(const std::map<std::string, std::string>& extra = {}) {
    std::map<std::string, std::string> values = {{"service", "svc:recognition"},
                                                 {"guid", "device-42"},
                                                 {"chart", "chart:weekly"},
                                                 {"recommendations", "L"},
                                                 {"sampleseconds", "8"}};
    for (const auto& [k, v] : extra) {
        values[k] = v;
    }
    std::string elements;
    for (const auto& [k, v] : values) {
        elements += "<config key=\"" + k + "\" value=\"" + v + "\"/>";
    }
    return reply("<requestConfig1><elements>" + elements + "</elements></requestConfig1>");
}

// With images the track brings a cover and a thumbnail, which count as two records in ArtImages.
// With addOn it brings one add-on without icons, so no icon set is involved.
std::string trackXml(uint32_t id, const std::string& title, bool images, bool addOn) {
    std::string xml = "<track id=\"" + std::to_string(id) + "\"><ttitle>" + title +
                      "</ttitle><tartists><tartist id=\"3\">The Testers</tartist></tartists>";
    if (images) {
        xml += "<tcoverart encoding=\"base64\">iVBORw0KGgoAAAANSUhEUg==</tcoverart>"
               "<tthumbart encoding=\"base64\">iVBORw0KGgoAAAAN</tthumbart>";
    }
    if (addOn) {
        xml += "<addOns><addOn addOnId=\"9\" typeId=\"1\" typeName=\"buy\" providerName=\"Shop\">"
               "<content type=\"application/x-url\">http://127.0.0.1/buy</content>"
               "<caption>Buy it</caption></addOn></addOns>";
    }
    return xml + "</track>";
}

// An empty tracks string gives a valid reply without a track element, which TakeMatch reads as
// hr::NothingFound.
std::string resultsReply(uint32_t request, const std::string& tracks) {
    return reply("<requestResults1><request requestId=\"" + std::to_string(request) +
                 "\"/><tracks>" + tracks + "</tracks></requestResults1>");
}

// The number given here becomes the tag's request number; a results reply must carry the same one
// or the tag refuses it.
std::string recognitionReply(uint32_t request) {
    return reply("<doRecognition1><requestId id=\"" + std::to_string(request) +
                 "\"/></doRecognition1>");
}

// A field of the multipart body as the client sent it in clear.
std::optional<std::string> field(const TestHttpServer::Request& request, const std::string& name) {
    // The search goes from the part's name to the blank line that ends the part's headers, and
    // from there to the line break after the value.
    const std::string marker = "name=\"" + name + "\"";
    size_t at = request.body.find(marker);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    at = request.body.find("\r\n\r\n", at);
    // The value ends at the first line break, so this suits single-line fields. With the blank
    // line at 100 and the next break at 106, the value starts at 104 and is 106 - 100 - 4 = 2
    // characters long, such as "77".
    const size_t end = request.body.find("\r\n", at + 4);
    return request.body.substr(at + 4, end - at - 4);
}

// A service whose answers the test scripts per endpoint.
class ScriptedService {
public:
    ScriptedService() {
        // The handler keeps a pointer to this object, so the service must stay where it was built
        // for as long as the server runs.
        m_server.setHandler([this](const TestHttpServer::Request& r) { return answer(r); });
    }

    // A test assigns its own function to one of these members to script that endpoint. The ones it
    // leaves alone give answers with which a tag succeeds.
    std::function<Response(const TestHttpServer::Request&)> config = [](const auto&) {
        return Response::xml(configReply());
    };
    // The 77 must agree with the default of results, since WaitForTagResult compares the two
    // numbers.
    std::function<Response(const TestHttpServer::Request&)> recognition = [](const auto&) {
        return Response::xml(recognitionReply(77));
    };
    std::function<Response(const TestHttpServer::Request&)> results = [](const auto&) {
        return Response::xml(resultsReply(77, trackXml(501, "First Song", true, true)));
    };
    std::function<Response(const TestHttpServer::Request&)> list = [](const auto&) {
        return Response::xml(
            reply("<requestList1><list size=\"0\"><tracks/></list></requestList1>"));
    };
    // The same track as in the default match, but under the element of the links request;
    // FetchTrackLinks asks for it by its id.
    std::function<Response(const TestHttpServer::Request&)> smoid = [](const auto&) {
        return Response::xml(reply("<requestSmoid1>" + trackXml(501, "First Song", true, true) +
                                   "</requestSmoid1>"));
    };
    // The picture is named by address rather than sent inline, so a test that wants it also
    // supplies harness.downloadBody.
    std::function<Response(const TestHttpServer::Request&)> advert = [](const auto&) {
        return Response::xml(reply("<requestAdvert1><advert id=\"4\"><image encoding=\"url\" "
                                   "type=\"image/png\">http://127.0.0.1/a.png</image>"
                                   "<location>http://127.0.0.1/go</location><text>Buy now</text>"
                                   "</advert></requestAdvert1>"));
    };

    TestHttpServer& Server() { return m_server; }
    std::string Address() const { return m_server.address(); }
    // Counts by path alone, whatever the method was, so a HEAD request for the same path would be
    // counted too.
    size_t Count(const std::string& path) const {
        size_t n = 0;
        for (const auto& r : m_server.requests()) {
            n += r.path == path ? 1 : 0;
        }
        return n;
    }
    // Copies the matching requests in the order the server lists them, so an index stands for the
    // n-th request to that endpoint.
    std::vector<TestHttpServer::Request> Requests(const std::string& path) const {
        std::vector<TestHttpServer::Request> out;
        for (const auto& r : m_server.requests()) {
            if (r.path == path) {
                out.push_back(r);
            }
        }
        return out;
    }

private:
    Response answer(const TestHttpServer::Request& r) {
        // Answered before the path is looked at, so a HEAD request does not reach a scripted
        // function or move the counters that some tests keep in one.
        if (r.method == "HEAD") {
            return Response::withStatus(200, "OK");
        }
        if (r.path == "/pivra/RequestConfig1") {
            return config(r);
        }
        if (r.path == "/pivra/DoRecognition1") {
            return recognition(r);
        }
        if (r.path == "/pivra/RequestResults1") {
            return results(r);
        }
        if (r.path == "/pivra/RequestList1") {
            return list(r);
        }
        if (r.path == "/pivra/RequestSmoid1") {
            return smoid(r);
        }
        if (r.path == "/pivra/RequestAdvert1") {
            return advert(r);
        }
        // A path outside the list fails visibly instead of passing for a successful request.
        return Response::withStatus(404, "Not Found");
    }

    // Declared after the scripted functions, so it is built after them and destroyed before them:
    // the functions its handler calls exist for as long as the server does.
    TestHttpServer m_server;
};

// Collects the phases a tag reports. The lock is needed because a cancelling thread watches the
// log while the tag is still adding to it.
struct PhaseLog {
    std::mutex mutex;
    std::vector<uint32_t> phases;
    // Static because Tag takes a plain function pointer and a context. The context must be the log
    // itself, and the log must live until Tag has returned.
    static void record(void* context, uint32_t phase) {
        auto* log = static_cast<PhaseLog*>(context);
        std::lock_guard lock(log->mutex);
        log->phases.push_back(phase);
    }
    // Gives a copy made under the lock, so the caller can compare it while the log goes on
    // growing.
    std::vector<uint32_t> get() {
        std::lock_guard lock(mutex);
        return phases;
    }
    // Lets another thread wait until a tag has reached a phase for the n-th time before it
    // cancels.
    size_t count(uint32_t phase) {
        std::lock_guard lock(mutex);
        return static_cast<size_t>(std::count(phases.begin(), phases.end(), phase));
    }
};

// Gives each test a scripted service, a folder and an application logic of its own, so stored
// records and counters start from nothing.
class LogicTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.Server().listening());
        // The recording is written before the audio source names it, and the harness starts last,
        // when the address of the service is known.
        ASSERT_TRUE(testwav::write(harness.Folder().file("clip.wav"), 8000,
                                   TestMusic::piece(5, 10.0, 8000)));
        harness.audioSource = WaveInSource::file(harness.Folder().file("clip.wav"));
        ASSERT_TRUE(harness.Start(service.Address()));
    }

    // Set-up against the scripted service, leaving the configuration current.
    void SetUpService() {
        // Costs one request to RequestConfig1. Tests that script config do so after this call, so
        // that the set-up still gets the plain answer.
        ASSERT_EQ(harness.Logic().Setup().code(), hr::Ok);
        ASSERT_TRUE(harness.GetSettings().GetAppService().has_value());
    }

    // The number of records in one database of the volume, used to show what a request left
    // behind.
    uint32_t Stored(const char16_t* database) { return harness.RecordCount(database); }

    // Declared before the harness, so the logic is taken down while the server it talks to still
    // exists.
    ScriptedService service;
    LogicHarness harness;
};

TEST_F(LogicTest, SetupStoresTheServiceConfiguration) {
    SetUpService();
    VlxAppSettings& settings = harness.GetSettings();
    EXPECT_EQ(settings.GetSetupState(), 1u);
    EXPECT_EQ(*settings.GetAppService(), u"svc:recognition");
    EXPECT_EQ(*settings.GetDeviceId(), u"device-42");
    // Comes from the sampleseconds element of configReply.
    EXPECT_EQ(settings.GetRecordSeconds(), 8u);
    EXPECT_FALSE(settings.ConfigNeeded());
    // The identity fields of the configuration request.
    const auto requests = service.Requests("/pivra/RequestConfig1");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(field(requests[0], "imsi"), "001010");
    // The length of a formatted device identifier: 36 characters of a GUID, a hyphen and eight
    // hexadecimal digits, 36 + 1 + 8 = 45.
    EXPECT_EQ(field(requests[0], "duid")->size(), 45u);
    EXPECT_TRUE(harness.Ui().Boxes().empty());
}

TEST_F(LogicTest, SetupWithoutSubscriberNumberAsksForTheSimAndSendsNothing) {
    harness.subscriberNumber.reset();
    EXPECT_EQ(harness.Logic().Setup().code(), hr::Handled);
    const auto boxes = harness.Ui().Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Error");
    EXPECT_NE(boxes[0].text.find("needs your mobile subscriber information"), std::string::npos);
    // The missing number is noticed before any connection is made, so the server has not even seen
    // a HEAD request.
    EXPECT_EQ(service.Server().requestCount(), 0u);
}

TEST_F(LogicTest, ATagStoresTheMatchAndHandsItOver) {
    SetUpService();
    PhaseLog log;
    EXPECT_EQ(harness.Logic().Tag(&PhaseLog::record, &log).code(), hr::Ok);
    // Recording, sending, waiting and matched, once each, because the default service has the
    // result ready at the first poll.
    EXPECT_EQ(log.get(), (std::vector<uint32_t>{0, 1, 2, 3}));
    ASSERT_TRUE(harness.HandedOverTrack());
    EXPECT_EQ(*harness.HandedOverRequest(), 77u);
    const auto track = harness.HandedOverTrack();
    EXPECT_EQ(track->trackId(), 501u);
    EXPECT_EQ(*track->title(), u"First Song");
    EXPECT_NE(track->coverArtImage(), 0u);
    EXPECT_NE(track->thumbnailImage(), 0u);
    // The cover and the thumbnail are separate records.
    EXPECT_EQ(Stored(u"ArtImages"), 2u);
    EXPECT_EQ(Stored(u"AddOns"), 1u);
    EXPECT_EQ(harness.GetAppData().GetAddOnRefCount(501), 1u);
    // Tag vibrates once when the exchange has ended with a match or without one, provided the
    // setting is on.
    EXPECT_EQ(harness.Vibrations(), 1);
    EXPECT_TRUE(harness.Ui().Boxes().empty());
    // The upload: the signature as "sample.sig" with its size.
    const auto uploads = service.Requests("/pivra/DoRecognition1");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_NE(uploads[0].body.find("filename=\"sample.sig\""), std::string::npos);
    EXPECT_TRUE(field(uploads[0], "sampleBytes").has_value());
    // The poll names the number that the upload's reply gave, not one made up by the client.
    EXPECT_EQ(field(service.Requests("/pivra/RequestResults1")[0], "requestId"), "77");
    EXPECT_FALSE(harness.Ui().IndicatorOn());
}

TEST_F(LogicTest, AResultNotReadyFourTimesIsPolledWithoutAMessage) {
    SetUpService();
    std::atomic<int> asked{0};
    service.results = [&](const auto&) {
        // The counter is raised after the comparison, so requests one to four are told "not ready"
        // and the fifth gets the match. Between them lie four pauses of at least 500 ms, so the
        // test takes two seconds or more.
        if (asked++ < 4) {
            return Response::xml(errorReply(16000));
        }
        return Response::xml(resultsReply(77, trackXml(501, "First Song", false, false)));
    };
    PhaseLog log;
    EXPECT_EQ(harness.Logic().Tag(&PhaseLog::record, &log).code(), hr::Ok);
    // WaitForTagResult reports the waiting phase at the start of each pass, hence one for each of
    // the five requests.
    EXPECT_EQ(log.count(VlxAppLogic::PhaseWaiting), 5u);
    EXPECT_EQ(service.Count("/pivra/RequestResults1"), 5u);
    EXPECT_TRUE(harness.Ui().Boxes().empty());
}

// A service that never has the result ready, or that stops in the middle of
// its reply, holds a tag no longer than the tag's time limit (1.5 s here):
// the tag ends with the one message of a service that does not answer.
TEST_F(LogicTest, AServiceThatDoesNotAnswerEndsTheTagInBoundedTime) {
    SetUpService();
    // The two ways of not answering: a reply that stops after its first bytes, and complete
    // replies that keep saying "not ready".
    struct Case {
        const char* name;
        bool stall;
    };
    std::vector<std::string> texts;
    // The stalled reply first: once released, the test server stalls no more.
    for (const Case c : {Case{"reply stops part-way", true}, Case{"never ready", false}}) {
        SCOPED_TRACE(c.name);
        // Copies the flag into the function, because the function stays in the service after this
        // pass of the loop and its Case are gone.
        service.results = [stall = c.stall](const auto&) {
            Response r = Response::xml(errorReply(16000));
            if (stall) {
                // The content would be a good match, but the server sends 40 bytes and then holds
                // the rest back. The time limit that BoundNextTagRequest sets on the request has
                // to end it.
                r = Response::xml(resultsReply(77, trackXml(501, "First Song", false, false)));
                r.behaviour = TestHttpServer::Behaviour::Stall;
                r.sendBytes = 40;
            }
            return r;
        };
        // With "not ready" replies that come at once, polls fall at about 0, 500 and 1000 ms. At
        // the third no more than 500 ms are left, which is not enough for another pause, so the
        // result becomes hr::Timeout after roughly one second.
        harness.Logic().SetTagTimeLimit(std::chrono::milliseconds(1500));
        // Declines the offered retry; accepting would start a new time limit and a second round.
        harness.Ui().Answer(VlxUserInterface::AnswerNo);
        // The boxes of both cases pile up in one list, so the second case compares with the count
        // from before it.
        const size_t boxesBefore = harness.Ui().Boxes().size();
        const auto start = std::chrono::steady_clock::now();
        const HResult result = harness.Logic().Tag(nullptr, nullptr);
        const auto took = std::chrono::steady_clock::now() - start;
        // Lets the held reply go after the time was taken, so that the release cannot be what
        // ended the tag.
        service.Server().releaseStalls();
        EXPECT_NE(result.code(), hr::Ok);
        // Leaves ample room above the 1.5 s limit for the recording and a slow machine, yet still
        // catches a tag that hangs.
        EXPECT_LT(took, std::chrono::seconds(6));
        const auto boxes = harness.Ui().Boxes();
        ASSERT_EQ(boxes.size(), boxesBefore + 1);
        texts.push_back(boxes.back().text);
        EXPECT_FALSE(harness.HandedOverTrack());
        harness.Logic().WaitForIdle(VlxAppLogic::Block::Yes);
    }
    // Both are the message of a service that stopped answering.
    ASSERT_EQ(texts.size(), 2u);
    // Both cases end as hr::Timeout, for which AskToRetryTagExchange has one branch, so the texts
    // must be equal.
    EXPECT_EQ(texts[0], texts[1]);
    EXPECT_NE(texts[0].find("temporarily offline"), std::string::npos) << texts[0];
}

TEST_F(LogicTest, NoMatchStoresNothing) {
    SetUpService();
    // A well-formed reply with the right number but no track, so trackSeen() stays false and
    // TakeMatch returns before it stores anything.
    service.results = [](const auto&) { return Response::xml(resultsReply(77, "")); };
    EXPECT_EQ(harness.Logic().Tag(nullptr, nullptr).code(), hr::NothingFound);
    EXPECT_FALSE(harness.HandedOverTrack());
    EXPECT_EQ(Stored(u"ArtImages"), 0u);
    EXPECT_EQ(Stored(u"AddOns"), 0u);
    // The vibration also marks the end of a tag that found nothing.
    EXPECT_EQ(harness.Vibrations(), 1);
    EXPECT_TRUE(harness.Ui().Boxes().empty());
}

TEST_F(LogicTest, AMismatchedRequestNumberIsAServiceErrorWithRetry) {
    SetUpService();
    service.results = [](const auto&) {
        // The number differs from the 77 of the upload, so the reply is refused as hr::BadReply
        // although it carries a complete track with images and an add-on.
        return Response::xml(resultsReply(78, trackXml(501, "First Song", true, true)));
    };
    PhaseLog log;
    // The declined retry turns the result into hr::Handled. The tag therefore ends without
    // reaching TakeMatch, and nothing of the reply is stored.
    harness.Ui().Answer(VlxUserInterface::AnswerNo);
    EXPECT_EQ(harness.Logic().Tag(&PhaseLog::record, &log).code(), hr::Handled);
    const auto boxes = harness.Ui().Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Error (0x82580000)");
    EXPECT_EQ(boxes[0].text,
              "Service is temporarily offline. Please try again later.\nWould you like to try "
              "again?");
    // A service error during polling offers a retry, unlike a failure found after the exchange has
    // ended, which gets an OK box.
    EXPECT_EQ(boxes[0].type, VlxUserInterface::TypeYesNo);
    EXPECT_EQ(log.get().back(), VlxAppLogic::PhaseFailed);
    EXPECT_EQ(Stored(u"ArtImages"), 0u);
    EXPECT_EQ(Stored(u"AddOns"), 0u);
    EXPECT_TRUE(harness.GetSettings().ConfigNeeded()); // a service error makes it due
}

TEST_F(LogicTest, ARetryAfterAServiceErrorPollsAgain) {
    SetUpService();
    std::atomic<int> asked{0};
    service.results = [&](const auto&) {
        // Fails the first poll alone; the retry gets the match.
        if (asked++ == 0) {
            return Response::withStatus(500, "Internal Server Error");
        }
        return Response::xml(resultsReply(77, trackXml(501, "First Song", false, false)));
    };
    // The retry goes on with polling under the request number already given. The sample is not
    // uploaded again, and the time limit starts afresh.
    harness.Ui().Answer(VlxUserInterface::AnswerYes);
    EXPECT_EQ(harness.Logic().Tag(nullptr, nullptr).code(), hr::Ok);
    ASSERT_EQ(harness.Ui().Boxes().size(), 1u);
    // The low half of the code holds the HTTP status: 0xf1f4 is 0xf000 + 0x1f4, and 0x1f4 is 500.
    EXPECT_EQ(harness.Ui().Boxes()[0].title, "Error (0x8258f1f4)");
    EXPECT_TRUE(harness.HandedOverTrack());
}

TEST_F(LogicTest, ARefusedSampleSaysTheRecordingCouldNotBeUsed) {
    SetUpService();
    // An error code that hr::isSampleUnusable recognises. Sending the same sample again could not
    // help, so SendTagSample shows a plain message instead of asking for a retry.
    service.recognition = [](const auto&) { return Response::xml(errorReply(16022)); };
    EXPECT_EQ(harness.Logic().Tag(nullptr, nullptr).code(), hr::Handled);
    const auto boxes = harness.Ui().Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              "Sorry, there was a problem processing the sample recorded. Please try again.");
    EXPECT_EQ(boxes[0].type, VlxUserInterface::TypeOk);
    // The tag ended at the upload with run.sent still false, so it was not polled.
    EXPECT_EQ(service.Count("/pivra/RequestResults1"), 0u);
}

TEST_F(LogicTest, ARedirectOpensTheBrowserAndEndsWithoutAMessage) {
    SetUpService();
    service.recognition = [](const auto&) { return Response::redirect("http://127.0.0.1/terms"); };
    // The redirect counts as dealt with: hr::Handled leaves the sending loop without a box, and
    // with run.sent false there is no polling.
    EXPECT_EQ(harness.Logic().Tag(nullptr, nullptr).code(), hr::Handled);
    EXPECT_EQ(harness.LaunchedUrls(), std::vector<std::string>{"http://127.0.0.1/terms"});
    EXPECT_TRUE(harness.Ui().Boxes().empty());
}

TEST_F(LogicTest, AnUnreadableRecordingIsARecordingFailure) {
    SetUpService();
    harness.audioSource = WaveInSource::file(harness.Folder().file("missing.wav"));
    PhaseLog log;
    EXPECT_EQ(harness.Logic().Tag(&PhaseLog::record, &log).code(), hr::Handled);
    // The recording phase is reported and then the failed one. Sending does not appear because the
    // tag stops before it enters the network.
    EXPECT_EQ(log.get(), (std::vector<uint32_t>{0, 5}));
    const auto boxes = harness.Ui().Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Error (0x80a50001)");
    // The text is chosen by the stage: the tag was still recording and the code is not one of the
    // service's own, so ReportTagFailure takes the recording message.
    EXPECT_EQ(boxes[0].text, "Sorry, there was a problem recording your sample. Please try again.");
}

TEST_F(LogicTest, CancelDuringTheRecordingEndsTheTagQuietly) {
    SetUpService();
    // At real-time pace the recording lasts long enough for the other thread to cancel in the
    // middle of it.
    harness.audioSource =
        WaveInSource::file(harness.Folder().file("clip.wav"), WaveInSource::Pacing::RealTime);
    PhaseLog log;
    std::thread canceller([&] {
        // Cancel answers false when nothing is running, so the thread waits until the tag has
        // reported that it is recording.
        while (log.count(VlxAppLogic::PhaseRecording) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(harness.Logic().Cancel());
    });
    EXPECT_EQ(harness.Logic().Tag(&PhaseLog::record, &log).code(), hr::Abort);
    // The join comes before the log and the harness are used further, since the thread refers to
    // both.
    canceller.join();
    EXPECT_TRUE(harness.Ui().Boxes().empty());
    EXPECT_EQ(service.Count("/pivra/DoRecognition1"), 0u);
    EXPECT_FALSE(harness.HandedOverTrack());
}

TEST_F(LogicTest, CancelDuringTheUploadAbortsTheConnection) {
    SetUpService();
    service.recognition = [](const auto&) {
        Response r = Response::xml(recognitionReply(77));
        // The upload's reply is held back, so the tag stays blocked inside its request until the
        // cancel comes.
        r.behaviour = TestHttpServer::Behaviour::Stall;
        return r;
    };
    std::thread canceller([&] {
        ASSERT_TRUE(service.Server().waitForStall(10000));
        EXPECT_TRUE(harness.Logic().Cancel());
    });
    // The stall is released after this call has returned, so it is the cancel that frees the
    // blocked request and not the server.
    EXPECT_EQ(harness.Logic().Tag(nullptr, nullptr).code(), hr::Abort);
    canceller.join();
    service.Server().releaseStalls();
    EXPECT_TRUE(harness.Ui().Boxes().empty());
    EXPECT_EQ(service.Count("/pivra/RequestResults1"), 0u);
    EXPECT_EQ(Stored(u"ArtImages"), 0u);
}

TEST_F(LogicTest, CancelWhilePollingEndsTheTagQuietly) {
    SetUpService();
    service.results = [](const auto&) { return Response::xml(errorReply(16000)); };
    PhaseLog log;
    std::thread canceller([&] {
        // The second waiting phase means that one "not ready" has been through its pause, so the
        // cancel falls into the polling loop and not before it.
        while (log.count(VlxAppLogic::PhaseWaiting) < 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(harness.Logic().Cancel());
    });
    // The pause between polls is slept in steps of 10 ms that look at the cancel, so the tag need
    // not wait out the full 500 ms.
    EXPECT_EQ(harness.Logic().Tag(&PhaseLog::record, &log).code(), hr::Abort);
    canceller.join();
    EXPECT_TRUE(harness.Ui().Boxes().empty());
    EXPECT_FALSE(harness.HandedOverTrack());
    // The next request starts with every flag clear.
    service.results = [](const auto&) {
        return Response::xml(resultsReply(77, trackXml(501, "First Song", false, false)));
    };
    // BeginTag clears the tag's cancel flag, and the network's too when no request holds the
    // network.
    EXPECT_EQ(harness.Logic().Tag(nullptr, nullptr).code(), hr::Ok);
}

TEST_F(LogicTest, ServerDownShowsTheFailureWithRetry) {
    // Nothing listens on port 1 of the loopback.
    LogicHarness offline;
    ASSERT_TRUE(testwav::write(offline.Folder().file("clip.wav"), 8000,
                               TestMusic::piece(5, 10.0, 8000)));
    offline.audioSource = WaveInSource::file(offline.Folder().file("clip.wav"));
    ASSERT_TRUE(offline.Start("127.0.0.1:1"));
    // No server is there to give a configuration, so the test writes one by hand.
    offline.GetSettings().SetAppService(Text(u"svc:recognition"));
    // The time counts in units of 100 ns: 864,000,000,000 of them are 86,400 seconds, so the
    // configuration stays current for a day.
    offline.GetSettings().SetConfigExpiry(Clock::current().fileTimeNow() + 864'000'000'000ull);
    // The answers are used in order: the first box is told to try again and the second ends the
    // tag.
    offline.Ui().Answer(VlxUserInterface::AnswerYes);
    offline.Ui().Answer(VlxUserInterface::AnswerNo);
    EXPECT_EQ(offline.Logic().Tag(nullptr, nullptr).code(), hr::Handled);
    const auto boxes = offline.Ui().Boxes();
    ASSERT_EQ(boxes.size(), 2u); // one retry, then given up
    EXPECT_EQ(boxes[0].type, VlxUserInterface::TypeYesNo);
    EXPECT_NE(boxes[0].text.find("Would you like to try again?"), std::string::npos);
    // The first half of the code alone is compared, as the exact system error of a refused
    // connection may differ.
    EXPECT_EQ(boxes[0].title.rfind("Error (0x8007", 0), 0u) << boxes[0].title;
}

TEST_F(LogicTest, TheChartComesInPagesOfFive) {
    SetUpService();
    service.list = [](const TestHttpServer::Request& r) {
        const uint32_t from = static_cast<uint32_t>(std::stoul(*field(r, "from")));
        std::string tracks;
        // Page sizes for a list of twelve: from 0 and 5 come five tracks each, from 10 the last
        // two, and from 12 none.
        for (uint32_t i = from; i < std::min<uint32_t>(from + 5, 12); ++i) {
            // Track 0 alone has images and an add-on, which explains the two ArtImages records
            // expected below.
            tracks += trackXml(1000 + i, "Chart " + std::to_string(i), i == 0, i == 0);
        }
        return Response::xml(reply("<requestList1><request from=\"" + std::to_string(from) +
                                   "\" for=\"5\"/><list size=\"12\"><tracks>" + tracks +
                                   "</tracks></list></requestList1>"));
    };
    harness.Ui().Answer(VlxUserInterface::AnswerYes); // get the chart now
    EXPECT_EQ(harness.Logic().GetTagChart().code(), hr::Ok);
    EXPECT_EQ(harness.Logic().GetLastListCount(), 12u);
    const auto pages = service.Requests("/pivra/RequestList1");
    ASSERT_EQ(pages.size(), 4u);
    // Each start is the number of tracks received so far: 0, 5, 10 and then 12. The fourth request
    // gets the empty page.
    const char* froms[] = {"0", "5", "10", "12"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(field(pages[i], "from"), froms[i]);
        EXPECT_EQ(field(pages[i], "for"), "5");
        EXPECT_EQ(field(pages[i], "listId"), "chart:weekly");
    }
    EXPECT_EQ(Stored(u"ChartTracks"), 12u);
    EXPECT_EQ(Stored(u"ArtImages"), 2u);
    // One box covers all four pages; it is not opened anew for each.
    EXPECT_EQ(harness.Ui().ProgressCount(), 1u);
    // Fresh and stored: no question and no request the second time.
    const size_t before = service.Server().requestCount();
    EXPECT_EQ(harness.Logic().GetTagChart().code(), hr::Ok);
    EXPECT_EQ(service.Server().requestCount(), before);
    // Still the single question from the first download.
    EXPECT_EQ(harness.Ui().Boxes().size(), 1u);
}

// A chart whose second page fails once.
void failSecondPageOnce(ScriptedService& service, std::atomic<int>& failures) {
    // Holds a reference to the caller's counter, which must therefore outlive the requests to this
    // list.
    service.list = [&failures](const TestHttpServer::Request& r) {
        const uint32_t from = static_cast<uint32_t>(std::stoul(*field(r, "from")));
        // The counter moves when the second page is asked for and at no other page, because the
        // right-hand side is skipped unless from is 5. The first such request fails and the repeat
        // succeeds.
        if (from == 5 && failures++ == 0) {
            return Response::xml(errorReply(16500));
        }
        std::string tracks;
        for (uint32_t i = from; i < std::min<uint32_t>(from + 5, 12); ++i) {
            tracks += trackXml(1000 + i, "Chart " + std::to_string(i), false, false);
        }
        return Response::xml(reply("<requestList1><list size=\"12\"><tracks>" + tracks +
                                   "</tracks></list></requestList1>"));
    };
}

TEST_F(LogicTest, AFailedChartPageIsRepeatedWhenTheUserAsks) {
    SetUpService();
    std::atomic<int> failures{0};
    failSecondPageOnce(service, failures);
    harness.Ui().Answer(VlxUserInterface::AnswerYes); // get the chart
    harness.Ui().Answer(VlxUserInterface::AnswerYes); // try the page again
    EXPECT_EQ(harness.Logic().GetTagChart().code(), hr::Ok);
    // The repeated page is stored once, so the total is 5 + 5 + 2 and not more.
    EXPECT_EQ(Stored(u"ChartTracks"), 12u);
    const auto boxes = harness.Ui().Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    // The low half of the code is the service's error number: 16500 is 0x4074.
    EXPECT_EQ(boxes[1].title, "Error (0x82584074)");
    // The progress box came back for the repeated page.
    EXPECT_EQ(harness.Ui().ProgressCount(), 2u);
    const auto pages = service.Requests("/pivra/RequestList1");
    // Requests 0 and 1 are the first page and the failed second one. The third repeats the same
    // start instead of beginning the list again.
    EXPECT_EQ(field(pages[2], "from"), "5");
}

TEST_F(LogicTest, AFailedChartPageDeclinedKeepsTheFirstPage) {
    SetUpService();
    std::atomic<int> failures{0};
    failSecondPageOnce(service, failures);
    harness.Ui().Answer(VlxUserInterface::AnswerYes); // get the chart
    harness.Ui().Answer(VlxUserInterface::AnswerNo);  // do not try again
    EXPECT_EQ(harness.Logic().GetTagChart().code(), hr::Handled);
    // Pages are stored as they arrive, so the five tracks of the first page stay although the
    // download was given up.
    EXPECT_EQ(Stored(u"ChartTracks"), 5u);
    // An incomplete chart gets no expiry time, so it does not pass for a finished one.
    EXPECT_FALSE(harness.GetSettings().GetChartExpiry().has_value());
}

TEST_F(LogicTest, SimilarTracksAskForTheListNamedAfterTheTrack) {
    SetUpService();
    // The configured value is a prefix: "L" and the track number 1234 give the list "L1234"
    // expected below.
    harness.GetSettings().SetSimilarList(Text(u"L"));
    service.list = [](const TestHttpServer::Request& r) {
        // The track is sent for the first page alone; a later page comes back empty, as the end of
        // the list.
        const bool first = field(r, "from") == "0";
        return Response::xml(reply("<requestList1><list size=\"1\"><tracks>" +
                                   (first ? trackXml(77, "Alike", false, false) : std::string()) +
                                   "</tracks></list></requestList1>"));
    };
    EXPECT_EQ(harness.Logic().GetSimilar(1234).code(), hr::Ok);
    const auto pages = service.Requests("/pivra/RequestList1");
    ASSERT_FALSE(pages.empty());
    EXPECT_EQ(field(pages[0], "listId"), "L1234");
    EXPECT_EQ(field(pages[0], "from"), "0");
    EXPECT_EQ(field(pages[0], "for"), "5");
    EXPECT_EQ(Stored(u"TryTheseTracks"), 1u);
}

TEST_F(LogicTest, AnUpgradeWithAnExitAddressOpensItAndEndsTheProgram) {
    SetUpService();
    // Scripted after the set-up, so that the check is the first to see the upgrade message.
    service.config = [](const auto&) {
        return Response::xml(configReply(
            {{"messageko", "A new Vellix is out."}, {"upgrade", "http://127.0.0.1/get"}}));
    };
    // Accepts the box whose yes button reads "Launch"; this is what opens the address and asks the
    // program to end.
    harness.Ui().Answer(VlxUserInterface::AnswerYes);
    EXPECT_EQ(harness.Logic().CheckForUpgrade().code(), hr::Handled);
    EXPECT_EQ(harness.LaunchedUrls(), std::vector<std::string>{"http://127.0.0.1/get"});
    EXPECT_TRUE(harness.ExitRequested());
    const auto boxes = harness.Ui().Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Vellix Information");
    EXPECT_EQ(harness.Ui().LastYesLabel(), "Launch");
    EXPECT_EQ(harness.Ui().LastNoLabel(), "Cancel");
}

TEST_F(LogicTest, CancelInTheUpgradeProgressBoxEndsTheRequest) {
    SetUpService();
    service.config = [](const auto&) {
        Response r = Response::xml(configReply());
        // Keeps the worker busy in its request, so the progress box is still open when the user
        // cancels it.
        r.behaviour = TestHttpServer::Behaviour::Stall;
        return r;
    };
    harness.Ui().OnProgress(ScriptedUi::ProgressAction::PressCancel, 100);
    // RunProgressRequest returns hr::Handled as soon as the box is cancelled and leaves its worker
    // thread to finish by itself.
    EXPECT_EQ(harness.Logic().CheckForUpgrade().code(), hr::Handled);
    service.Server().releaseStalls();
    // The worker ends on its own; the next request waits for it.
    harness.Logic().WaitForIdle(VlxAppLogic::Block::Yes);
    // Once the cancelled worker is done, no cancel is left that could stop the next request.
    EXPECT_FALSE(harness.Logic().IsCancelled());
    EXPECT_TRUE(harness.Ui().Boxes().empty());
}

TEST_F(LogicTest, CancelWithNothingRunningAnswersFalse) {
    // A cancel with nothing to stop must not leave a flag behind, or the next request would end
    // before it began.
    EXPECT_FALSE(harness.Logic().Cancel());
    EXPECT_FALSE(harness.Logic().IsCancelled());
}

TEST_F(LogicTest, TrackLinksAndAdvertsFillWhatTheCallerGave) {
    SetUpService();
    VlxTrack track;
    // Just the id is set. Both image ids are still 0, so OnlyMissing stores the cover and the
    // thumbnail alike.
    track.SetTrackId(501);
    EXPECT_EQ(harness.Logic().FetchTrackLinks(track).code(), hr::Ok);
    EXPECT_NE(track.coverArtImage(), 0u);
    EXPECT_EQ(Stored(u"AddOns"), 1u);

    // A 3 x 2 red picture.
    harness.downloadBody = std::vector<uint8_t>{
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
        0x52, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0x12,
        0x16, 0xf1, 0x4d, 0x00, 0x00, 0x00, 0x10, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8,
        0xcf, 0xc0, 0x00, 0x41, 0x0c, 0x70, 0x16, 0x00, 0x41, 0xd2, 0x05, 0xfb, 0x87, 0xf0, 0xb9,
        0x48, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    std::unique_ptr<WmImage> image;
    OptText text;
    OptText location;
    EXPECT_EQ(harness.Logic()
                  .FetchAdvert(VlxAppLogic::AdvertHome, 200, 50, 0, image, text, location)
                  .code(),
              hr::Ok);
    ASSERT_TRUE(image);
    // The size comes from the downloaded picture and not from the 200 and 50 passed to the call.
    EXPECT_EQ(image->width(), 3);
    EXPECT_EQ(image->height(), 2);
    EXPECT_EQ(*text, u"Buy now");
    EXPECT_EQ(*location, u"http://127.0.0.1/go");
    // The AdvertHome constant travels as the word "home".
    EXPECT_EQ(field(service.Requests("/pivra/RequestAdvert1")[0], "screen"), "home");
}

// Requests from several threads at once, with cancels in between: each
// finishes, in the lock order, without a deadlock.
TEST_F(LogicTest, ConcurrentRequestsAndCancelsNeverDeadlock) {
    SetUpService();
    harness.GetSettings().SetRecordSeconds(8);
    std::atomic<bool> stop{false};
    std::atomic<int> finished{0};
    // Starts a thread that repeats a request up to 200 times or until stop is set. The request is
    // copied into the thread because the parameter is gone when this function returns; stop and
    // finished are shared and must outlive the threads.
    const auto loop = [&](const std::function<void()>& request) {
        return std::thread([&, request] {
            for (int i = 0; i < 200 && !stop.load(); ++i) {
                request();
                ++finished;
            }
        });
    };
    std::vector<std::thread> threads;
    threads.push_back(loop([&] { harness.Logic().Tag(nullptr, nullptr).ignore(); }));
    threads.push_back(loop([&] { harness.Logic().EnsureConfiguration().ignore(); }));
    threads.push_back(loop([&] {
        // A new track for each round, because FetchTrackLinks fills the track it is given and
        // skips images that are already there.
        VlxTrack track;
        track.SetTrackId(501);
        harness.Logic().FetchTrackLinks(track).ignore();
    }));
    threads.push_back(loop([&] {
        std::unique_ptr<WmImage> image;
        OptText text;
        OptText location;
        harness.Logic().FetchAdvert(1, 10, 10, 0, image, text, location).ignore();
    }));
    threads.push_back(loop([&] {
        // Spaces the cancels out so that requests can get under way between them. 200 rounds of 7
        // ms take about 1.4 s, so the later part of the three seconds may run without cancels.
        std::this_thread::sleep_for(std::chrono::milliseconds(7));
        harness.Logic().Cancel();
    }));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    stop.store(true);
    for (auto& t : threads) {
        // A deadlock would show here, as a join that does not return.
        t.join();
    }
    harness.Logic().WaitForIdle(VlxAppLogic::Block::Yes);
    // Counts the rounds of all five threads, the cancelling one included. The low bound merely
    // shows that work went on.
    EXPECT_GT(finished.load(), 10);
    EXPECT_EQ(harness.Logic().GetOperationState(), 0);
    // Whatever was cancelled, the logic still works afterwards.
    EXPECT_EQ(harness.Logic().Tag(nullptr, nullptr).code(), hr::Ok);
}

} // namespace

namespace {

TEST(VlxAppLogicMarketplace, TheDeviceIdentifierReadsAsAGuidAndFourBytes) {
    DeviceUniqueIdBytes bytes{};
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Every byte holds its own position, so the formatted text shows directly where each one
        // went.
        bytes[i] = static_cast<uint8_t>(i);
    }
    // The first three groups are read as little-endian numbers: bytes 0 to 3 appear as 03020100,
    // then 0504 and 0706. The other bytes keep their order, and the last four follow as a group of
    // their own.
    EXPECT_EQ(VlxAppLogicMarketplace::FormatDeviceUniqueId(bytes),
              u"03020100-0504-0706-0809-0A0B0C0D0E0F-10111213");
}

TEST_F(LogicTest, AnotherSimMeansSetupAgain) {
    SetUpService();
    EXPECT_FALSE(harness.Logic().NeedsSetup());
    harness.subscriberNumber = Text(u"001019999999999");
    // The question has an effect: when the number differs from the one used at set-up, the stored
    // device identifier is dropped, as the next check shows.
    EXPECT_TRUE(harness.Logic().NeedsSetup());
    EXPECT_FALSE(harness.GetSettings().GetDeviceId().has_value());
    // Goes further than NeedsSetup: afterwards the set-up state and the service of the earlier
    // subscriber are gone too.
    EXPECT_EQ(harness.Logic().StartupCheck().code(), hr::Ok);
    EXPECT_EQ(harness.GetSettings().GetSetupState(), 0u);
    EXPECT_FALSE(harness.GetSettings().GetAppService().has_value());
}

} // namespace

namespace {

TEST_F(LogicTest, ANoticeDuringTheUpgradeCheckBringsTheProgressBoxBack) {
    SetUpService();
    std::atomic<int> configs{0};
    service.config = [&](const auto&) {
        ++configs;
        // Here the key is messageok, which gives a notice with an OK button and lets the check go
        // on; messageko in the upgrade test asks a question instead.
        return Response::xml(configReply({{"messageok", "Maintenance tonight."}}));
    };
    EXPECT_EQ(harness.Logic().CheckForUpgrade().code(), hr::Ok); // no newer version
    // Showing the notice does not make the worker ask for the configuration a second time.
    EXPECT_EQ(configs.load(), 1);
    const auto boxes = harness.Ui().Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Vellix Information");
    EXPECT_EQ(boxes[0].text, "Maintenance tonight.");
    EXPECT_EQ(boxes[0].type, VlxUserInterface::TypeOk);
    // The notice ended the progress box; after it the box was shown again.
    EXPECT_EQ(harness.Ui().ProgressCount(), 2u);
}

TEST_F(LogicTest, AnAdvertWithoutALocationIsRefused) {
    SetUpService();
    service.advert = [](const auto&) {
        return Response::xml(reply("<requestAdvert1><advert id=\"4\"><text>No link</text>"
                                   "</advert></requestAdvert1>"));
    };
    std::unique_ptr<WmImage> image;
    OptText text;
    OptText location;
    // The reply is well-formed, but without a location it is refused as a whole.
    EXPECT_EQ(harness.Logic().FetchAdvert(1, 10, 10, 0, image, text, location).code(),
              hr::BadReply);
    // The reply did carry a text; the caller's variable stays empty because nothing of a refused
    // advert is handed over.
    EXPECT_FALSE(text.has_value());
    EXPECT_TRUE(harness.Ui().Boxes().empty()); // the caller decides what to show
}

} // namespace

namespace {

// Sets where a database of the volume file continues numbering its records:
// the next record takes `last` + 1 (or one past its highest record, when that
// is higher). Past the 32-bit range the storage refuses a record, as a
// database that has run out of identifiers, so a test can make exactly the
// n-th record from now fail to be stored.
bool continueIdentifiersAfter(const std::string& volumeFile, const std::string& database,
                              int64_t last) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(volumeFile.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        // SQLite can hand out a connection even when opening fails, so it is closed here too;
        // closing a null one does nothing.
        sqlite3_close(db);
        return false;
    }
    // The logic has the same file open, so this second connection waits up to ten seconds for a
    // lock instead of failing at once.
    sqlite3_busy_timeout(db, 10000);
    bool done = false;
    sqlite3_stmt* find = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT oid FROM vlx_database WHERE name = ?1", -1, &find,
                           nullptr) == SQLITE_OK) {
        sqlite3_bind_text(find, 1, database.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(find) == SQLITE_ROW) {
            // The records of a database live in a table named after its oid: for oid 7 it is
            // vlx_db_7.
            const std::string table = "vlx_db_" + std::to_string(sqlite3_column_int64(find, 0));
            sqlite3_stmt* set = nullptr;
            // SQLite keeps the last number used by each AUTOINCREMENT table in sqlite_sequence,
            // and an ordinary update may change it.
            if (sqlite3_prepare_v2(db, "UPDATE sqlite_sequence SET seq = ?1 WHERE name = ?2", -1,
                                   &set, nullptr) == SQLITE_OK) {
                sqlite3_bind_int64(set, 1, last);
                sqlite3_bind_text(set, 2, table.c_str(), -1, SQLITE_TRANSIENT);
                // The row appears with the table's first insert, so a database that has not had a
                // record yet changes no row and the function returns false.
                done = sqlite3_step(set) == SQLITE_DONE && sqlite3_changes(db) == 1;
            }
            sqlite3_finalize(set);
        }
    }
    // Statements are finalized before the close, which SQLite refuses while one is still open.
    // Finalizing a null statement does nothing.
    sqlite3_finalize(find);
    sqlite3_close(db);
    return done;
}

// The highest number a record can take. Continuing after this value less n leaves room for exactly
// n more records.
constexpr int64_t LastIdentifier = 0xFFFFFFFFll;
constexpr uint32_t OutOfIdentifiers = 0x80070070u; // the volume's "disk full"

// A matched track with a cover, a thumbnail and two add-ons of one provider,
// each with the provider's icons.
std::string trackWithIcons(uint32_t id, const std::string& caption, const std::string& thumbnail) {
    std::string addOns;
    // The two add-ons share provider and icons, so they use one stored icon set with a count of
    // two. Their number is appended to the caption, as in "Buy 1" and "Buy 2".
    for (int n = 1; n <= 2; ++n) {
        addOns += "<addOn addOnId=\"" + std::to_string(n) +
                  "\" typeId=\"1\" typeName=\"buy\" providerName=\"Shop\">"
                  "<content type=\"application/x-url\">http://127.0.0.1/buy</content><caption>" +
                  caption + std::to_string(n) +
                  "</caption><icon encoding=\"base64\" type=\"image/png\" version=\"1\">"
                  "<plain>UExB</plain><focus>Rk9D</focus></icon></addOn>";
    }
    return "<track id=\"" + std::to_string(id) +
           "\"><ttitle>Song</ttitle><tcoverart encoding=\"base64\">iVBORw0KGgoAAAANSUhEUg=="
           "</tcoverart><tthumbart encoding=\"base64\">" +
           thumbnail + "</tthumbart><addOns>" + addOns + "</addOns></track>";
}

std::vector<std::string> captionsOf(VlxAppData& data, uint32_t trackId) {
    std::vector<std::unique_ptr<VlxAddOn>> addOns;
    EXPECT_EQ(data.GetAddOns(trackId, &addOns), hr::Ok);
    std::vector<std::string> captions;
    for (const auto& addOn : addOns) {
        // An add-on without a caption gives an empty string, so the list keeps one entry for each
        // add-on.
        captions.push_back(addOn->caption ? text::toUtf8(*addOn->caption) : std::string());
    }
    return captions;
}

TEST_F(LogicTest, ATagWhoseAddOnsCannotBeStoredKeepsTheEarlierSetAndStoresNothing) {
    SetUpService();
    VlxAppData& data = harness.GetAppData();
    // Switches the captions from "Buy " to "Newer ", so the stored set shows which reply it came
    // from.
    std::atomic<bool> second{false};
    service.results = [&](const auto&) {
        return Response::xml(
            resultsReply(77, trackWithIcons(501, second ? "Newer " : "Buy ", "iVBORw0KGgoAAAAN")));
    };
    // The first tag of the track, kept in My Tags as the Tag Now screen does.
    ASSERT_EQ(harness.Logic().Tag(nullptr, nullptr).code(), hr::Ok);
    const auto first = harness.HandedOverTrack();
    ASSERT_TRUE(first);
    uint32_t tagId = 0;
    // The My Tags record is what uses the stored add-ons from here on; the failed tag below must
    // leave them to it.
    ASSERT_EQ(data.AddMyTag(*first, &tagId), hr::Ok);
    std::vector<std::unique_ptr<VlxAddOn>> kept;
    ASSERT_EQ(data.GetAddOns(501, &kept), hr::Ok);
    ASSERT_EQ(kept.size(), 2u);
    const uint32_t iconSet = kept[0]->iconSet;
    ASSERT_NE(iconSet, 0u);
    EXPECT_EQ(data.GetIconSetRefCount(iconSet), 2u);

    // The same track again; its first new add-on is the last one the
    // database has room for, so the second cannot be stored.
    second = true;
    // The numbering stands at 0xFFFFFFFE: the first new add-on takes 0xFFFFFFFF and the second is
    // refused, so the change fails when it is already partly made.
    ASSERT_TRUE(
        continueIdentifiersAfter(harness.Folder().file("Vellix.db"), "AddOns", LastIdentifier - 1));
    PhaseLog log;
    EXPECT_EQ(harness.Logic().Tag(&PhaseLog::record, &log).code(), hr::Handled);
    EXPECT_EQ(log.get().back(), VlxAppLogic::PhaseFailed);
    const auto boxes = harness.Ui().Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Error (0x80070070)");
    // Storing begins after the session has ended, so this failure is reported by ReportTagFailure,
    // which offers no retry.
    EXPECT_EQ(boxes[0].type, VlxUserInterface::TypeOk);

    // Nothing of the failed tag: no image, the earlier set whole with its
    // count, the icon set counting only the earlier add-ons, no hand-over.
    EXPECT_EQ(Stored(u"ArtImages"), 2u);
    EXPECT_EQ(Stored(u"AddOns"), 2u);
    // ReplaceAddOns had begun to write the newer set; the old captions show that this was undone
    // as a whole.
    EXPECT_EQ(captionsOf(data, 501), (std::vector<std::string>{"Buy 1", "Buy 2"}));
    EXPECT_EQ(data.GetAddOnRefCount(501), 1u);
    EXPECT_EQ(Stored(u"IconSets"), 1u);
    // Reading the second reply took one more use for each of its two add-ons, 2 + 2 = 4, and
    // ReleaseIconSets gave them back one by one.
    EXPECT_EQ(data.GetIconSetRefCount(iconSet), 2u);
    EXPECT_EQ(Stored(u"MyTags"), 1u);
    // SetLastTag follows a successful StoreTag alone, so the handed-over track is still that of
    // the first tag.
    EXPECT_EQ(harness.HandedOverTrack()->coverArtImage(), first->coverArtImage());
    VlxStorageMgr::RecordStore* images = data.OpenArtImages();
    ASSERT_NE(images, nullptr);
    // The count of two does not say which images remain, so the first tag's own records are looked
    // up.
    EXPECT_EQ(images->SeekToRecord(first->coverArtImage()), hr::Ok);
    EXPECT_EQ(images->SeekToRecord(first->thumbnailImage()), hr::Ok);
    data.CloseArtImages();

    // Room again: the next tag of the track replaces the set and counts both
    // records.
    ASSERT_TRUE(continueIdentifiersAfter(harness.Folder().file("Vellix.db"), "AddOns", 0));
    EXPECT_EQ(harness.Logic().Tag(nullptr, nullptr).code(), hr::Ok);
    EXPECT_EQ(captionsOf(data, 501), (std::vector<std::string>{"Newer 1", "Newer 2"}));
    EXPECT_EQ(data.GetAddOnRefCount(501), 2u);
    // The My Tags record still uses the first two images, and the new tag adds its own two.
    EXPECT_EQ(Stored(u"ArtImages"), 4u);
    EXPECT_EQ(Stored(u"IconSets"), 1u);
    // The old add-ons gave up their two uses and the new ones hold two, so the count is the same
    // with a different set behind it.
    EXPECT_EQ(data.GetIconSetRefCount(iconSet), 2u);
}

TEST_F(LogicTest, ATagWithAnUnreadableThumbnailStoresNothingOfIt) {
    SetUpService();
    // The cover is stored before the thumbnail turns out not to be Base64.
    service.results = [](const auto&) {
        return Response::xml(resultsReply(77, trackWithIcons(501, "Buy ", "!!!!")));
    };
    // The reply fails, the user is told once, and the tag ends as dealt with.
    EXPECT_EQ(harness.Logic().Tag(nullptr, nullptr).code(), hr::Handled);
    ASSERT_EQ(harness.Ui().Boxes().size(), 1u);
    EXPECT_FALSE(harness.HandedOverTrack());
    EXPECT_EQ(Stored(u"ArtImages"), 0u);
    EXPECT_EQ(Stored(u"AddOns"), 0u);
    // The icon sets that reading the reply stored have no add-on left to use them.
    EXPECT_EQ(Stored(u"IconSets"), 0u);
}

// A chart of twelve tracks, each with its images and an add-on.
std::string chartPage(uint32_t from) {
    std::string tracks;
    // Pages of five, five, two and no tracks. With two images and one add-on for each track, a
    // complete chart holds 24 images and 12 add-ons.
    for (uint32_t i = from; i < std::min<uint32_t>(from + 5, 12); ++i) {
        tracks += trackXml(1000 + i, "Chart " + std::to_string(i), true, true);
    }
    return reply("<requestList1><list size=\"12\"><tracks>" + tracks +
                 "</tracks></list></requestList1>");
}

// What the three databases hold at one moment.
struct Counts {
    uint32_t tracks = 0;
    uint32_t images = 0;
    uint32_t addOns = 0;
};

// Adds a chart whose second page arrives intact but cannot be stored, in contrast to
// failSecondPageOnce, where the service itself refuses the page.
class ChartStoringTest : public LogicTest {
protected:
    // The second page finds room for two more chart tracks only; when the
    // page is asked for again, the room is back. What the volume held while
    // the failure was shown goes to `duringFailure`.
    void FailSecondPageOnce() {
        service.list = [this](const TestHttpServer::Request& r) {
            const uint32_t from = static_cast<uint32_t>(std::stoul(*field(r, "from")));
            if (from == 5) {
                // False for the first request of the second page and true for the repeat.
                const bool again = secondPageAsked++ > 0;
                if (again) {
                    // The repeat is the moment to look: the failed page has been dealt with and
                    // nothing of the new one has arrived yet.
                    duringFailure = {Stored(u"ChartTracks"), Stored(u"ArtImages"),
                                     Stored(u"AddOns")};
                }
                // Leaves room for two of the page's five tracks, so the third fails after two were
                // written; the repeat gets the room back. The first page is stored by then, so the
                // numbering has the row this needs.
                prepared = continueIdentifiersAfter(harness.Folder().file("Vellix.db"),
                                                    "ChartTracks", again ? 0 : LastIdentifier - 2);
            }
            return Response::xml(chartPage(from));
        };
    }

    // Atomic because the server's handler writes these while the test runs the request.
    std::atomic<int> secondPageAsked{0};
    std::atomic<bool> prepared{false};
    Counts duringFailure;
};

TEST_F(ChartStoringTest, APageThatCannotBeStoredIsUndoneWholeAndStoredOnceWhenRepeated) {
    SetUpService();
    FailSecondPageOnce();
    harness.Ui().Answer(VlxUserInterface::AnswerYes); // get the chart
    harness.Ui().Answer(VlxUserInterface::AnswerYes); // try the page again
    EXPECT_EQ(harness.Logic().GetTagChart().code(), hr::Ok);
    // Without this the test could pass although the numbering was not changed and no failure was
    // provoked.
    EXPECT_TRUE(prepared.load());
    const auto boxes = harness.Ui().Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].title, "Error (0x80070070)");
    EXPECT_EQ(boxes[1].type, VlxUserInterface::TypeYesNo);
    EXPECT_EQ(secondPageAsked.load(), 2);
    // While the failure was shown only the first page was stored.
    EXPECT_EQ(duringFailure.tracks, 5u);
    EXPECT_EQ(duringFailure.images, 10u);
    EXPECT_EQ(duringFailure.addOns, 5u);
    // Every track once, with its own images and one use of its add-ons.
    EXPECT_EQ(harness.Logic().GetLastListCount(), 12u);
    EXPECT_EQ(Stored(u"ChartTracks"), 12u);
    EXPECT_EQ(Stored(u"ArtImages"), 24u);
    EXPECT_EQ(Stored(u"AddOns"), 12u);
    VlxAppData& data = harness.GetAppData();
    // A set drops duplicates, so twelve ids among twelve records prove that no track was stored
    // twice, and 24 image ids that no two tracks share an image.
    std::set<uint32_t> ids;
    std::set<uint32_t> images;
    VlxStorageMgr::RecordStore* chart = data.OpenChartTracks();
    ASSERT_NE(chart, nullptr);
    VlxTrack track;
    // Reading starts at the first record whatever position the store was left at.
    ASSERT_EQ(chart->SeekFirst(), hr::Ok);
    // The chart's store reads with auto-increment: each read moves on.
    while (chart->ReadRecord(nullptr, &track).succeeded()) {
        ids.insert(track.trackId());
        images.insert(track.coverArtImage());
        images.insert(track.thumbnailImage());
    }
    data.CloseChartTracks();
    EXPECT_EQ(ids.size(), 12u);
    EXPECT_EQ(images.size(), 24u);
    // Zero stands for no image, so its absence shows that each track names both of its own.
    EXPECT_EQ(images.count(0u), 0u);
    for (uint32_t id = 1000; id < 1012; ++id) {
        // A count of two would mean that the undone attempt had left its use behind.
        EXPECT_EQ(data.GetAddOnRefCount(id), 1u) << id;
    }
}

TEST_F(ChartStoringTest, APageThatCannotBeStoredLeavesOnlyTheEarlierPages) {
    SetUpService();
    FailSecondPageOnce();
    harness.Ui().Answer(VlxUserInterface::AnswerYes); // get the chart
    harness.Ui().Answer(VlxUserInterface::AnswerNo);  // do not try again
    EXPECT_EQ(harness.Logic().GetTagChart().code(), hr::Handled);
    EXPECT_TRUE(prepared.load());
    // Declining ends the download, so the page is not asked for again and the numbering stays as
    // the failure left it.
    EXPECT_EQ(secondPageAsked.load(), 1);
    EXPECT_EQ(Stored(u"ChartTracks"), 5u);
    EXPECT_EQ(Stored(u"ArtImages"), 10u);
    EXPECT_EQ(Stored(u"AddOns"), 5u);
    VlxAppData& data = harness.GetAppData();
    for (uint32_t id = 1000; id < 1005; ++id) {
        EXPECT_EQ(data.GetAddOnRefCount(id), 1u) << id;
    }
    // Covers the two tracks that were written before the failure, 1005 and 1006, as well as those
    // that did not get that far.
    for (uint32_t id = 1005; id < 1012; ++id) {
        EXPECT_FALSE(data.HasAddOns(id)) << id;
    }
    // As with a page the service refused, the chart that was given up has no expiry time.
    EXPECT_FALSE(harness.GetSettings().GetChartExpiry().has_value());
}

} // namespace
