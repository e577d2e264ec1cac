/*
 * Turns the lines of the registry text into typed values and back. The two readers, one for text
 * in memory and one for a file descriptor, split their input at line breaks and hand the lines to
 * parseLine, which adds to the key map or reports the line as unusable. The current section is the
 * only parsing state carried from line to line, so order matters: a value belongs to the last
 * header before it. The writer walks the map in its sorted order and escapes quotes, backslashes
 * and control characters, so that a value stays on one line.
 */
#include "settings/WmRegistryFileFormat.h"

#include "platform/SystemError.h"
#include "platform/Text.h"

#include <cerrno>
#include <charconv>
#include <set>
#include <unistd.h>

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// A carriage return counts as blank, which lets files with CRLF line ends parse. Only the view
// narrows, so the result lives no longer than the caller's buffer.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (isBlank(s.front()) || s.front() == '\r')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (isBlank(s.back()) || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

// A value may be followed by a comment ("secs = dword:10  # seconds"); the
// writer never puts one there, so this only serves hand edits.
std::string_view withoutComment(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        // The mark counts only at the start or after a blank: "10 # x" gives "10", while "10#x"
        // stays whole and then fails as a number.
        if ((s[i] == '#' || s[i] == ';') && (i == 0 || isBlank(s[i - 1]))) {
            return trim(s.substr(0, i));
        }
    }
    return s;
}

// Reader and writer share this test for names without quotes, so a change here affects both.
// Letting in a blank or '=' would make the reader swallow the separator as part of the name.
bool isBareNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

bool hasControl(std::string_view s) {
    for (const char c : s) {
        // Where char is signed, the bytes of a multi-byte UTF-8 character are negative and would
        // count as below 0x20 without this cast.
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7F) {
            return true;
        }
    }
    return false;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Parses a quoted string at the start of s; on success s is left after the
// closing quote.
bool parseQuoted(std::string_view& s, std::string& out) {
    if (s.empty() || s.front() != '"') {
        return false;
    }
    out.clear();
    size_t i = 1;
    // Handles one character or one escape per turn. s is narrowed only at the closing quote, so
    // after a failure the caller's view is unchanged, though out may hold part of the text.
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"') {
            s.remove_prefix(i + 1);
            return true;
        }
        if (c != '\\') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 >= s.size()) {
            return false;
        }
        const char e = s[i + 1];
        switch (e) {
        case '\\':
        case '"':
            out += e;
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'x': {
            // The digits sit at i + 2 and i + 3. An escape such as \x1b takes four characters:
            // this case adds 2 to i and the step after the switch adds the other 2.
            if (i + 3 >= s.size()) {
                return false;
            }
            const int hi = hexDigit(s[i + 2]);
            const int lo = hexDigit(s[i + 3]);
            const int byte = hi * 16 + lo;
            // Only ASCII, and never a terminator, so that the text stays
            // valid UTF-8 and one piece.
            if (hi < 0 || lo < 0 || byte == 0 || byte >= 0x80) {
                return false;
            }
            out += static_cast<char>(byte);
            i += 2;
            break;
        }
        default:
            return false;
        }
        i += 2;
    }
    return false;
}

// Writes the form parseQuoted reads. Control characters must be escaped because hasControl refuses
// a line that holds them raw; 0x1B goes out as \x1b. Bytes from 0x80 up are copied unchanged, so
// UTF-8 text stays readable in the file.
void appendQuoted(std::string& out, std::string_view s) {
    static const char* const hex = "0123456789abcdef";
    out += '"';
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (u < 0x20 || u == 0x7F) {
                out += "\\x";
                out += hex[u >> 4];
                out += hex[u & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

bool parseNumber(std::string_view s, uint32_t& out) {
    s = trim(s);
    int base = 10;
    // A lone "0x" is too short for this branch, is read as decimal, stops at the x and is refused.
    // A leading zero does not mean octal: "010" is ten.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty()) {
        return false;
    }
    uint32_t value = 0;
    // from_chars accepts no sign for an unsigned result and reports overflow, so "-1" and
    // "4294967296" both fail. Comparing end with the end of the input refuses leftovers, as in
    // "12x".
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
    if (ec != std::errc() || end != s.data() + s.size()) {
        return false;
    }
    out = value;
    return true;
}

bool parseHexBytes(std::string_view s, std::vector<uint8_t>& out) {
    out.clear();
    s = trim(s);
    // No digits at all is a valid value of zero bytes, which is also how appendValue writes empty
    // data.
    if (s.empty()) {
        return true;
    }
    while (true) {
        s = trim(s);
        // Each comma must be followed by another byte, so "01," fails here with nothing left to
        // read.
        if (s.size() < 2) {
            return false;
        }
        const int hi = hexDigit(s[0]);
        const int lo = hexDigit(s[1]);
        // A value at the limit of 262144 bytes, written as two digits and a comma each, takes
        // about 786432 characters, which still fits within MaxLineLength. Raising the value limit
        // alone could produce lines the reader drops.
        if (hi < 0 || lo < 0 || out.size() >= WmRegistryFile::MaxValueSize) {
            return false;
        }
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
        s = trim(s.substr(2));
        if (s.empty()) {
            return true;
        }
        if (s.front() != ',') {
            return false;
        }
        s.remove_prefix(1);
    }
}

// Low byte first, then a two-byte terminator: "A" becomes 41 00 00 00, and an empty text becomes
// 00 00 rather than no bytes.
std::vector<uint8_t> utf16Bytes(const Text& t) {
    std::vector<uint8_t> bytes;
    bytes.reserve(t.size() * 2 + 2);
    for (const char16_t c : t) {
        bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

// The text of a stored text value: its UTF-16 characters up to the terminator.
Text textOf(const std::vector<uint8_t>& data) {
    Text t;
    // Takes whole pairs only, so an odd last byte is ignored, and data without a terminator just
    // ends the text.
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        const auto c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (c == 0) {
            break;
        }
        t += c;
    }
    return t;
}

void appendValue(std::string& out, const std::string& name, const WmRegistryFile::Value& v) {
    static const char* const hex = "0123456789abcdef";
    // An empty name cannot be bare, because the parser wants at least one character before '='. It
    // is written as a pair of quotes.
    bool bare = !name.empty();
    for (const char c : name) {
        bare = bare && isBareNameChar(c);
    }
    if (bare) {
        out += name;
    } else {
        appendQuoted(out, name);
    }
    out += " = ";
    if (v.type == WmRegistryFile::Type::Number && v.data.size() == 4) {
        // The top byte is widened before the shift, since a byte of 0x80 or more shifted left by
        // 24 does not fit in an int.
        const uint32_t n = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) |
                           (static_cast<uint32_t>(v.data[3]) << 24);
        out += "dword:" + std::to_string(n);
    } else if (v.type == WmRegistryFile::Type::Text) {
        out += "sz:";
        appendQuoted(out, text::toUtf8(textOf(v.data)));
    } else {
        out += "hex:";
        for (size_t i = 0; i < v.data.size(); ++i) {
            if (i > 0) {
                out += ',';
            }
            out += hex[v.data[i] >> 4];
            out += hex[v.data[i] & 0xF];
        }
    }
    out += '\n';
}

} // namespace

// A refused value line leaves section and keys as they were; a refused header still clears
// section.
bool WmRegistryFileFormat::parseLine(std::string_view line, std::string& section,
                                     WmRegistryFile::KeyMap& keys) {
    line = trim(line);
    if (line.empty() || line.front() == '#' || line.front() == ';') {
        return true;
    }
    // Whole-line comments have already been accepted, so they may hold any bytes. This check
    // covers the entire header or value line, including a comment after the value.
    if (!text::isValidUtf8(line) || hasControl(line)) {
        return false;
    }
    if (line.front() == '[') {
        // A broken header also ends the section before it, so that the values
        // under it are not filed into the wrong key.
        section.clear();
        // A lone "[" is refused here, so the length minus 2 below cannot wrap around.
        if (line.back() != ']') {
            return false;
        }
        const std::string path =
            WmRegistryFile::normalisePath(trim(line.substr(1, line.size() - 2)));
        if (path.empty()) {
            return false;
        }
        WmRegistryFile::addKeyWithParents(keys, path);
        section = path;
        return true;
    }
    if (section.empty()) {
        return false;
    }

    std::string name;
    std::string_view rest = line;
    if (rest.front() == '"') {
        if (!parseQuoted(rest, name)) {
            return false;
        }
    } else {
        size_t n = 0;
        while (n < rest.size() && isBareNameChar(rest[n])) {
            ++n;
        }
        if (n == 0) {
            return false;
        }
        name.assign(rest.substr(0, n));
        rest.remove_prefix(n);
    }
    // The limit applies after escapes are resolved: \n within a quoted name counts as one byte.
    if (name.size() > WmRegistryFile::MaxNameLength) {
        return false;
    }
    rest = trim(rest);
    if (rest.empty() || rest.front() != '=') {
        return false;
    }
    rest = trim(rest.substr(1));

    WmRegistryFile::Value value;
    // The type word must be lower case and touch its colon; blanks after the colon are allowed.
    if (rest.starts_with("dword:")) {
        uint32_t n = 0;
        if (!parseNumber(withoutComment(rest.substr(6)), n)) {
            return false;
        }
        value.type = WmRegistryFile::Type::Number;
        // Lowest byte first: 0x12345678 is stored as 78 56 34 12, the order appendValue
        // reassembles.
        value.data = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                      static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 24)};
    } else if (rest.starts_with("sz:")) {
        rest.remove_prefix(3);
        rest = trim(rest);
        std::string utf8;
        // The quoted text is consumed before comments are looked for, so a # inside the quotes is
        // kept. Anything but a comment after the closing quote refuses the line.
        if (!parseQuoted(rest, utf8) || !withoutComment(trim(rest)).empty()) {
            return false;
        }
        value.type = WmRegistryFile::Type::Text;
        value.data = utf16Bytes(text::fromUtf8(utf8));
        // Measured in UTF-16 bytes with the terminator, so at most 131071 code units of text fit.
        if (value.data.size() > WmRegistryFile::MaxValueSize) {
            return false;
        }
    } else if (rest.starts_with("hex:")) {
        value.type = WmRegistryFile::Type::Binary;
        if (!parseHexBytes(withoutComment(rest.substr(4)), value.data)) {
            return false;
        }
    } else {
        return false;
    }
    // A repeated name overwrites the earlier value, and a section that appears twice fills the
    // same key.
    keys[section][name] = std::move(value);
    return true;
}

WmRegistryFileFormat::Parsed WmRegistryFileFormat::parse(std::string_view text) {
    Parsed out;
    std::string section;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (line.size() > WmRegistryFile::MaxLineLength || !parseLine(line, section, out.keys)) {
            ++out.skippedLines;
        }
        // Handles a last line without a line break. Text that ends in a break leaves the loop
        // through its condition, so no extra empty line is parsed.
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return out;
}

HResult WmRegistryFileFormat::read(int fd, Parsed& out) {
    out = Parsed{};
    std::string section;
    std::string line;
    bool overlong = false;
    // Both the line break and the end of the file finish a line through here. Resetting overlong
    // lets the line after a dropped one be parsed normally.
    const auto endLine = [&] {
        if (overlong || !parseLine(line, section, out.keys)) {
            ++out.skippedLines;
        }
        line.clear();
        overlong = false;
    };
    std::vector<char> buffer(64 * 1024);
    while (true) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Lines completed so far stay in out; the one being collected is not parsed.
            return hr::fromErrno(errno);
        }
        if (n == 0) {
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buffer[static_cast<size_t>(i)];
            if (c == '\n') {
                endLine();
            } else if (!overlong) {
                // A line that grows past the limit is dropped as it is read,
                // so a hostile file costs no more memory than one long line.
                if (line.size() >= WmRegistryFile::MaxLineLength) {
                    overlong = true;
                    line.clear();
                    line.shrink_to_fit();
                } else {
                    line += c;
                }
            }
        }
    }
    // An overlong last line has had its text cleared, so the flag is tested too, or it would go
    // uncounted.
    if (!line.empty() || overlong) {
        endLine();
    }
    return hr::Ok;
}

std::string WmRegistryFileFormat::write(const WmRegistryFile::KeyMap& keys) {
    // Keys whose existence follows from a key below them need no section.
    std::set<std::string, WmRegistryFile::CaseLess> parents;
    for (const auto& [path, values] : keys) {
        // For "Software\Vellix\opts" this records "Software" and "Software\Vellix".
        for (size_t slash = path.find('\\'); slash != std::string::npos;
             slash = path.find('\\', slash + 1)) {
            parents.insert(path.substr(0, slash));
        }
    }
    std::string out =
        "# Vellix settings. One [section] per key; values are name = dword:<number>,\n"
        "# sz:\"<text>\" or hex:<bytes>. Edit only while the program is not running.\n";
    for (const auto& [path, values] : keys) {
        // An empty key with nothing below it still gets a section, since no other line would show
        // that it exists.
        if (values.empty() && parents.contains(path)) {
            continue;
        }
        out += "\n[" + path + "]\n";
        for (const auto& [name, value] : values) {
            appendValue(out, name, value);
        }
    }
    return out;
}
