#include "platform/Locale.h"

#include <cstdlib>
#include <string>

namespace {

struct Entry {
    const char* name; // language, or language_TERRITORY
    uint16_t id;
};

// Territory-specific entries come first so that they win over the language alone.
constexpr Entry Table[] = {
    {"en_GB", 0x0809}, {"en_AU", 0x0C09}, {"en_CA", 0x1009}, {"en_IE", 0x1809}, {"en_NZ", 0x1409},
    {"de_AT", 0x0C07}, {"de_CH", 0x0807}, {"fr_BE", 0x080C}, {"fr_CA", 0x0C0C}, {"fr_CH", 0x100C},
    {"es_MX", 0x080A}, {"pt_BR", 0x0416}, {"zh_TW", 0x0404}, {"zh_HK", 0x0C04}, {"nl_BE", 0x0813},
    {"it_CH", 0x0810}, {"en", 0x0409},    {"de", 0x0407},    {"fr", 0x040C},    {"es", 0x0C0A},
    {"it", 0x0410},    {"ja", 0x0411},    {"ko", 0x0412},    {"zh", 0x0804},    {"nl", 0x0413},
    {"pt", 0x0816},    {"ru", 0x0419},    {"sv", 0x041D},    {"da", 0x0406},    {"nb", 0x0414},
    {"no", 0x0414},    {"nn", 0x0814},    {"fi", 0x040B},    {"pl", 0x0415},    {"tr", 0x041F},
    {"cs", 0x0405},    {"hu", 0x040E},    {"el", 0x0408},    {"ar", 0x0401},    {"he", 0x040D},
    {"th", 0x041E},    {"uk", 0x0422},    {"ro", 0x0418},    {"sk", 0x041B},    {"hr", 0x041A},
    {"bg", 0x0402},    {"ca", 0x0403},    {"id", 0x0421},
};

} // namespace

namespace locale {

uint16_t languageIdFromLocaleName(std::string_view name) {
    // Drop ".codeset" and "@modifier".
    name = name.substr(0, name.find_first_of(".@"));
    for (const Entry& e : Table) {
        const std::string_view key = e.name;
        if (name == key ||
            (key.size() == 2 && name.size() > 2 && name.substr(0, 2) == key && name[2] == '_')) {
            return e.id;
        }
    }
    return EnglishUnitedStates;
}

uint16_t userLanguageId() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = std::getenv(variable); value != nullptr && value[0] != '\0') {
            return languageIdFromLocaleName(value);
        }
    }
    return EnglishUnitedStates;
}

} // namespace locale
