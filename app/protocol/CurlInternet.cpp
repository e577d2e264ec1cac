/*
 * Implements a blocking HTTP client on one libcurl easy handle driven through a multi handle, so
 * that another thread can wake a waiting call. Connect creates the handles, a Begin call opens a
 * request, Add calls queue body buffers, and the Send call (for a GET, BeginGet itself) runs the
 * transfer until the response head is complete. Read then pulls the body and EndRequest makes room
 * for the next request. Curl's callbacks share the object's buffers under m_mutex, which the drive
 * loop releases only while it polls. After an Abort, Connect must come first again.
 */
#include "protocol/CurlInternet.h"

#include "platform/NetRoute.h"
#include "wire/UrlEncode.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Received bytes that wait for Read beyond this pause the transfer.
constexpr size_t PendingLimit = 256 * 1024;

// The function-local static makes the global set-up run once per process, even when several
// objects are constructed at the same time on different threads.
void globalInit() {
    static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    (void)done;
}

// Folds curl's codes into the few results that callers tell apart. A transfer that broke off while
// sending or receiving counts as a reset connection, and a code not listed becomes hr::Fail.
HResult fromCurl(int code) {
    switch (code) {
    case CURLE_OK:
        return hr::Ok;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return hr::NameNotResolved;
    case CURLE_COULDNT_CONNECT:
        return hr::CannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
        return hr::Timeout;
    case CURLE_OUT_OF_MEMORY:
        return hr::OutOfMemory;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return hr::InvalidServerResponse;
    case CURLE_URL_MALFORMAT:
        return hr::InvalidArg;
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        return hr::ConnectionReset;
    default:
        return hr::Fail;
    }
}

// Header lines arrive with their line ending, so CR and LF are cut at the back along with blanks;
// at the front only blanks and tabs can follow the colon.
std::string trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return std::string(s);
}

// Ends without a line break, because AddFilePart still appends a filename to the same header line;
// each caller adds the breaks itself.
std::string quotedPartHead(const std::string& name) {
    return std::string("--") + CurlInternet::Boundary +
           "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
}

// The name prefix "wwan" is tested first, so such an interface is Cellular even if it has wireless
// entries in sysfs. One sysfs hit or the prefix "wl" is enough for Wireless: "wlan0" qualifies by
// name alone, while "eth0" without such entries ends as Other.
WmConnectionStatus::Kind kindOf(const std::string& interface) {
    if (interface.rfind("wwan", 0) == 0) {
        return WmConnectionStatus::Kind::Cellular;
    }
    std::ifstream wireless("/sys/class/net/" + interface + "/wireless");
    std::ifstream phy("/sys/class/net/" + interface + "/phy80211/name");
    if (wireless.good() || phy.good() || interface.rfind("wl", 0) == 0) {
        return WmConnectionStatus::Kind::Wireless;
    }
    return WmConnectionStatus::Kind::Other;
}

} // namespace

void CurlInternet::HeaderLines::operator()(curl_slist* list) const {
    curl_slist_free_all(list);
}

CurlInternet::CurlInternet(std::string agent) : m_agent(std::move(agent)) {
    globalInit();
}

CurlInternet::~CurlInternet() {
    // Closing the handles can call onCloseSocket, which uses this object, so it has to happen here
    // while the members still exist.
    std::unique_lock lock(m_mutex);
    closeAll();
}

HResult CurlInternet::SetServer(const std::string& host, uint16_t port) {
    std::unique_lock lock(m_mutex);
    if (host.empty()) {
        return hr::InvalidArg;
    }
    // Host and port are read when a request is opened, so a change here takes effect with the next
    // request. An empty host is refused above and leaves the old pair in place.
    m_host = host;
    m_port = port;
    return hr::Ok;
}

HResult CurlInternet::Connect() {
    std::unique_lock lock(m_mutex);
    // Connecting again drops an open request and the old handles first. No traffic happens in this
    // method; a socket is opened only once a transfer runs.
    closeAll();
    if (m_host.empty()) {
        return hr::InvalidAccess;
    }
    m_multi = curl_multi_init();
    m_easy = curl_easy_init();
    if (m_multi == nullptr || m_easy == nullptr) {
        // Either handle may have been created, and closeAll skips the one that is null.
        closeAll();
        return hr::OutOfMemory;
    }
    // Clears an abort left from earlier use, which would otherwise end the first transfer on the
    // new handles at once.
    m_abortPending = false;
    return hr::Ok;
}

HResult CurlInternet::Abort() {
    std::unique_lock lock(m_mutex);
    // The worker holds the mutex except during the poll, so an Abort during curl_multi_perform
    // waits at the lock above and then finds m_polling set or the call finished. Closing the
    // handles here during a poll would pull them from under the worker.
    if (m_polling) {
        // The worker waits in curl_multi_poll; it closes the handles when it
        // wakes, which is at once.
        m_abortPending = true;
        curl_multi_wakeup(m_multi);
        return hr::Ok;
    }
    closeAll();
    return hr::Ok;
}

HResult CurlInternet::Disconnect() {
    std::unique_lock lock(m_mutex);
    closeAll();
    return hr::Ok;
}

bool CurlInternet::IsDestinationUp(bool nonCellular) const {
    const auto interface = netroute::interfaceTo(m_host.empty() ? "localhost" : m_host, m_port);
    if (!interface) {
        return false;
    }
    // Without nonCellular a known interface is enough. With it, a route over "wwan0" answers false
    // and one over "eth0" true.
    return !nonCellular || kindOf(*interface) != WmConnectionStatus::Kind::Cellular;
}

bool CurlInternet::FindOwnConnection(WmConnectionStatus& out) const {
    const auto interface = netroute::interfaceTo(m_host.empty() ? "localhost" : m_host, m_port);
    if (!interface) {
        return false;
    }
    // Built in a local object, so out stays untouched when no interface is found.
    WmConnectionStatus status;
    status.adapterName = *interface;
    status.kind = kindOf(*interface);
    switch (status.kind) {
    case WmConnectionStatus::Kind::Cellular:
        status.description = "Cellular (" + *interface + ")";
        break;
    case WmConnectionStatus::Kind::Wireless:
        status.description = "Wireless (" + *interface + ")";
        break;
    default:
        status.description = "Network (" + *interface + ")";
        break;
    }
    out = std::move(status);
    return true;
}

void CurlInternet::SetStatusCallback(StatusCallback callback) {
    std::unique_lock lock(m_mutex);
    m_statusCallback = std::move(callback);
}

void CurlInternet::SetExtraHeaders(const std::optional<std::string>& lines) {
    std::unique_lock lock(m_mutex);
    m_extraHeaders = lines;
}

uint32_t CurlInternet::GetStatusCode() const {
    std::unique_lock lock(m_mutex);
    // Answers 0 before the request is sent and again after closeRequest, so the code has to be
    // read before EndRequest.
    return m_started ? m_status : 0;
}

uint64_t CurlInternet::GetContentLength() const {
    std::unique_lock lock(m_mutex);
    if (!m_started) {
        return 0;
    }
    for (const auto& [name, value] : m_responseHeaders) {
        if (strcasecmp(name.c_str(), "Content-Length") == 0) {
            char* end = nullptr;
            const unsigned long long n = std::strtoull(value.c_str(), &end, 10);
            // The whole value must be a number: "120" gives 120 and "12x" gives 0. Since a missing
            // header gives 0 too, 0 does not prove an empty body.
            return end != value.c_str() && *end == '\0' ? n : 0;
        }
    }
    return 0;
}

HResult CurlInternet::QueryHeader(const std::string& name, char16_t* buffer, size_t* capacity) {
    std::unique_lock lock(m_mutex);
    if (capacity == nullptr) {
        return hr::InvalidArg;
    }
    // Headers can be read only once a final head is complete, so neither a half-received head nor
    // an interim one is visible to callers.
    if (!m_started || !m_headersDone) {
        return hr::InvalidAccess;
    }
    return copyHeader(m_responseHeaders, name, buffer, capacity);
}

// Checks that no request is open, sets all curl options afresh and clears the state of the
// previous transfer. Nothing is sent yet: m_requestOpen without m_started is the stage in which
// body parts can be added. The lock parameter is unused and reminds callers that they must hold
// the mutex.
HResult CurlInternet::openRequest(std::unique_lock<std::mutex>&, Method method,
                                  const std::string& path, const std::string& typeHeader,
                                  bool keepAlive) {
    if (m_easy == nullptr || m_multi == nullptr) {
        return hr::InvalidAccess;
    }
    if (m_requestOpen || !m_chain.empty()) {
        return hr::InvalidAccess;
    }
    // The reset comes before the old header list is freed, because curl keeps only a pointer to
    // that list. It also wipes the options of the last request, such as NOBODY from a HEAD, while
    // live connections stay usable.
    curl_easy_reset(m_easy);
    m_requestHeaders.reset();

    // Request headers in this order: the body type, the extra lines, then the
    // connection line; the closing HEAD puts its connection line first.
    curl_slist* list = nullptr;
    auto add = [&list](const std::string& line) {
        // On failure curl_slist_append returns null and leaves the list as it was, so the old head
        // is kept and can still be freed.
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (grown != nullptr) {
            list = grown;
        }
        return grown != nullptr;
    };
    bool ok = true;
    const std::string connection = keepAlive ? "Connection: Keep-Alive" : "Connection: close";
    if (method == Method::Head) {
        ok = add(connection);
    }
    if (!typeHeader.empty()) {
        ok = ok && add(typeHeader);
    }
    if (m_extraHeaders) {
        std::string_view rest = *m_extraHeaders;
        while (ok && !rest.empty()) {
            const size_t end = rest.find("\r\n");
            // Splits at each CR LF and skips empty lines: "A: 1\r\nB: 2\r\n" adds two headers.
            // When no break follows, find gives npos and substr takes the whole rest.
            const std::string line(rest.substr(0, end));
            if (!line.empty()) {
                ok = add(line);
            }
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        }
    }
    if (method != Method::Head) {
        ok = ok && add(connection);
    }
    // The body length is announced up front; no "100-continue" round trip.
    ok = ok && add("Expect:");
    // Ownership passes to the object even if a line failed, so the partial list is freed later.
    m_requestHeaders.reset(list);
    if (!ok) {
        return hr::OutOfMemory;
    }

    std::string url = "http://";
    url += m_host.find(':') != std::string::npos ? "[" + m_host + "]" : m_host;
    url += ":" + std::to_string(m_port) + path;

    curl_easy_setopt(m_easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(m_easy, CURLOPT_USERAGENT, m_agent.c_str());
    curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, m_requestHeaders.get());
    curl_easy_setopt(m_easy, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1});
    // A redirect is not followed; the caller sees the 3xx status and its headers.
    curl_easy_setopt(m_easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for timeouts, which would affect other threads of the process.
    curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_easy, CURLOPT_CONNECTTIMEOUT_MS, 25000L);
    // A server that sends nothing for a minute is given up, as a stalled
    // connection would be on the phone; Abort ends the wait sooner.
    curl_easy_setopt(m_easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(m_easy, CURLOPT_LOW_SPEED_TIME, 60L);
    // Limits the whole transfer, reading the body included; for curl a value of 0 means no limit.
    curl_easy_setopt(m_easy, CURLOPT_TIMEOUT_MS, static_cast<long>(m_timeLimitMs));
    // Setting this option overrides the environment's list, so loopback hosts are exempted from a
    // proxy only when the environment names no exceptions itself.
    if (std::getenv("no_proxy") == nullptr && std::getenv("NO_PROXY") == nullptr) {
        curl_easy_setopt(m_easy, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    }
    curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &CurlInternet::onWrite);
    curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &CurlInternet::onHeader);
    curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(m_easy, CURLOPT_OPENSOCKETFUNCTION, &CurlInternet::onOpenSocket);
    curl_easy_setopt(m_easy, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(m_easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlInternet::onCloseSocket);
    curl_easy_setopt(m_easy, CURLOPT_CLOSESOCKETDATA, this);
    switch (method) {
    case Method::Get:
        curl_easy_setopt(m_easy, CURLOPT_HTTPGET, 1L);
        break;
    case Method::Head:
        curl_easy_setopt(m_easy, CURLOPT_NOBODY, 1L);
        break;
    case Method::Post:
        curl_easy_setopt(m_easy, CURLOPT_POST, 1L);
        curl_easy_setopt(m_easy, CURLOPT_READFUNCTION, &CurlInternet::onRead);
        curl_easy_setopt(m_easy, CURLOPT_READDATA, this);
        break;
    }
    m_method = method;
    m_requestOpen = true;
    m_started = false;
    m_headersDone = false;
    m_transferDone = false;
    // closeRequest leaves the outcome of the last transfer in place, so it must be cleared here or
    // drive would return before sending anything.
    m_transferCode = CURLE_OK;
    m_status = 0;
    m_responseHeaders.clear();
    m_pending.clear();
    m_pendingOffset = 0;
    m_paused = false;
    m_chain.clear();
    m_chainTotal = m_chainIndex = m_chainOffset = 0;
    return hr::Ok;
}

HResult CurlInternet::startTransfer(std::unique_lock<std::mutex>&) {
    if (curl_multi_add_handle(m_multi, m_easy) != CURLM_OK) {
        return hr::Fail;
    }
    // Records that the easy handle is inside the multi handle, which tells closeRequest to take it
    // out again.
    m_started = true;
    return hr::Ok;
}

// Runs the transfer until done() holds or the transfer ends, and returns Ok in both cases, so the
// caller must look at m_transferCode to learn whether it succeeded. Curl's callbacks run inside
// curl_multi_perform with the mutex held and may therefore change members directly.
template <typename Done>
HResult CurlInternet::drive(std::unique_lock<std::mutex>& lock, Done done) {
    for (;;) {
        // Tested at the top of each round, so a wake-up from Abort is acted on before curl is
        // called again.
        if (m_abortPending) {
            return abortedCall();
        }
        if (done() || m_transferDone) {
            return hr::Ok;
        }
        int running = 0;
        if (curl_multi_perform(m_multi, &running) != CURLM_OK) {
            return hr::Fail;
        }
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
            if (message->msg == CURLMSG_DONE) {
                m_transferDone = true;
                m_transferCode = message->data.result;
            }
        }
        // The perform call may just have satisfied the condition. Polling now could wait up to a
        // second for nothing, so the loop goes back to its exit checks instead.
        if (done() || m_transferDone) {
            continue;
        }
        m_polling = true;
        // The handle is copied while the lock is held, so the member is not read during the
        // unlocked poll. The poll returns on socket activity, on a wake-up from Abort or after
        // 1000 ms.
        CURLM* multi = m_multi;
        lock.unlock();
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        lock.lock();
        m_polling = false;
    }
}

HResult CurlInternet::transferResult() const {
    return fromCurl(m_transferCode);
}

HResult CurlInternet::abortedCall() {
    // Closes the handles on the worker's own thread, which is no longer polling at this point.
    closeAll();
    m_abortPending = false;
    return hr::Abort;
}

HResult CurlInternet::sendBody(std::unique_lock<std::mutex>& lock) {
    // The exact size lets curl send a Content-Length for a POST; a GET has no queued parts, so its
    // total is 0.
    curl_easy_setopt(m_easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_chainTotal));
    HResult result = startTransfer(lock);
    if (result.isOk()) {
        // Stops as soon as the final head is in. Body bytes that came along wait in m_pending, and
        // the rest is fetched by Read.
        result = drive(lock, [this] { return m_headersDone; });
    }
    // An abort has already closed the request and both handles, so there is nothing left to clean
    // up.
    if (result == hr::Abort) {
        return result;
    }
    // The transfer ended before a complete final head arrived. If curl itself reports no error,
    // the reply is still unusable and becomes InvalidServerResponse.
    if (result.isOk() && !m_headersDone) {
        result = m_transferCode != CURLE_OK ? transferResult() : HResult(hr::InvalidServerResponse);
    }
    if (result.failed()) {
        // Without this the failed request would stay open and openRequest would refuse the next
        // one.
        closeRequest();
    }
    m_bodyKind = BodyKind::None;
    return result;
}

// Ends the request but keeps both handles, so the next request can reuse the connection. Removing
// the easy handle stops a transfer that is still running. Calling it with no request open changes
// nothing of use, which lets each error path call it freely.
void CurlInternet::closeRequest() {
    if (m_started && m_multi != nullptr && m_easy != nullptr) {
        curl_multi_remove_handle(m_multi, m_easy);
    }
    m_started = false;
    m_requestOpen = false;
    m_bodyKind = BodyKind::None;
    m_chain.clear();
    m_chainTotal = m_chainIndex = m_chainOffset = 0;
    m_pending.clear();
    m_pendingOffset = 0;
    m_paused = false;
    m_headersDone = false;
    m_responseHeaders.clear();
    m_status = 0;
}

void CurlInternet::closeAll() {
    // Comes first because it needs both handles: the easy handle must leave the multi handle
    // before either one is cleaned up.
    closeRequest();
    // Handles are taken out of the object before they are closed, so a second
    // close (Abort after Disconnect, a worker after Abort) finds nothing.
    CURL* easy = std::exchange(m_easy, nullptr);
    CURLM* multi = std::exchange(m_multi, nullptr);
    if (easy != nullptr) {
        curl_easy_cleanup(easy);
    }
    if (multi != nullptr) {
        curl_multi_cleanup(multi);
    }
    // Freed only after the easy handle is gone, since that handle pointed to the list.
    m_requestHeaders.reset();
    m_connected = false;
}

HResult CurlInternet::SendClosingHead() {
    std::unique_lock lock(m_mutex);
    HResult result = openRequest(lock, Method::Head, "/", "", false);
    if (result.failed()) {
        return result;
    }
    result = startTransfer(lock);
    if (result.isOk()) {
        // The condition never holds, so the loop runs until the whole transfer is over; a HEAD
        // reply has no body for Read to fetch.
        result = drive(lock, [] { return false; });
    }
    if (result == hr::Abort) {
        return result;
    }
    if (result.isOk()) {
        result = transferResult();
    }
    closeRequest();
    return result;
}

HResult CurlInternet::BeginGet(const std::string& path, bool keepAlive) {
    std::unique_lock lock(m_mutex);
    HResult result = openRequest(lock, Method::Get, path, "", keepAlive);
    if (result.failed()) {
        return result;
    }
    return sendBody(lock);
}

// Blocks until the buffer is full or the body ends, so a short count means the end was reached.
// For a non-zero size, Ok with a count of 0 marks the end of the body.
HResult CurlInternet::Read(void* buffer, size_t size, size_t* read) {
    std::unique_lock lock(m_mutex);
    if (read == nullptr || (buffer == nullptr && size > 0)) {
        return hr::InvalidArg;
    }
    *read = 0;
    if (!m_started) {
        return hr::InvalidAccess;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    size_t count = 0;
    while (count < size) {
        const size_t available = m_pending.size() - m_pendingOffset;
        if (available > 0) {
            const size_t n = std::min(available, size - count);
            std::memcpy(out + count, m_pending.data() + m_pendingOffset, n);
            m_pendingOffset += n;
            count += n;
            // Once all bytes are taken the buffer is emptied, so it does not grow by the whole
            // length of the body.
            if (m_pendingOffset == m_pending.size()) {
                m_pending.clear();
                m_pendingOffset = 0;
            }
            continue;
        }
        if (m_transferDone) {
            // Bytes received before a failure are delivered first. If 100 bytes came before a
            // reset, a Read of 4096 returns 100 with Ok, and the next Read finds nothing left and
            // returns the failure.
            if (m_transferCode != CURLE_OK && count == 0) {
                const HResult failure = transferResult();
                closeRequest();
                return failure;
            }
            break;
        }
        if (m_paused) {
            // The flag is cleared before the unpause, because curl may call onWrite from within
            // curl_easy_pause and that call may set it again.
            m_paused = false;
            curl_easy_pause(m_easy, CURLPAUSE_CONT);
        }
        const HResult result = drive(lock, [this] { return m_pending.size() > m_pendingOffset; });
        if (result.failed()) {
            if (result != hr::Abort) {
                closeRequest();
            }
            return result;
        }
    }
    *read = count;
    return hr::Ok;
}

HResult CurlInternet::EndRequest() {
    std::unique_lock lock(m_mutex);
    closeRequest();
    return hr::Ok;
}

HResult CurlInternet::BeginMultipartPost(const std::string& path, bool keepAlive) {
    std::unique_lock lock(m_mutex);
    const HResult result = openRequest(
        lock, Method::Post, path,
        std::string("Content-Type: multipart/form-data; boundary=") + Boundary, keepAlive);
    if (result.isOk()) {
        // The body kind admits only the matching Add and Send calls, so form fields cannot end up
        // in a multipart body.
        m_bodyKind = BodyKind::Multipart;
    }
    return result;
}

void CurlInternet::appendBody(std::string bytes) {
    // The size is taken before the move empties the string. The total must equal the sum of the
    // queued buffers, since sendBody announces it as the body length.
    m_chainTotal += bytes.size();
    m_chain.push_back(std::move(bytes));
}

HResult CurlInternet::AddTextPart(const Text& name, const Text& value) {
    std::unique_lock lock(m_mutex);
    // Parts are accepted only between the Begin and Send calls; once the transfer has started, the
    // announced length is fixed.
    if (!m_requestOpen || m_started || m_bodyKind != BodyKind::Multipart) {
        return hr::InvalidAccess;
    }
    std::string part = quotedPartHead(text::toUtf8(name));
    part += "\r\n\r\n";
    part += text::toUtf8(value);
    part += "\r\n";
    appendBody(std::move(part));
    return hr::Ok;
}

HResult CurlInternet::AddFilePart(const Text& name, const Text& fileName, const uint8_t* data,
                                  size_t length) {
    std::unique_lock lock(m_mutex);
    if (!m_requestOpen || m_started || m_bodyKind != BodyKind::Multipart) {
        return hr::InvalidAccess;
    }
    if (data == nullptr && length > 0) {
        return hr::InvalidArg;
    }
    std::string part = quotedPartHead(text::toUtf8(name));
    part += "; filename=\"" + text::toUtf8(fileName) + "\"\r\n";
    part += "Content-Type: application/octet-stream\r\n\r\n";
    // The file bytes are copied into the part, so the caller may free its data as soon as this
    // returns.
    part.append(reinterpret_cast<const char*>(data), length);
    part += "\r\n";
    appendBody(std::move(part));
    return hr::Ok;
}

HResult CurlInternet::SendMultipart() {
    std::unique_lock lock(m_mutex);
    if (!m_requestOpen || m_started || m_bodyKind != BodyKind::Multipart) {
        return hr::InvalidAccess;
    }
    // The closing delimiter needs no line break before it, because each part already ends with
    // one.
    appendBody(std::string("--") + Boundary + "--");
    return sendBody(lock);
}

HResult CurlInternet::BeginFormPost(const std::string& path, bool keepAlive) {
    std::unique_lock lock(m_mutex);
    const HResult result =
        openRequest(lock, Method::Post, path,
                    "Content-Type: application/x-www-form-urlencoded; charset=utf-8", keepAlive);
    if (result.isOk()) {
        m_bodyKind = BodyKind::Form;
    }
    return result;
}

HResult CurlInternet::AddFormField(const Text& name, const Text& value) {
    std::unique_lock lock(m_mutex);
    if (!m_requestOpen || m_started || m_bodyKind != BodyKind::Form) {
        return hr::InvalidAccess;
    }
    // Only the first field goes without a separator: a=1 and b=2 are queued as "a=1" and "&b=2", 7
    // bytes in total.
    std::string field = m_chain.empty() ? "" : "&";
    field += UrlEncode(text::toUtf8(name), UrlEncodeMode::Form);
    field += "=";
    field += UrlEncode(text::toUtf8(value), UrlEncodeMode::Form);
    appendBody(std::move(field));
    return hr::Ok;
}

HResult CurlInternet::SendForm() {
    std::unique_lock lock(m_mutex);
    if (!m_requestOpen || m_started || m_bodyKind != BodyKind::Form) {
        return hr::InvalidAccess;
    }
    return sendBody(lock);
}

size_t CurlInternet::onWrite(char* data, size_t size, size_t count, void* userdata) {
    auto* self = static_cast<CurlInternet*>(userdata);
    const size_t n = size * count;
    // The check comes before the append, so the limit can be passed by one piece: with 262143
    // bytes waiting, a piece of 16384 is still taken, and the next call pauses.
    if (self->m_pending.size() - self->m_pendingOffset >= PendingLimit) {
        // Curl keeps these bytes and delivers them again after the unpause.
        self->m_paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    self->m_pending.append(data, n);
    return n;
}

size_t CurlInternet::onHeader(char* data, size_t size, size_t count, void* userdata) {
    auto* self = static_cast<CurlInternet*>(userdata);
    const size_t n = size * count;
    // Curl passes the line without a terminating zero, so its length has to come from the
    // arguments.
    const std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        // A status line starts a new head (after an interim 1xx one too).
        const size_t space = line.find(' ');
        // In "HTTP/1.1 200 OK" the first space is at index 8, so the three characters from index 9
        // give 200. A line without a space gives 0, which never completes the head.
        self->m_status = space == std::string_view::npos
                             ? 0
                             : static_cast<uint32_t>(std::strtoul(
                                   std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10));
        self->m_responseHeaders.clear();
        self->m_headersDone = false;
    } else if (line == "\r\n" || line == "\n") {
        // The blank line after an interim head such as 100 does not count as the end, so drive
        // goes on waiting for the final status.
        if (self->m_status >= 200) {
            self->m_headersDone = true;
        }
    } else {
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            self->m_responseHeaders.emplace_back(trimmed(line.substr(0, colon)),
                                                 trimmed(line.substr(colon + 1)));
        }
    }
    return n;
}

// Feeds the queued buffers to curl in order. With parts of 10 and 5 bytes and room for 12, the
// first call takes 10 and 2 bytes, the next one the remaining 3, and a return of 0 then tells curl
// that the body is over.
size_t CurlInternet::onRead(char* data, size_t size, size_t count, void* userdata) {
    auto* self = static_cast<CurlInternet*>(userdata);
    const size_t room = size * count;
    size_t written = 0;
    // A write may take fewer bytes than a buffer holds; the rest of the same
    // buffer goes next.
    while (written < room && self->m_chainIndex < self->m_chain.size()) {
        const std::string& part = self->m_chain[self->m_chainIndex];
        const size_t n = std::min(room - written, part.size() - self->m_chainOffset);
        std::memcpy(data + written, part.data() + self->m_chainOffset, n);
        written += n;
        self->m_chainOffset += n;
        if (self->m_chainOffset == part.size()) {
            ++self->m_chainIndex;
            self->m_chainOffset = 0;
        }
    }
    return written;
}

int CurlInternet::onOpenSocket(void* userdata, int, void* address) {
    auto* self = static_cast<CurlInternet*>(userdata);
    auto* addr = static_cast<curl_sockaddr*>(address);
    // SOCK_CLOEXEC keeps the descriptor from being inherited by a program that the process starts.
    const int fd = socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
    if (fd < 0) {
        return CURL_SOCKET_BAD;
    }
    ++self->m_socketsOpened;
    self->m_connected = true;
    if (self->m_statusCallback) {
        // Runs with m_mutex held, so the callback must not call a method of this object that locks
        // it.
        self->m_statusCallback(StatusConnectedToServer);
    }
    return fd;
}

// Can also run from closeAll, when curl drops its kept connections, so a status report may come
// during Connect, Disconnect or destruction. The callback is told before the descriptor is closed.
int CurlInternet::onCloseSocket(void* userdata, int fd) {
    auto* self = static_cast<CurlInternet*>(userdata);
    self->m_connected = false;
    if (self->m_statusCallback) {
        self->m_statusCallback(StatusConnectionClosed);
    }
    return close(fd);
}
