/*
 * Sorts each key and value pair into one of three places: a table-driven array of optional texts,
 * the sample length, or a mask of screens without adverts. Every pair gives Ok, so an unknown key
 * does not stop the reply. Flags record which of the two non-text keys came, and Reset must run
 * before another reply because the mask only gains bits.
 */
#include "protocol/VlxPivraConfigHandler.h"

#include <strings.h>

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

struct KeyName {
    const char* name;
    VlxPivraConfigHandler::Key key;
};
// Each row ties a key to its slot in m_texts, so row order does not matter. A new text key needs a
// row here and an enum entry before Count, which sizes the array.
constexpr KeyName TextKeys[] = {
    {"guid", VlxPivraConfigHandler::Key::Guid},
    {"messageok", VlxPivraConfigHandler::Key::MessageOk},
    {"messageko", VlxPivraConfigHandler::Key::MessageKo},
    {"upgrade", VlxPivraConfigHandler::Key::Upgrade},
    {"messageurl", VlxPivraConfigHandler::Key::MessageUrl},
    {"messageurly", VlxPivraConfigHandler::Key::MessageUrlYes},
    {"messageurln", VlxPivraConfigHandler::Key::MessageUrlNo},
    {"model", VlxPivraConfigHandler::Key::Model},
    {"service", VlxPivraConfigHandler::Key::Service},
    {"chart", VlxPivraConfigHandler::Key::Chart},
    {"recommendations", VlxPivraConfigHandler::Key::Recommendations},
    {"searchurl", VlxPivraConfigHandler::Key::SearchUrl},
    {"portalurl", VlxPivraConfigHandler::Key::PortalUrl},
};

} // namespace

// Names are matched whole and without trimming, and unknown ones add no bits. For example,
// "home,chart" gives 1 | 16 = 17, and an empty list gives 0.
VlxPivraConfigHandler::AdvertScreens
VlxPivraConfigHandler::ParseAdvertScreens(std::string_view list) {
    struct Screen {
        const char* name;
        AdvertScreens bits;
    };
    static const Screen screens[] = {{"home", 1},   {"list", 2},   {"tag", 4},   {"tagit", 8},
                                     {"chart", 16}, {"brain", 32}, {"all", 0x3F}};
    AdvertScreens bits = 0;
    while (!list.empty()) {
        const size_t comma = list.find(',');
        const std::string_view name = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        for (const Screen& s : screens) {
            if (equalsIgnoringCase(name, s.name)) {
                bits |= s.bits;
            }
        }
    }
    return bits;
}

HResult VlxPivraConfigHandler::OnConfigValue(std::string_view key, std::string_view value) {
    for (const KeyName& k : TextKeys) {
        if (equalsIgnoringCase(key, k.name)) {
            m_texts[static_cast<size_t>(k.key)] = text::fromUtf8(value);
            return hr::Ok;
        }
    }
    if (equalsIgnoringCase(key, "sampleseconds")) {
        m_sampleSeconds = ParseDecimal(value);
        // Set even when the value reads as 0, which lets a caller tell a 0 that was sent from a
        // key that never came.
        m_hasSampleSeconds = true;
    } else if (equalsIgnoringCase(key, "advertfilter")) {
        m_noAdvertScreens |= ParseAdvertScreens(value);
        m_hasAdvertFilter = true;
    }
    return hr::Ok;
}

void VlxPivraConfigHandler::Reset() {
    VwsPivraConfigReader::Reset();
    for (auto& t : m_texts) {
        t.reset();
    }
    m_sampleSeconds = 0;
    m_hasSampleSeconds = false;
    m_noAdvertScreens = 0;
    m_hasAdvertFilter = false;
}
