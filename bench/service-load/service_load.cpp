// Load test of vellix-service on loopback: many clients at once, each doing
// the phone's full tag exchange over and over for a bounded time:
// configuration, recognition, polling for the result until it is ready, the
// closing HEAD request. Every answer is checked (status, document, the
// expected track), so that "errors: 0" means every exchange identified the
// right music.
//
// The catalogue is made at run time from generated music, added with the
// program's own "add" command; the service runs as its own process so that
// its peak memory (VmHWM) is its alone.
//
//   service_load [--seconds 60] [--clients 200] [--tracks 20] [--poll-ms 100]
//                [--service PATH] [--attack]
//
// With --attack the service runs with its default connection limits and,
// while the honest clients (spread over 127.0.1.1 to 127.0.1.10) tag, two
// attacks run from other loopback addresses: slow headers from 127.0.0.2 to
// 127.0.0.9 (80 connections each, one byte a second, reconnecting whenever
// the service ends one) and a DoRecognition flood from 127.0.0.10 to
// 127.0.0.13 (8 connections each, as fast as answers come, never polling). [--catalogue postgresql://... --nodes N]
//
// With a database address and several nodes, N service processes serve the
// one database on N ports; each client asks for its recognitions on one node
// and polls for the results on the next, so every answer crosses nodes.
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Process.h"
#include "service/tests/SvcPivraTestClient.h"
#include "service/tests/SvcRawConnection.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestMusic.h"
#include "tests/support/TestSignals.h"
#include "tests/support/TestWav.h"
#include "vxprint.h"

// Passed to posix_spawn so that the service processes inherit this program's environment.
extern char** environ;

namespace fs = std::filesystem;
using svctest::Client;
using svctest::Reply;

namespace {

struct Options {
    int seconds = 60;
    int clients = 200;
    int tracks = 20;
    int pollMs = 100;
    // The macro comes from the build and names the program to test; --service replaces it.
    std::string service = VELLIX_SERVICE_PROGRAM;
    std::string catalogue; // a database address; empty: a folder of its own
    int nodes = 1;
    bool attack = false;
};

// Binding to port 0 lets the kernel choose a free port, which getsockname then reads back. The
// socket is closed before returning so that the service can bind the number itself. 0 means that
// no port was found.
uint16_t freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

// The highest resident memory the process has had so far, in KiB, or -1 if it cannot be read. The
// process must still be running, as its status file loses the figure when it ends.
long peakMemoryKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Shared by the client threads. The counters are atomic and need no lock; exchangeMs and
// firstError may only be touched under mutex while clients run.
struct Totals {
    std::atomic<uint64_t> requests{0};
    std::atomic<uint64_t> exchanges{0};
    std::atomic<uint64_t> errors{0};
    // Of the errors: the service said busy (16007) or failed (16099), or
    // named another track than the one played.
    std::atomic<uint64_t> busy{0};
    std::atomic<uint64_t> internal{0};
    std::atomic<uint64_t> wrongTrack{0};
    std::mutex mutex;
    std::vector<double> exchangeMs;
    std::string firstError;

    // Sorts an error by its service code, and leaves other codes alone. It does not raise errors
    // itself: callers follow it with fail, so busy and internal are parts of that total.
    void count(uint32_t serviceCode) {
        if (serviceCode == 16007)
            busy++;
        else if (serviceCode == 16099)
            internal++;
    }

    // Successful exchanges and errors per five seconds of the run: a
    // database outage shows as a dip, and recovery as its end.
    static constexpr size_t kBuckets = 128;
    // Set again by main when the clients start, so that slot 0 begins with the load and not with
    // the wait for the service.
    std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
    std::atomic<uint32_t> okBySlot[kBuckets] = {};
    std::atomic<uint32_t> errorsBySlot[kBuckets] = {};
    // Twelve seconds into the run the slot is 12 / 5 = 2. The 128 slots reach 640 s, past the
    // longest run allowed (600 s), and anything later falls into the last one instead of outside
    // the array.
    size_t slot() const {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::steady_clock::now() - began)
                                 .count();
        return std::min<size_t>(kBuckets - 1, static_cast<size_t>(seconds / 5));
    }

    // Counts one error and keeps only the first reason, since later errors are often its
    // consequences and would flood the report.
    void fail(const std::string& why) {
        errors++;
        errorsBySlot[slot()]++;
        std::lock_guard lock(mutex);
        if (firstError.empty())
            firstError = why;
    }
};

// The title is the one the service must answer with; the signature is kept in the clear and
// enciphered by each client.
struct Sample {
    std::string title;
    std::string signature;
};

// One simulated phone on its own thread. The index decides its nodes, its source address and its
// first track. With three nodes, client 4 asks for recognitions on ports[1] and for results on
// ports[2]. The end time is tested between exchanges, so one that has begun is carried through.
void clientLoop(const std::vector<uint16_t>& ports, const std::vector<Sample>& samples, int index,
                const Options& o, std::chrono::steady_clock::time_point end, Totals& totals) {
    Client client(ports[static_cast<size_t>(index) % ports.size()]);
    // Results are asked of the next node (the same one when there is one).
    Client poller(ports[static_cast<size_t>(index + 1) % ports.size()]);
    // Ten addresses share the clients: 200 of them make 20 per address. Both connections of a
    // client use the same address, so that the service sees one phone.
    if (o.attack) {
        client.setSourceAddress("127.0.1." + std::to_string(1 + index % 10));
        poller.setSourceAddress("127.0.1." + std::to_string(1 + index % 10));
    }
    const std::string configService = "cn=V4,cn=Config,cn=Dunmere,cn=VellixiD,cn=services";
    Reply config = client.pivra("RequestConfig1", {{"imei", "unknown", ""}, {"imsi", "00101", ""}},
                                "", configService);
    totals.requests++;
    std::string deviceId, appService;
    // The configuration reply supplies the device id and the name of the recognition service, and
    // both go into the later requests.
    for (const svctest::Element* e : config.all("vellixResponse/requestConfig1/elements/config")) {
        if (e->attributes.at("key") == "guid")
            deviceId = e->attributes.at("value");
        if (e->attributes.at("key") == "service")
            appService = e->attributes.at("value");
    }
    // Without them no exchange is possible, so this client stops after one error rather than
    // failing in a loop until the end.
    if (config.status != 200 || deviceId.empty() || appService.empty()) {
        totals.fail("configuration: status " + std::to_string(config.status) + " " +
                    config.body.substr(0, 200));
        return;
    }
    // Starting at the client's own index makes neighbours play different tracks: with 20 samples,
    // client 21 begins with sample 1.
    size_t next = static_cast<size_t>(index);
    while (std::chrono::steady_clock::now() < end) {
        const Sample& s = samples[next++ % samples.size()];
        // The exchange time starts before the enciphering and so includes it.
        auto start = std::chrono::steady_clock::now();
        std::vector<uint8_t> enciphered =
            client.encipher(std::vector<uint8_t>(s.signature.begin(), s.signature.end()));
        // sampleBytes gives the length of the signature before enciphering, while the sample part
        // carries the enciphered bytes.
        Reply rec = client.pivra(
            "DoRecognition1",
            {{"tagDate", "2026-12-18T12:00:00+0000", ""},
             {"sampleBytes", std::to_string(s.signature.size()), ""},
             {"sample", std::string(enciphered.begin(), enciphered.end()), "sample.sig"}},
            deviceId, appService);
        totals.requests++;
        std::string requestId = rec.attr("vellixResponse/doRecognition1/requestId", "id");
        // Status 200 is not enough, because an error can arrive as a document with its own code.
        // An empty id, or one beginning with '<', is treated as no id at all.
        if (rec.status != 200 || rec.errorCode() != 0 || requestId.empty() || requestId[0] == '<') {
            // Called before fail, which raises the error total and keeps the text; the next
            // attempt then goes on with the next track.
            totals.count(rec.errorCode());
            totals.fail("recognition: " + rec.body.substr(0, 200));
            continue;
        }
        Reply results;
        for (;;) {
            results = poller.pivra("RequestResults1",
                                   {{"requestId", requestId, ""},
                                    {"coverartSize", "150", ""},
                                    {"thumbartSize", "72", ""},
                                    {"addoniconSize", "60", ""},
                                    {"sampleType", "audio/mid, audio/mpeg, audio/x-wav", ""}},
                                   deviceId, appService);
            totals.requests++;
            // Code 16000 alone means "ask again"; any other answer, success or error, leaves the
            // loop and is judged below.
            if (results.errorCode() != 16000)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(o.pollMs));
        }
        // Null when the reply names no track, so it is tested before its text is read.
        const svctest::Element* title =
            results.first("vellixResponse/requestResults1/tracks/track/ttitle");
        if (results.status != 200 || results.errorCode() != 0 || title == nullptr ||
            title->text != s.title) {
            totals.count(results.errorCode());
            // A reply without a track is an error but not a wrong track; this counter needs a
            // title that differs from the one played.
            if (title != nullptr && title->text != s.title)
                totals.wrongTrack++;
            totals.fail("results for " + s.title + ": " + results.body.substr(0, 200));
            continue;
        }
        // Sent by client and not by poller, so with several nodes it goes to the node that took
        // the recognition.
        long head = client.closingHead();
        totals.requests++;
        if (head != 200) {
            totals.fail("closing request: status " + std::to_string(head));
            continue;
        }
        // Reached only when recognition, result and closing request were all right, so failed
        // exchanges appear neither here nor in the times.
        totals.exchanges++;
        totals.okBySlot[totals.slot()]++;
        // The pauses between polls are part of this time, so a median cannot be read more finely
        // than the poll interval.
        double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        // Taken only now, with the requests done, and released at the end of the iteration; held
        // any earlier it would make the clients wait for one another.
        std::lock_guard lock(totals.mutex);
        totals.exchangeMs.push_back(ms);
    }
}

// Counters of the attack threads, reported apart from Totals: what happens to an attacker's
// request is not an error of the run.
struct Attack {
    std::atomic<uint64_t> slowOpened{0};
    std::atomic<uint64_t> slowEnded{0};
    std::atomic<uint64_t> floodSent{0};
    std::atomic<uint64_t> floodAccepted{0};
    std::atomic<uint64_t> floodBusy{0};
};

// 80 connections from one address, each sending a request head one byte a
// second; one the service ends is opened again at once.
void slowHeaders(uint16_t port, const std::string& address,
                 std::chrono::steady_clock::time_point end, Attack& attack) {
    // An empty slot stands for a connection that is not open, so the first pass opens all 80.
    std::vector<std::unique_ptr<svctest::RawConnection>> slots(80);
    while (std::chrono::steady_clock::now() < end) {
        for (auto& slot : slots) {
            bool closed = false;
            if (slot) {
                // Waits for nothing: the call is made to learn whether the service has closed the
                // connection.
                slot->receive(std::chrono::milliseconds(0), &closed);
                // The byte lengthens the value of the X-Slow header. The blank line that would end
                // the request head is never sent, so the service goes on waiting for it.
                if (closed || !slot->send("a")) {
                    attack.slowEnded++;
                    slot.reset();
                }
            }
            // A separate test and not an else, so that a slot emptied just above is opened again
            // in the same pass.
            if (!slot) {
                slot = std::make_unique<svctest::RawConnection>(port, address);
                attack.slowOpened++;
                // If even the first bytes cannot be sent, the slot is left empty and tried again
                // in the next pass, a second later.
                if (!slot->send("GET / HTTP/1.1\r\nHost: x\r\nX-Slow: "))
                    slot.reset();
            }
        }
        // One pass a second over the slots gives the rate of one byte a second per connection.
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

// DoRecognition as fast as the service answers, from one address as one
// device, never asking for the results.
void flood(uint16_t port, const std::string& address, const std::string& signature, int device,
           std::chrono::steady_clock::time_point end, Attack& attack) {
    Client client(port);
    client.setSourceAddress(address);
    // Enciphered once before the loop, so the thread spends its time on requests.
    const std::vector<uint8_t> enciphered =
        client.encipher(std::vector<uint8_t>(signature.begin(), signature.end()));
    // The device id is made up, and no configuration is asked for first. The number is unique per
    // thread: address 10 with connection 3 gives FLOOD-1003.
    const std::string deviceId = "FLOOD-" + std::to_string(device);
    while (std::chrono::steady_clock::now() < end) {
        Reply r = client.pivra(
            "DoRecognition1",
            {{"tagDate", "2026-12-18T12:00:00+0000", ""},
             {"sampleBytes", std::to_string(signature.size()), ""},
             {"sample", std::string(enciphered.begin(), enciphered.end()), "sample.sig"}},
            deviceId);
        // Counts every request whatever its outcome; the report gets "other" by taking the
        // accepted and busy ones away from it.
        attack.floodSent++;
        if (r.status == 200 && r.errorCode() == 0)
            attack.floodAccepted++;
        else if (r.errorCode() == 16007)
            attack.floodBusy++;
    }
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    // Steps over a name and its value; --attack, which has no value, takes one step back to make
    // up for it.
    for (int i = 1; i < argc; i += 2) {
        std::string a = argv[i];
        if (a != "--attack" && i + 1 >= argc) {
            std::cerr << a << " needs a value\n";
            return 2;
        }
        // The numbers are held to fixed ranges. Text that is no number reads as 0 and so becomes
        // the lowest value allowed.
        if (a == "--seconds")
            o.seconds = std::clamp(std::atoi(argv[i + 1]), 1, 600);
        else if (a == "--clients")
            o.clients = std::clamp(std::atoi(argv[i + 1]), 1, 1000);
        else if (a == "--tracks")
            o.tracks = std::clamp(std::atoi(argv[i + 1]), 1, 200);
        else if (a == "--poll-ms")
            o.pollMs = std::clamp(std::atoi(argv[i + 1]), 1, 2000);
        else if (a == "--service")
            o.service = argv[i + 1];
        else if (a == "--attack") {
            o.attack = true;
            --i; // takes no value
        }
        else if (a == "--catalogue")
            o.catalogue = argv[i + 1];
        else if (a == "--nodes")
            o.nodes = std::clamp(std::atoi(argv[i + 1]), 1, 16);
        else {
            std::cerr << "unknown option " << a << "\n";
            return 2;
        }
    }
    // Done before any thread exists, as libcurl asks for its global set-up.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Writing to a connection that the service has closed would otherwise end this program; with
    // the signal ignored the write fails and the sender can react.
    signal(SIGPIPE, SIG_IGN);
    const TempFolder folder("service-load");
    if (folder.path().empty()) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = folder.path();
    fs::create_directories(dir / "music");
    std::vector<Sample> samples;
    for (int t = 0; t < o.tracks; ++t) {
        // The seed depends on the track number alone, so each run makes the same music and each
        // track differs from the others.
        uint32_t seed = 1000 + static_cast<uint32_t>(t);
        std::vector<int16_t> music = TestMusic::piece(seed, 60, 8000);
        char name[32];
        std::snprintf(name, sizeof name, "melody-%03d", t);
        // The file's name without its extension is also the title that clients expect, so the
        // catalogue must take its title from there.
        testwav::write((dir / "music" / (std::string(name) + ".wav")).string(), 8000, music);
        // Seconds 20 to 30 of the piece, samples 160000 up to 240000, are what the phones "hear".
        // No noise is added, so a miss points to the service and not to the recording.
        std::vector<int16_t> clip(music.begin() + 20 * 8000, music.begin() + 30 * 8000);
        const std::vector<uint8_t> signature = testsignal::sign(clip);
        samples.push_back({name, std::string(signature.begin(), signature.end())});
    }
    const std::string catalogue = o.catalogue.empty() ? (dir / "catalogue").string() : o.catalogue;
    int status = 0;
    // Runs to its end before any node starts, so the nodes find a complete catalogue. Both a
    // program that cannot be run and one that ends with an error stop the test.
    if (process::run({o.service, "add", "--catalogue", catalogue, (dir / "music").string()}, status)
            .failed() ||
        status != 0) {
        std::cerr << "adding the catalogue failed (" << status << ")\n";
        return 1;
    }
    {
        // The stream lives in a block of its own so that it is closed, and the file complete,
        // before a service reads it.
        std::ofstream conf(dir / "service.conf");
        // Outside the attack mode the bound on pending requests follows the clients: 200 of them
        // give max(64, 400) = 400, and never less than 64.
        if (o.attack)
            // The service's default connection limits; the honest clients
            // come from ten addresses, a few dozen connections each.
            conf << "http_threads = 4\nmatch_threads = 4\n";
        else
            // Every client comes from 127.0.0.1: the per-address bounds are
            // raised to the clients' number, as for clients behind one gateway.
            conf << "max_connections = 2048\nmax_connections_per_client = 1024\nhttp_threads = "
                    "4\nmatch_threads = 4\nmax_pending_per_address = "
                 << std::max(64, 2 * o.clients) << "\n";
    }
    std::vector<uint16_t> ports;
    std::vector<pid_t> pids;
    // The nodes share the catalogue and the settings file and differ only in their port.
    for (int n = 0; n < o.nodes; ++n) {
        const uint16_t port = freePort();
        std::vector<std::string> args = {o.service,     "serve",
                                         "--catalogue", catalogue,
                                         "--config",    (dir / "service.conf").string(),
                                         "--port",      std::to_string(port)};
        // These pointers lead into the strings of args, which must stay alive and unchanged until
        // posix_spawn has returned.
        std::vector<char*> argvServe;
        for (std::string& a : args)
            argvServe.push_back(a.data());
        // posix_spawn finds the end of the arguments by this null pointer.
        argvServe.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, o.service.c_str(), nullptr, nullptr, argvServe.data(), environ) !=
            0) {
            std::perror("posix_spawn");
            return 1;
        }
        ports.push_back(port);
        pids.push_back(pid);
    }
    // Wait until every node answers (at most 10 s each).
    bool up = true;
    for (uint16_t port : ports) {
        bool answered = false;
        // 200 attempts with pauses of 50 ms make the ten seconds. A node that is still starting
        // refuses the connection, so an attempt without status 200 is simply repeated.
        for (int i = 0; i < 200 && !answered; ++i) {
            Client probe(port);
            answered = probe.get("/").status == 200;
            if (!answered)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // One silent node is enough to call the run off, as clients are spread over all ports.
        up = up && answered;
    }
    Totals totals;
    Attack attack;
    double elapsed = 0;
    if (up) {
        auto start = std::chrono::steady_clock::now();
        // Set before any client thread starts, as those threads read it without a lock.
        totals.began = start;
        auto end = start + std::chrono::seconds(o.seconds);
        std::vector<std::thread> attackers;
        // Eight threads of 80 slow connections make 640, and four addresses with eight threads
        // each make 32 flooding clients. All of them aim at the first node.
        if (o.attack) {
            for (int a = 2; a <= 9; ++a)
                attackers.emplace_back(slowHeaders, ports[0], "127.0.0." + std::to_string(a), end,
                                       std::ref(attack));
            for (int a = 10; a <= 13; ++a)
                for (int k = 0; k < 8; ++k)
                    attackers.emplace_back(flood, ports[0], "127.0.0." + std::to_string(a),
                                           std::cref(samples[0].signature), a * 100 + k, end,
                                           std::ref(attack));
        }
        // std::thread copies its arguments, hence std::cref and std::ref for what is shared. The
        // threads are joined within this block, so the objects referred to outlive them.
        std::vector<std::thread> clients;
        for (int c = 0; c < o.clients; ++c)
            clients.emplace_back(clientLoop, std::cref(ports), std::cref(samples), c, std::cref(o),
                                 end, std::ref(totals));
        for (std::thread& t : clients)
            t.join();
        for (std::thread& t : attackers)
            t.join();
        // Measured after the joins and so a little longer than --seconds, because exchanges under
        // way are finished; the rates divide by this real time.
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } else {
        // Counted as an error so that the report and the exit code show it, while the processes
        // that did start are still stopped below.
        totals.fail("the service did not come up");
    }
    long peak = 0;
    // Read before the processes are stopped, as the figure is gone afterwards. The result is the
    // largest node, not the sum.
    for (pid_t pid : pids)
        peak = std::max(peak, peakMemoryKiB(pid));
    // SIGTERM asks the service to end in its own way, and waitpid holds the program until it has.
    for (pid_t pid : pids) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }

    // No lock is needed any more, as the client threads are joined. quantile relies on this order.
    std::sort(totals.exchangeMs.begin(), totals.exchangeMs.end());
    // Takes an existing value and does not interpolate: for 200 times the median is index 0.5 *
    // 199 = 99.5, cut to 99. Without a finished exchange it gives 0.
    auto quantile = [&](double q) {
        return totals.exchangeMs.empty()
                   ? 0.0
                   : totals.exchangeMs[static_cast<size_t>(q * (totals.exchangeMs.size() - 1))];
    };
    std::printf("clients              %d\n", o.clients);
    std::printf("nodes                %d\n", o.nodes);
    std::printf("duration             %.1f s\n", elapsed);
    std::printf("tracks               %d\n", o.tracks);
    std::printf("requests             %llu\n",
                static_cast<unsigned long long>(totals.requests.load()));
    std::printf("requests/s           %.0f\n",
                elapsed > 0 ? totals.requests.load() / elapsed : 0.0);
    std::printf("tag exchanges        %llu (%.1f/s)\n",
                static_cast<unsigned long long>(totals.exchanges.load()),
                elapsed > 0 ? totals.exchanges.load() / elapsed : 0.0);
    std::printf("exchange time        median %.1f ms, p95 %.1f ms (poll every %d ms)\n",
                quantile(0.5), quantile(0.95), o.pollMs);
    std::printf("errors               %llu (busy %llu, internal failure %llu, wrong track %llu)\n",
                static_cast<unsigned long long>(totals.errors.load()),
                static_cast<unsigned long long>(totals.busy.load()),
                static_cast<unsigned long long>(totals.internal.load()),
                static_cast<unsigned long long>(totals.wrongTrack.load()));
    std::printf("service peak memory  %.1f MiB (the largest node)\n", peak / 1024.0);
    if (o.attack) {
        std::printf("slow-header attack   %llu connections opened, %llu ended by the service\n",
                    static_cast<unsigned long long>(attack.slowOpened.load()),
                    static_cast<unsigned long long>(attack.slowEnded.load()));
        std::printf("recognition flood    %llu requests: %llu accepted, %llu busy, %llu other\n",
                    static_cast<unsigned long long>(attack.floodSent.load()),
                    static_cast<unsigned long long>(attack.floodAccepted.load()),
                    static_cast<unsigned long long>(attack.floodBusy.load()),
                    static_cast<unsigned long long>(attack.floodSent.load() -
                                                    attack.floodAccepted.load() -
                                                    attack.floodBusy.load()));
    }
    // The course of the run is printed only when something failed; without errors the totals say
    // enough.
    if (totals.errors.load() > 0) {
        std::printf("by 5 s of the run    ok/errors:");
        // Prints the slots that the run reached: after 12 s the bound is 13, so slots 0, 1 and 2
        // appear. The last one may cover less than five seconds.
        for (size_t b = 0; b * 5 < static_cast<size_t>(elapsed + 1) && b < Totals::kBuckets; ++b)
            std::printf(" %u/%u", totals.okBySlot[b].load(), totals.errorsBySlot[b].load());
        std::printf("\n");
    }
    if (!totals.firstError.empty())
        std::printf("first error          %s\n", totals.firstError.c_str());
    curl_global_cleanup();
    // A single error makes the exit code 1, so a script can use the run as a test.
    return totals.errors.load() == 0 ? 0 : 1;
}
