#pragma once
// A transport that answers from memory: a fixed status, headers and body.
//
// For tests and fuzzing of the code above the transport: the request client's
// fields (every part added is recorded), the reply framework and the readers
// (the body is served in pieces of at most `maxRead` bytes, so a test can feed
// the parser in any chunking). Nothing goes on a network.

#include "protocol/WmInternet.h"

#include <string>
#include <utility>
#include <vector>

class MemoryInternet final : public WmInternet {
public:
    struct Part {
        std::string name;
        std::optional<std::string> fileName; // set for file parts
        std::string value;                   // UTF-8 text or raw file bytes
    };
    struct SentRequest {
        std::string method;
        std::string path;
        bool keepAlive = false;
        std::vector<Part> parts;
    };

    MemoryInternet() = default;

    // The reply every later request gets.
    void SetReply(uint32_t status, std::vector<std::pair<std::string, std::string>> headers,
                  std::string body);
    // The body is handed out at most this many bytes per Read (0: no limit).
    void SetMaxRead(size_t maxRead) { m_maxRead = maxRead; }
    // Makes the next Send fail with this code.
    void FailNextSend(HResult code) { m_sendFailure = code; }

    const std::vector<SentRequest>& sent() const { return m_sent; }
    bool requestOpen() const { return m_open; }
    // How many requests were actually sent (Send called successfully).
    size_t sends() const { return m_sends; }

    HResult SetServer(const std::string& host, uint16_t port) override;
    HResult Connect() override;
    HResult Abort() override;
    HResult Disconnect() override;
    bool IsConnected() const override { return m_connected; }
    bool IsDestinationUp(bool) const override { return m_connected; }
    bool FindOwnConnection(WmConnectionStatus&) const override { return false; }
    uint32_t GetStatusCode() const override;
    uint64_t GetContentLength() const override;
    HResult QueryHeader(const std::string& name, char16_t* buffer, size_t* capacity) override;
    void SetExtraHeaders(const std::optional<std::string>&) override {}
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
    void SetStatusCallback(StatusCallback) override {}

private:
    HResult begin(const char* method, const std::string& path, bool keepAlive);
    HResult send();

    uint32_t m_status = 200;
    std::vector<std::pair<std::string, std::string>> m_headers;
    std::string m_body;
    size_t m_maxRead = 0;
    HResult m_sendFailure = hr::Ok;

    bool m_connected = false;
    bool m_open = false;
    bool m_sentBody = false;
    size_t m_offset = 0;
    size_t m_sends = 0;
    std::vector<SentRequest> m_sent;
};
