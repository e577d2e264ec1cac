#pragma once
// The transport over libcurl.
//
// One easy handle per transport, driven by a multi handle of its own: the
// multi handle keeps the server connection alive between requests, and lets
// Abort (from any thread) wake a blocked call with curl_multi_wakeup. Every
// worker-side call holds the transport's mutex except while it waits in
// curl_multi_poll, so Abort either finds the worker waiting (and wakes it; the
// worker then closes the handles) or finds it outside any call (and closes
// the handles itself). No handle is ever closed twice.
//
// Request bodies are a chain of buffers whose total is announced as the
// Content-Length; curl reads them in order. Response bodies are pulled:
// received bytes wait in a bounded buffer (curl is paused when it is full)
// until Read takes them. Redirects are never followed.

#include "protocol/WmInternet.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

typedef void CURL;
typedef void CURLM;
struct curl_slist;

class CurlInternet final : public WmInternet {
public:
    static constexpr const char* Boundary = "p4J575sJ0WzB86aE";

    explicit CurlInternet(std::string agent);
    ~CurlInternet() override;
    CurlInternet(const CurlInternet&) = delete;
    CurlInternet& operator=(const CurlInternet&) = delete;

    HResult SetServer(const std::string& host, uint16_t port) override;
    HResult Connect() override;
    HResult Abort() override;
    HResult Disconnect() override;
    bool IsConnected() const override { return m_connected.load(); }
    bool IsDestinationUp(bool nonCellular = false) const override;
    bool FindOwnConnection(WmConnectionStatus& out) const override;

    uint32_t GetStatusCode() const override;
    uint64_t GetContentLength() const override;
    HResult QueryHeader(const std::string& name, char16_t* buffer, size_t* capacity) override;

    void SetExtraHeaders(const std::optional<std::string>& lines) override;
    void SetRequestTimeLimit(uint32_t milliseconds) override { m_timeLimitMs = milliseconds; }
    HResult SendClosingHead() override;
    HResult BeginGet(const std::string& path, bool keepAlive) override;
    HResult Read(void* buffer, size_t size, size_t* read) override;
    HResult EndRequest() override;

    HResult BeginMultipartPost(const std::string& path, bool keepAlive) override;
    HResult AddTextPart(const Text& name, const Text& value) override;
    HResult AddFilePart(const Text& name, const Text& fileName, const uint8_t* data,
                        size_t length) override;
    HResult SendMultipart() override;

    HResult BeginFormPost(const std::string& path, bool keepAlive) override;
    HResult AddFormField(const Text& name, const Text& value) override;
    HResult SendForm() override;

    void SetStatusCallback(StatusCallback callback) override;

    // Connections opened so far by this transport (for tests and diagnostics).
    uint32_t connectionsOpened() const { return m_socketsOpened.load(); }

private:
    enum class BodyKind { None, Multipart, Form };
    enum class Method { Get, Post, Head };

    struct HeaderLines {
        void operator()(curl_slist* list) const;
    };
    using HeaderList = std::unique_ptr<curl_slist, HeaderLines>;

    // Everything below is guarded by m_mutex.
    HResult openRequest(std::unique_lock<std::mutex>& lock, Method method, const std::string& path,
                        const std::string& typeHeader, bool keepAlive);
    HResult startTransfer(std::unique_lock<std::mutex>& lock);
    template <typename Done> HResult drive(std::unique_lock<std::mutex>& lock, Done done);
    HResult transferResult() const;
    HResult sendBody(std::unique_lock<std::mutex>& lock);
    void closeRequest();
    void closeAll();
    HResult abortedCall();
    void appendBody(std::string bytes);

    static size_t onWrite(char* data, size_t size, size_t count, void* self);
    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static size_t onRead(char* data, size_t size, size_t count, void* self);
    static int onCloseSocket(void* self, int fd);
    static int onOpenSocket(void* self, int purpose, void* address);

    const std::string m_agent;
    std::string m_host;
    uint16_t m_port = 80;
    std::optional<std::string> m_extraHeaders;
    uint32_t m_timeLimitMs = 0;
    StatusCallback m_statusCallback;

    mutable std::mutex m_mutex;
    bool m_polling = false;
    bool m_abortPending = false;
    std::atomic<bool> m_connected{false};
    std::atomic<uint32_t> m_socketsOpened{0};

    CURLM* m_multi = nullptr;
    CURL* m_easy = nullptr;
    HeaderList m_requestHeaders;

    // The request being built or in progress.
    bool m_requestOpen = false;
    bool m_started = false;
    BodyKind m_bodyKind = BodyKind::None;
    Method m_method = Method::Get;
    std::vector<std::string> m_chain;
    size_t m_chainTotal = 0;
    size_t m_chainIndex = 0;
    size_t m_chainOffset = 0;

    // The response.
    bool m_headersDone = false;
    bool m_transferDone = false;
    int m_transferCode = 0;
    uint32_t m_status = 0;
    std::vector<std::pair<std::string, std::string>> m_responseHeaders;
    std::string m_pending;
    size_t m_pendingOffset = 0;
    bool m_paused = false;
};
