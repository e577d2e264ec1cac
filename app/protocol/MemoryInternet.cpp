#include "protocol/MemoryInternet.h"

#include <cstring>

void MemoryInternet::SetReply(uint32_t status,
                              std::vector<std::pair<std::string, std::string>> headers,
                              std::string body) {
    m_status = status;
    m_headers = std::move(headers);
    m_body = std::move(body);
}

HResult MemoryInternet::SetServer(const std::string&, uint16_t) {
    return hr::Ok;
}

HResult MemoryInternet::Connect() {
    m_connected = true;
    return hr::Ok;
}

HResult MemoryInternet::Abort() {
    return Disconnect();
}

HResult MemoryInternet::Disconnect() {
    m_connected = false;
    m_open = false;
    m_sentBody = false;
    return hr::Ok;
}

uint32_t MemoryInternet::GetStatusCode() const {
    return m_sentBody ? m_status : 0;
}

uint64_t MemoryInternet::GetContentLength() const {
    return m_sentBody ? m_body.size() : 0;
}

HResult MemoryInternet::QueryHeader(const std::string& name, char16_t* buffer, size_t* capacity) {
    if (capacity == nullptr) {
        return hr::InvalidArg;
    }
    if (!m_sentBody) {
        return hr::InvalidAccess;
    }
    return copyHeader(m_headers, name, buffer, capacity);
}

HResult MemoryInternet::SendClosingHead() {
    if (m_open) {
        return hr::InvalidAccess;
    }
    m_sent.push_back({"HEAD", "/", false, {}});
    return hr::Ok;
}

HResult MemoryInternet::begin(const char* method, const std::string& path, bool keepAlive) {
    if (m_open) {
        return hr::InvalidAccess;
    }
    m_open = true;
    m_sentBody = false;
    m_offset = 0;
    m_sent.push_back({method, path, keepAlive, {}});
    return hr::Ok;
}

HResult MemoryInternet::send() {
    if (!m_open || m_sentBody) {
        return hr::InvalidAccess;
    }
    if (m_sendFailure.failed()) {
        const HResult failure = std::exchange(m_sendFailure, hr::Ok);
        m_open = false;
        return failure;
    }
    m_sentBody = true;
    ++m_sends;
    return hr::Ok;
}

HResult MemoryInternet::BeginGet(const std::string& path, bool keepAlive) {
    const HResult result = begin("GET", path, keepAlive);
    return result.failed() ? result : send();
}

HResult MemoryInternet::Read(void* buffer, size_t size, size_t* read) {
    if (read == nullptr) {
        return hr::InvalidArg;
    }
    *read = 0;
    if (!m_sentBody) {
        return hr::InvalidAccess;
    }
    size_t n = std::min(size, m_body.size() - m_offset);
    if (m_maxRead != 0) {
        n = std::min(n, m_maxRead);
    }
    std::memcpy(buffer, m_body.data() + m_offset, n);
    m_offset += n;
    *read = n;
    return hr::Ok;
}

HResult MemoryInternet::EndRequest() {
    m_open = false;
    m_sentBody = false;
    return hr::Ok;
}

HResult MemoryInternet::BeginMultipartPost(const std::string& path, bool keepAlive) {
    return begin("POST", path, keepAlive);
}

HResult MemoryInternet::AddTextPart(const Text& name, const Text& value) {
    if (!m_open || m_sentBody) {
        return hr::InvalidAccess;
    }
    m_sent.back().parts.push_back({text::toUtf8(name), std::nullopt, text::toUtf8(value)});
    return hr::Ok;
}

HResult MemoryInternet::AddFilePart(const Text& name, const Text& fileName, const uint8_t* data,
                                    size_t length) {
    if (!m_open || m_sentBody) {
        return hr::InvalidAccess;
    }
    m_sent.back().parts.push_back({text::toUtf8(name), text::toUtf8(fileName),
                                   std::string(reinterpret_cast<const char*>(data), length)});
    return hr::Ok;
}

HResult MemoryInternet::SendMultipart() {
    return send();
}

HResult MemoryInternet::BeginFormPost(const std::string& path, bool keepAlive) {
    return begin("POST", path, keepAlive);
}

HResult MemoryInternet::AddFormField(const Text& name, const Text& value) {
    return AddTextPart(name, value);
}

HResult MemoryInternet::SendForm() {
    return send();
}
