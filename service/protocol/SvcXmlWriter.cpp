#include "service/protocol/SvcXmlWriter.h"

#include <cstdint>

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one (or
// encodes a character XML cannot hold).
size_t validSequence(std::string_view s, size_t i) {
    auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    uint8_t b0 = byte(i);
    if (b0 < 0x80) {
        if (b0 < 0x20 && b0 != '\t' && b0 != '\n' && b0 != '\r')
            return 0;
        return 1;
    }
    size_t len = 0;
    uint32_t cp = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    if (i + len > s.size())
        return 0;
    for (size_t k = 1; k < len; ++k) {
        uint8_t b = byte(i + k);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
        return 0;
    return len;
}

} // namespace

SvcXmlWriter::SvcXmlWriter() : m_out("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") {}

std::string SvcXmlWriter::escape(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    size_t i = 0;
    while (i < value.size()) {
        size_t len = validSequence(value, i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        if (len == 1) {
            switch (value[i]) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            case '\r':
                out += "&#13;";
                break;
            case '\n':
                out += "&#10;";
                break;
            case '\t':
                out += "&#9;";
                break;
            default:
                out.push_back(value[i]);
            }
        } else {
            out.append(value.substr(i, len));
        }
        i += len;
    }
    return out;
}

void SvcXmlWriter::endStartTag() {
    if (m_inStartTag) {
        m_out.push_back('>');
        m_inStartTag = false;
    }
}

SvcXmlWriter& SvcXmlWriter::open(std::string_view name) {
    endStartTag();
    m_out.push_back('<');
    m_out.append(name);
    m_open.emplace_back(name);
    m_inStartTag = true;
    return *this;
}

SvcXmlWriter& SvcXmlWriter::attribute(std::string_view name, std::string_view value) {
    if (!m_inStartTag)
        return *this;
    m_out.push_back(' ');
    m_out.append(name);
    m_out += "=\"";
    m_out += escape(value);
    m_out.push_back('"');
    return *this;
}

SvcXmlWriter& SvcXmlWriter::attribute(std::string_view name, unsigned long long value) {
    return attribute(name, std::to_string(value));
}

SvcXmlWriter& SvcXmlWriter::text(std::string_view value) {
    endStartTag();
    m_out += escape(value);
    return *this;
}

SvcXmlWriter& SvcXmlWriter::close() {
    if (m_open.empty())
        return *this;
    if (m_inStartTag) {
        m_out += "/>";
        m_inStartTag = false;
    } else {
        m_out += "</";
        m_out += m_open.back();
        m_out.push_back('>');
    }
    m_open.pop_back();
    return *this;
}

SvcXmlWriter& SvcXmlWriter::element(std::string_view name, std::string_view value) {
    return open(name).text(value).close();
}

std::string SvcXmlWriter::finish() {
    while (!m_open.empty())
        close();
    m_out.push_back('\n');
    return std::move(m_out);
}
