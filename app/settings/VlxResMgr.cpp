/*
 * Supplies the program's texts and images for the current language and screen. SetLanguage picks a
 * message file and has LoadTable parse it into m_table; RawText looks a message up there, and
 * GetText runs the result through Format to fill in its inserts. Until SetLanguage has loaded a
 * table, text lookups fail. Images follow a second path: SetScreen stores the screen's size and
 * kind, from which LoadImage works out a size class, then a resource number, then a PNG file. The
 * shared image and the labels are cached on first success under m_cacheMutex.
 */
#include "settings/VlxResMgr.h"

#include "imaging/WmImage.h"
#include "platform/Locale.h"
#include "platform/ResourceDir.h"

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

constexpr const char* ProgramName = "Vellix";

std::string messagesDir(const std::string& resourceDir) { return resourceDir + "/messages/"; }

std::string satellitePath(const std::string& resourceDir, uint16_t language) {
    char name[32];
    std::snprintf(name, sizeof name, "%s.%04x.msg", ProgramName, language);
    return messagesDir(resourceDir) + name;
}

bool fileExists(const std::string& path) {
    std::ifstream f(path);
    return f.good();
}

// Reads the quoted text of a message line; false for a malformed one.
bool parseQuoted(const std::string& line, size_t pos, std::string* out) {
    if (pos >= line.size() || line[pos] != '"') return false;
    for (size_t i = pos + 1; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            // After the closing quote only blanks may follow; '\r' is among them because getline
            // leaves it on lines that end in CR LF.
            for (size_t j = i + 1; j < line.size(); ++j)
                if (line[j] != ' ' && line[j] != '\t' && line[j] != '\r') return false;
            return true;
        }
        if (c != '\\') {
            out->push_back(c);
            continue;
        }
        if (++i >= line.size()) return false;
        switch (line[i]) {
        case 'r': out->push_back('\r'); break;
        case 'n': out->push_back('\n'); break;
        case 't': out->push_back('\t'); break;
        case '"': out->push_back('"'); break;
        case '\\': out->push_back('\\'); break;
        default: return false;
        }
    }
    return false;
}

// Ties an image index to a run of resource numbers: base is the first, and the rule letter tells
// ResourceId how to choose the offset from it.
struct ImageRule {
    int32_t index;
    uint32_t base;
    char rule; // 'S', '2' (S2), 'Q', 'P'
};
constexpr ImageRule ImageRules[] = {
    {1, 1011, 'S'},  {8, 1021, 'S'},  {9, 1031, 'Q'},  {10, 1041, 'S'}, {11, 1061, 'S'}, {12, 1051, 'S'},
    {13, 1081, 'S'}, {14, 1071, 'S'}, {15, 1191, 'P'}, {16, 1091, 'P'}, {17, 1101, 'P'}, {18, 1111, 'P'},
    {19, 1121, 'P'}, {20, 1131, 'P'}, {21, 1141, 'P'}, {22, 1151, 'P'}, {23, 1161, 'P'}, {24, 1171, 'P'},
    {25, 1181, 'P'}, {26, 1001, 'Q'}, {27, 1201, '2'}, {28, 1211, '2'}, {29, 1221, '2'}, {30, 1231, '2'},
    {31, 1241, '2'}, {32, 1251, 'P'}, {33, 1261, 'P'}, {34, 1271, 'P'}, {35, 1281, 'P'},
};

} // namespace

VlxResMgr& VlxResMgr::Instance() {
    // Created on first request, with a check before and after the lock.
    static std::mutex mutex;
    static std::atomic<VlxResMgr*> instance{nullptr};
    VlxResMgr* m = instance.load();
    if (m) return *m;
    std::lock_guard lock(mutex);
    m = instance.load();
    if (!m) {
        static VlxResMgr manager(paths::resourceDir(), locale::userLanguageId());
        m = &manager;
        instance = m;
    }
    return *m;
}

VlxResMgr::VlxResMgr(std::string resourceDir, uint16_t deviceLanguage)
    : m_resourceDir(std::move(resourceDir)), m_deviceLanguage(deviceLanguage) {}

VlxResMgr::~VlxResMgr() = default;

// Parses into a local table and hands it over at the end, so one bad line fails the whole file and
// leaves *table as it was. Blank lines and lines starting with # are skipped, and of two lines
// with the same id the later wins.
HResult VlxResMgr::LoadTable(const std::string& path, Table* table) const {
    std::ifstream in(path, std::ios::binary);
    if (!in) return hr::FileNotFound;
    std::string line;
    int lineNumber = 0;
    Table t;
    while (std::getline(in, line)) {
        ++lineNumber;
        size_t pos = line.find_first_not_of(" \t\r");
        if (pos == std::string::npos || line[pos] == '#') continue;
        size_t end = pos;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
        const std::string idText = line.substr(pos, end - pos);
        char* rest = nullptr;
        const unsigned long id = std::strtoul(idText.c_str(), &rest, 16);
        std::string value;
        pos = line.find_first_not_of(" \t", end);
        // A valid line looks like 0x0001000B "OK". The length check refuses a bare "0x", *rest
        // refuses trailing characters as in 0x12G, and the upper limit matters where unsigned long
        // has 64 bits.
        if (idText.size() < 3 || idText.compare(0, 2, "0x") != 0 || (rest && *rest) || id > 0xFFFFFFFFul ||
            pos == std::string::npos || !parseQuoted(line, pos, &value) || !text::isValidUtf8(value)) {
            std::fprintf(stderr, "vellix: %s:%d: not a message line\n", path.c_str(), lineNumber);
            return hr::InvalidData;
        }
        t[static_cast<uint32_t>(id)] = text::fromUtf8(value);
    }
    *table = std::move(t);
    return hr::Ok;
}

HResult VlxResMgr::SetLanguage(uint16_t languageId) {
    // Dropped first, so a call that fails leaves no table and not the previous language's.
    m_table.reset();
    const uint16_t language = locale::primaryLanguage(languageId) == 0 ? m_deviceLanguage : languageId;
    m_language = language;

    // The program's own table serves the device's language when it has one.
    const std::string own = messagesDir(m_resourceDir) + ProgramName + ".msg";
    if (language == m_deviceLanguage && fileExists(own)) {
        Table t;
        // The own table counts only with a non-empty message 0x40000001; otherwise, or when it
        // cannot be parsed, the search goes on with the satellites.
        if (LoadTable(own, &t).succeeded() && t.count(0x40000001) && !t[0x40000001].empty()) {
            m_table = std::move(t);
            return hr::Ok;
        }
    }

    Table t;
    const std::string exact = satellitePath(m_resourceDir, language);
    if (fileExists(exact)) {
        const HResult h = LoadTable(exact, &t);
        if (h.failed()) return h;
        m_table = std::move(t);
        return hr::Ok;
    }

    // Every satellite present, in name order.
    std::vector<std::string> names;
    if (DIR* dir = opendir(messagesDir(m_resourceDir).c_str())) {
        while (dirent* e = readdir(dir)) names.emplace_back(e->d_name);
        closedir(dir);
    }
    // readdir gives no fixed order, and the order decides both which satellite of the same primary
    // language is found first and which one ends up in last.
    std::sort(names.begin(), names.end());
    const std::string prefix = std::string(ProgramName) + ".";
    uint16_t last = 0;
    uint16_t english = 0;
    uint16_t match = 0;
    for (const std::string& name : names) {
        if (name.compare(0, prefix.size(), prefix) != 0 || name.size() < 4 ||
            name.compare(name.size() - 4, 4, ".msg") != 0)
            continue;
        // For Vellix.0407.msg this is "0407". The program's own Vellix.msg also passes the test
        // above, but yields "msg", which is not hex and is skipped.
        const std::string middle = name.substr(prefix.size(), name.find('.', prefix.size()) - prefix.size());
        unsigned int id = 0;
        if (std::sscanf(middle.c_str(), "%x", &id) != 1 || id == 0 || id > 0xFFFF) continue;
        last = static_cast<uint16_t>(id);
        if (locale::primaryLanguage(last) == 9) english = last;
        if (locale::primaryLanguage(last) == locale::primaryLanguage(language)) {
            match = last;
            break;
        }
    }
    // Same primary language first, then English, then the last name in order. With 0407, 0409 and
    // 040c present, 0x0C07 gets 0407 and 0x0411 gets 0409; without 0409 the latter gets 040c.
    const uint16_t chosen = match ? match : english ? english : last;
    if (!chosen) {
        m_language = 0;
        return hr::Ok; // no message file: texts fail, the program runs
    }
    const HResult h = LoadTable(satellitePath(m_resourceDir, chosen), &t);
    if (h.failed()) return h;
    m_table = std::move(t);
    m_language = chosen;
    return hr::Ok;
}

HResult VlxResMgr::RawText(uint32_t messageId, Text* text) const {
    if (!text) return hr::InvalidArg;
    if (!m_table) return hr::Fail;
    auto it = m_table->find(messageId);
    if (it == m_table->end()) return hr::MessageNotFound;
    *text = it->second;
    return hr::Ok;
}

// Expands %1 to %99 with the inserts and %n with a line break. With 3 and 10, "Tag %1!d! of %2%n"
// becomes "Tag 3 of 10" and CR LF. *out changes on success alone.
HResult VlxResMgr::Format(const Text& pattern, std::initializer_list<VlxResInsert> inserts, Text* out) {
    if (!out) return hr::InvalidArg;
    Text result;
    const std::vector<VlxResInsert> args(inserts);
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char16_t c = pattern[i];
        if (c != u'%' || i + 1 >= pattern.size()) {
            result.push_back(c);
            continue;
        }
        const char16_t next = pattern[i + 1];
        if (next == u'n') {
            result += u"\r\n";
            ++i;
            continue;
        }
        if (next < u'1' || next > u'9') {
            // %% and the other escapes give the character itself.
            result.push_back(next);
            ++i;
            continue;
        }
        size_t j = i + 1;
        size_t number = 0;
        // At most two digits belong to the number, so %123 is insert 12 followed by the character
        // 3.
        while (j < pattern.size() && j < i + 3 && pattern[j] >= u'0' && pattern[j] <= u'9')
            number = number * 10 + static_cast<size_t>(pattern[j++] - u'0');
        std::u16string spec = u"s";
        if (j < pattern.size() && pattern[j] == u'!') {
            const size_t close = pattern.find(u'!', j + 1);
            if (close == Text::npos) return hr::InvalidArg;
            spec = pattern.substr(j + 1, close - j - 1);
            j = close + 1;
        }
        if (number == 0 || number > args.size()) return hr::InvalidArg;
        const VlxResInsert& arg = args[number - 1];
        if (const Text* t = std::get_if<Text>(&arg.value)) {
            result += *t;
        } else {
            const uint32_t n = std::get<uint32_t>(arg.value);
            char buf[16];
            // The spec matters for numbers alone: x, X and d are known, and anything else, the
            // default s included, prints unsigned decimal.
            const char* fmt = spec == u"x" ? "%x" : spec == u"X" ? "%X" : spec == u"d" ? "%d" : "%u";
            if (spec == u"d") std::snprintf(buf, sizeof buf, fmt, static_cast<int32_t>(n));
            else std::snprintf(buf, sizeof buf, fmt, n);
            result += text::fromAscii(buf);
        }
        i = j - 1;
    }
    *out = std::move(result);
    return hr::Ok;
}

HResult VlxResMgr::GetText(uint32_t messageId, Text* text, std::initializer_list<VlxResInsert> inserts) {
    if (!text) return hr::InvalidArg;
    Text raw;
    const HResult h = RawText(messageId, &raw);
    if (h.failed()) return h;
    // Format runs even without inserts, so a percent sign inside a message has to be written %% in
    // the message file.
    return Format(raw, inserts, text);
}

// Sorts the sides first, so portrait and landscape fall in the same class. Examples: 240x320 gives
// 1, 240x240 gives 2, 320x480 gives 3, 480x640 gives 4, 480x480 gives 5, 480x800 gives 6 and
// 600x800 gives 7; a shorter side below 240 gives 0.
int32_t VlxResMgr::ScreenSizeClass(int32_t width, int32_t height) {
    const int32_t a = std::min(width, height);
    const int32_t b = std::max(width, height);
    if (a < 240) return 0;
    const auto small = [](int32_t s) { return s == 240 || s == 320; };
    const auto large = [](int32_t s) { return s == 480 || s == 640; };
    if (small(a) || small(b)) {
        if (b <= 320) return a == b ? 2 : 1;
        return 3;
    }
    if (large(a) || large(b)) {
        if (b <= 640) return a == b ? (a == 480 ? 5 : 7) : 4;
        return 6;
    }
    return 7;
}

// Index 9 (rule Q, base 1031) gives 1031 up to class 2, 1032 for class 3 and 1033 above. Index 16
// (rule P, base 1091) gives 1091 for a smartphone up to class 1, 1092 for other devices there and
// for classes 2 and 3, and 1093 above.
HResult VlxResMgr::ResourceId(int32_t index, int32_t sizeClass, bool smartphone, uint32_t* id) {
    if (!id) return hr::InvalidArg;
    if (index < 1 || index > 35) return hr::BadImageIndex;
    for (const ImageRule& r : ImageRules) {
        if (r.index != index) continue;
        uint32_t variant = 0;
        switch (r.rule) {
        case 'S': variant = sizeClass >= 4 ? 1 : 0; break;
        case '2': variant = sizeClass >= 4 ? 2 : 0; break;
        case 'Q': variant = sizeClass <= 2 ? 0 : sizeClass == 3 ? 1 : 2; break;
        default: variant = sizeClass <= 1 ? (smartphone ? 0 : 1) : sizeClass <= 3 ? 1 : 2; break;
        }
        *id = r.base + variant;
        return hr::Ok;
    }
    *id = 1; // indices without an image ask for a resource that does not exist
    return hr::Ok;
}

void VlxResMgr::SetScreen(int32_t width, int32_t height, bool smartphone) {
    m_screenWidth = width;
    m_screenHeight = height;
    m_smartphone = smartphone;
}

HResult VlxResMgr::LoadImage(int32_t index, std::unique_ptr<WmImage>* image) {
    if (!image) return hr::InvalidArg;
    uint32_t id = 0;
    const HResult h = ResourceId(index, ScreenSizeClass(m_screenWidth, m_screenHeight), m_smartphone, &id);
    if (h.failed()) return h;
    std::unique_ptr<WmImage> decoded;
    const HResult d = WmImage::imageFromFile(m_resourceDir + "/images/" + std::to_string(id) + ".png", &decoded);
    if (d.failed()) return d;
    if (!decoded || decoded->width() <= 0) return hr::Fail;
    *image = std::move(decoded);
    return hr::Ok;
}

// The manager keeps ownership of the image. A failed load leaves the cache empty, so null is
// returned and the next call tries again.
const WmImage* VlxResMgr::GetSharedImage() {
    std::lock_guard lock(m_cacheMutex);
    if (!m_sharedImage) LoadImage(1, &m_sharedImage).ignore();
    return m_sharedImage.get();
}

// A failed lookup gives an empty text that is not cached, so the label can still appear once a
// table is loaded. The lock is held across GetText, which does not take it itself.
Text VlxResMgr::CachedLabel(int slot, uint32_t messageId) {
    std::lock_guard lock(m_cacheMutex);
    std::optional<Text>& label = m_labels[slot];
    if (!label) {
        Text t;
        if (GetText(messageId, &t).failed()) return {};
        label = std::move(t);
    }
    return *label;
}

// Slot numbers must be distinct, since two labels in one slot would share whichever text was
// cached first; they follow the order of this list, not the message ids.
Text VlxResMgr::LabelSelect() { return CachedLabel(0, 0x00010007); }
Text VlxResMgr::LabelBack() { return CachedLabel(1, 0x00010008); }
Text VlxResMgr::LabelExit() { return CachedLabel(2, 0x00010009); }
Text VlxResMgr::LabelCancel() { return CachedLabel(3, 0x0001000A); }
Text VlxResMgr::LabelOk() { return CachedLabel(4, 0x0001000B); }
Text VlxResMgr::LabelClose() { return CachedLabel(5, 0x0001000C); }
Text VlxResMgr::LabelTagNow() { return CachedLabel(6, 0x00010010); }
Text VlxResMgr::LabelMenu() { return CachedLabel(7, 0x00010011); }
Text VlxResMgr::LabelContinue() { return CachedLabel(8, 0x0001000E); }
Text VlxResMgr::LabelHome() { return CachedLabel(9, 0x00010012); }
Text VlxResMgr::LabelMyTags() { return CachedLabel(10, 0x00010013); }
Text VlxResMgr::LabelTagChart() { return CachedLabel(11, 0x00010014); }
Text VlxResMgr::LabelSearch() { return CachedLabel(12, 0x00010015); }
Text VlxResMgr::LabelHelp() { return CachedLabel(13, 0x00010016); }
Text VlxResMgr::LabelSettings() { return CachedLabel(14, 0x00010017); }
Text VlxResMgr::LabelExitMenu() { return CachedLabel(15, 0x00010018); }
Text VlxResMgr::LabelLoading() { return CachedLabel(16, 0x0001001A); }
