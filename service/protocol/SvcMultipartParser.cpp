#include "service/protocol/SvcMultipartParser.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// The characters RFC 2046 allows in a boundary. None of them is CR, which the
// delimiter search relies on (see SvcMultipartParser::feed).
bool isBoundaryChar(char c) {
    if (std::isalnum(static_cast<unsigned char>(c)))
        return true;
    return std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

bool validBoundary(std::string_view boundary) {
    return !boundary.empty() && boundary.size() <= SvcMultipartParser::kMaxBoundary &&
           boundary.back() != ' ' && std::all_of(boundary.begin(), boundary.end(), isBoundaryChar);
}

// Splits "type; a=b; c="d"" parameters. Calls `onParam(key, value)` for each;
// false when the syntax is broken (an unterminated quote).
template <typename F> bool forEachParameter(std::string_view params, F onParam) {
    size_t i = 0;
    while (i < params.size()) {
        if (params[i] == ';' || params[i] == ' ' || params[i] == '\t') {
            ++i;
            continue;
        }
        size_t eq = params.find_first_of("=;", i);
        if (eq == std::string_view::npos || params[eq] == ';') {
            // A bare token without a value is tolerated and ignored.
            i = eq == std::string_view::npos ? params.size() : eq + 1;
            continue;
        }
        std::string_view key = trim(params.substr(i, eq - i));
        i = eq + 1;
        while (i < params.size() && (params[i] == ' ' || params[i] == '\t'))
            ++i;
        std::string value;
        if (i < params.size() && params[i] == '"') {
            ++i;
            bool closed = false;
            while (i < params.size()) {
                char c = params[i++];
                if (c == '\\' && i < params.size()) {
                    value.push_back(params[i++]);
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    value.push_back(c);
                }
            }
            if (!closed)
                return false;
        } else {
            size_t end = params.find(';', i);
            if (end == std::string_view::npos)
                end = params.size();
            value = std::string(trim(params.substr(i, end - i)));
            i = end;
        }
        onParam(key, value);
    }
    return true;
}

} // namespace

const char* svcMultipartStatusText(SvcMultipartStatus status) {
    switch (status) {
    case SvcMultipartStatus::Ok:
        return "ok";
    case SvcMultipartStatus::BadBoundary:
        return "the multipart boundary is not valid";
    case SvcMultipartStatus::HeaderTooLong:
        return "a part header line is too long";
    case SvcMultipartStatus::TooManyHeaders:
        return "a part has too many header lines";
    case SvcMultipartStatus::BadHeader:
        return "a part header is malformed";
    case SvcMultipartStatus::TooManyParts:
        return "the form has too many parts";
    case SvcMultipartStatus::BadDelimiter:
        return "a multipart delimiter is malformed";
    case SvcMultipartStatus::Incomplete:
        return "the form ended before its closing delimiter";
    case SvcMultipartStatus::Refused:
        return "a part of the form was refused";
    }
    return "unknown multipart status";
}

SvcMultipartParser::SvcMultipartParser(std::string_view boundary, EventHandler& handler)
    : m_handler(handler), m_delimiter("\r\n--") {
    m_delimiter.append(boundary);
    if (!validBoundary(boundary)) {
        fail(SvcMultipartStatus::BadBoundary);
        return;
    }
    // The body may begin with the first delimiter directly; matching starts
    // as if the CR LF before it had been seen.
    m_match = 2;
}

bool SvcMultipartParser::boundaryFromContentType(std::string_view contentType,
                                                 std::string& boundary) {
    size_t semicolon = contentType.find(';');
    std::string_view type = trim(contentType.substr(0, semicolon));
    if (!equalsIgnoringCase(type, "multipart/form-data") || semicolon == std::string_view::npos)
        return false;
    bool found = false;
    bool ok = forEachParameter(contentType.substr(semicolon + 1),
                               [&](std::string_view key, const std::string& value) {
                                   if (!found && equalsIgnoringCase(key, "boundary")) {
                                       boundary = value;
                                       found = true;
                                   }
                               });
    return ok && found && validBoundary(boundary);
}

SvcMultipartStatus SvcMultipartParser::fail(SvcMultipartStatus status) {
    m_state = State::Failed;
    m_status = status;
    return status;
}

void SvcMultipartParser::flushData(const char* data, size_t size) {
    if (size == 0 || m_refused)
        return;
    if (!m_handler.onPartData(data, size))
        m_refused = true;
}

bool SvcMultipartParser::headerLine() {
    size_t colon = m_line.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    std::string_view name = trim(std::string_view(m_line).substr(0, colon));
    std::string_view value = trim(std::string_view(m_line).substr(colon + 1));
    if (equalsIgnoringCase(name, "Content-Disposition")) {
        if (m_haveDisposition)
            return false;
        size_t semicolon = value.find(';');
        if (!equalsIgnoringCase(trim(value.substr(0, semicolon)), "form-data") ||
            semicolon == std::string_view::npos)
            return false;
        bool haveName = false;
        bool ok = forEachParameter(value.substr(semicolon + 1),
                                   [&](std::string_view key, const std::string& v) {
                                       if (equalsIgnoringCase(key, "name")) {
                                           m_part.name = v;
                                           haveName = true;
                                       } else if (equalsIgnoringCase(key, "filename")) {
                                           m_part.fileName = v;
                                           m_part.hasFileName = true;
                                       }
                                   });
        if (!ok || !haveName)
            return false;
        m_haveDisposition = true;
    } else if (equalsIgnoringCase(name, "Content-Type")) {
        m_part.contentType = std::string(value);
    }
    return true;
}

bool SvcMultipartParser::beginData() {
    if (!m_haveDisposition)
        return false;
    if (!m_handler.onPartBegin(m_part))
        m_refused = true;
    return true;
}

SvcMultipartStatus SvcMultipartParser::feed(const char* data, size_t size) {
    size_t i = 0;
    while (i < size) {
        switch (m_state) {
        case State::Failed:
            return m_status;
        case State::Done:
            return SvcMultipartStatus::Ok; // the epilogue is ignored
        case State::Preamble:
        case State::Data: {
            // Search for the delimiter. Matched bytes are held back, and since
            // they are a prefix of the delimiter they can be replayed from it
            // when the match fails. The delimiter starts with CR and no other
            // byte of it is CR (boundaries cannot hold one), so after a
            // mismatch no suffix of the held bytes can start a new match:
            // they are plain data and matching restarts at the current byte.
            const bool inData = m_state == State::Data;
            size_t runStart = i;
            bool complete = false;
            while (i < size) {
                if (m_match == 0) {
                    const void* cr = std::memchr(data + i, '\r', size - i);
                    if (cr == nullptr) {
                        i = size;
                        break;
                    }
                    i = static_cast<size_t>(static_cast<const char*>(cr) - data);
                }
                if (data[i] == m_delimiter[m_match]) {
                    if (m_match == 0 && inData)
                        flushData(data + runStart, i - runStart);
                    ++m_match;
                    runStart = ++i;
                    if (m_match == m_delimiter.size()) {
                        complete = true;
                        break;
                    }
                    continue;
                }
                if (inData)
                    flushData(m_delimiter.data(), m_match);
                m_match = 0;
                runStart = i; // look at this byte again
            }
            if (!complete) {
                if (inData)
                    flushData(data + runStart, i - runStart);
                if (m_refused)
                    return fail(SvcMultipartStatus::Refused);
                break;
            }
            if (inData) {
                if (m_refused || !m_handler.onPartEnd())
                    return fail(SvcMultipartStatus::Refused);
            }
            m_match = 0;
            m_state = State::AfterDelimiter;
            break;
        }
        case State::AfterDelimiter: {
            char c = data[i++];
            if (c == '-')
                m_state = State::AfterDelimiterDash;
            else if (c == '\r')
                m_state = State::AfterDelimiterCr;
            else if (c != ' ' && c != '\t')
                return fail(SvcMultipartStatus::BadDelimiter);
            break;
        }
        case State::AfterDelimiterDash:
            if (data[i++] != '-')
                return fail(SvcMultipartStatus::BadDelimiter);
            m_state = State::Done;
            break;
        case State::AfterDelimiterCr:
            if (data[i++] != '\n')
                return fail(SvcMultipartStatus::BadDelimiter);
            if (++m_partCount > kMaxParts)
                return fail(SvcMultipartStatus::TooManyParts);
            m_part = SvcMultipartPart{};
            m_haveDisposition = false;
            m_headerCount = 0;
            m_line.clear();
            m_state = State::Header;
            break;
        case State::Header: {
            char c = data[i++];
            if (c == '\r') {
                m_state = State::HeaderLf;
            } else if (c == '\n') {
                return fail(SvcMultipartStatus::BadHeader);
            } else {
                if (m_line.size() >= kMaxHeaderLine)
                    return fail(SvcMultipartStatus::HeaderTooLong);
                m_line.push_back(c);
            }
            break;
        }
        case State::HeaderLf:
            if (data[i++] != '\n')
                return fail(SvcMultipartStatus::BadHeader);
            if (m_line.empty()) {
                if (!beginData())
                    return fail(SvcMultipartStatus::BadHeader);
                if (m_refused)
                    return fail(SvcMultipartStatus::Refused);
                m_match = 0;
                m_state = State::Data;
            } else {
                if (++m_headerCount > kMaxHeadersPerPart)
                    return fail(SvcMultipartStatus::TooManyHeaders);
                if (!headerLine())
                    return fail(SvcMultipartStatus::BadHeader);
                m_line.clear();
                m_state = State::Header;
            }
            break;
        }
    }
    return m_state == State::Failed ? m_status : SvcMultipartStatus::Ok;
}

SvcMultipartStatus SvcMultipartParser::finish() {
    if (m_state == State::Failed)
        return m_status;
    if (m_state != State::Done)
        return fail(SvcMultipartStatus::Incomplete);
    return SvcMultipartStatus::Ok;
}
