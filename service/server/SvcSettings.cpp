/*
 * Turns the text of a configuration file into typed settings laid over the defaults that the
 * struct already holds. `load` reads line by line, splits each at its first '=' and hands the
 * trimmed pair to `set`, which picks the field by key and checks the value's range or form. The
 * first line that is refused ends the load, and what earlier lines set stays in place. `baseUrl`
 * works on the finished settings and builds the address that replies start from.
 */
#include "service/server/SvcSettings.h"

#include <cerrno>
#include <charconv>
#include <fstream>

#include "platform/Paths.h"

namespace {

// '\r' counts as blank, so a file with CRLF line ends reads the same as one with LF; `getline` has
// already taken the '\n'.
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// The whole text must be digits: for "80a" the parse stops at 'a', short of the end, and is
// refused, as are a sign, a leading blank and a number too large for the type. `out` may have
// changed even when the result is false.
bool parseUnsigned(const std::string& v, unsigned long max, unsigned long& out) {
    if (v.empty())
        return false;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    return ec == std::errc() && p == v.data() + v.size() && out <= max;
}

// Spaces and colons may separate the digits, so "0a:1b" and "0a1b" give the same two bytes.
// Exactly 2 * N digits must remain.
template <size_t N> bool parseHex(const std::string& v, std::array<uint8_t, N>& out) {
    std::string digits;
    for (char c : v)
        if (c != ' ' && c != ':')
            digits.push_back(c);
    if (digits.size() != 2 * N)
        return false;
    // Decoded aside and copied only once each pair has parsed, so a bad value leaves the previous
    // key whole.
    std::array<uint8_t, N> bytes{};
    for (size_t i = 0; i < N; ++i) {
        unsigned value = 0;
        auto [p, ec] = std::from_chars(digits.data() + 2 * i, digits.data() + 2 * i + 2, value, 16);
        // Both characters must be consumed: "1g" parses as 1 but stops at 'g', and is refused.
        if (ec != std::errc() || p != digits.data() + 2 * i + 2)
            return false;
        bytes[i] = static_cast<uint8_t>(value);
    }
    out = bytes;
    return true;
}

} // namespace

std::string SvcSettings::baseUrl(unsigned listeningPort) const {
    std::string url = publicUrl;
    if (url.empty())
        url = "http://" + (address == "127.0.0.1" ? std::string("localhost") : address) + ":" +
              std::to_string(listeningPort != 0 ? listeningPort : port);
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

bool SvcSettings::set(const std::string& key, const std::string& value) {
    unsigned long n = 0;
    // The upper bound is checked by `parseUnsigned`, the lower one here; the field is written only
    // when both hold. The upper bounds also keep the cast to `unsigned` from losing digits.
    auto number = [&](unsigned& field, unsigned long min, unsigned long max) {
        if (!parseUnsigned(value, max, n) || n < min)
            return false;
        field = static_cast<unsigned>(n);
        return true;
    };
    if (key == "address") {
        address = value;
    } else if (key == "port") {
        // Unlike the counts below, 0 is accepted here; the bound of 65535 makes the cast to 16
        // bits exact.
        if (!parseUnsigned(value, 65535, n))
            return false;
        port = static_cast<uint16_t>(n);
    } else if (key == "public_url") {
        publicUrl = value;
    } else if (key == "catalogue") {
        catalogue = value;
    } else if (key == "http_threads") {
        return number(httpThreads, 1, 64);
    } else if (key == "match_threads") {
        return number(matchThreads, 1, 64);
    } else if (key == "max_connections") {
        return number(maxConnections, 1, 100000);
    } else if (key == "max_connections_per_client") {
        return number(maxConnectionsPerClient, 1, 100000);
    } else if (key == "connection_timeout") {
        return number(connectionTimeoutSeconds, 1, 3600);
    } else if (key == "request_head_seconds") {
        return number(requestHeadSeconds, 1, 600);
    } else if (key == "result_seconds") {
        return number(resultSeconds, 1, 86400);
    } else if (key == "max_pending_results") {
        return number(maxPendingResults, 1, 10000000);
    } else if (key == "max_pending_per_device") {
        return number(maxPendingPerDevice, 1, 10000);
    } else if (key == "max_pending_per_address") {
        return number(maxPendingPerAddress, 1, 1000000);
    } else if (key == "chart_seconds") {
        return number(chartSeconds, 1, 86400);
    } else if (key == "app_service") {
        appService = value;
    } else if (key == "record_seconds") {
        return number(recordSeconds, 8, 12);
    } else if (key == "chart_list") {
        chartList = value;
    } else if (key == "similar_prefix") {
        similarPrefix = value;
    } else if (key == "advert_filter") {
        advertFilter = value;
    } else if (key == "art_encoding") {
        if (value != "base64" && value != "url")
            return false;
        artAsLinks = value == "url";
    } else if (key == "notice_message") {
        noticeMessage = value;
    } else if (key == "upgrade_message") {
        upgradeMessage = value;
    } else if (key == "min_version") {
        minVersion = value;
    } else if (key == "upgrade_url") {
        upgradeUrl = value;
    } else if (key == "message_url") {
        messageUrl = value;
    } else if (key == "message_url_yes") {
        messageUrlYes = value;
    } else if (key == "message_url_no") {
        messageUrlNo = value;
    } else if (key == "key_derivation_key") {
        return parseHex(value, keyDerivationKey);
    } else if (key == "key_material") {
        return parseHex(value, keyMaterial);
    } else {
        return false;
    }
    return true;
}

HResult SvcSettings::load(const std::string& path, bool mustExist, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        // Only a file that does not exist may be passed over. One that exists but cannot be
        // opened, for instance for lack of permission, is an error even when `mustExist` is false.
        if (!mustExist && errno == ENOENT)
            return hr::Ok;
        error = path + ": cannot be read";
        return hr::FileNotFound;
    }
    std::string line;
    unsigned lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        line = trim(line);
        // '#' starts a comment only as the first non-blank character; later in a line it belongs
        // to the value.
        if (line.empty() || line[0] == '#')
            continue;
        // Only the first '=' splits, so a value may contain more of them, as an address with a
        // query does. When a key appears twice, the later line wins.
        size_t eq = line.find('=');
        std::string key = eq == std::string::npos ? line : trim(line.substr(0, eq));
        std::string value = eq == std::string::npos ? std::string() : trim(line.substr(eq + 1));
        if (eq == std::string::npos || !set(key, value)) {
            // Name the key only: the value may be a secret.
            error = path + ":" + std::to_string(lineNumber) + ": unknown key or bad value for '" +
                    key + "'";
            return hr::InvalidData;
        }
    }
    return hr::Ok;
}

std::string SvcSettings::defaultPath() {
    return paths::configHome() + "/vellix-service/service.conf";
}
