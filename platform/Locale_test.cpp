#include "platform/Locale.h"

#include <gtest/gtest.h>

TEST(Locale, LocaleNamesMapToLanguageIdentifiers) {
    const std::pair<const char*, uint16_t> cases[] = {{"en_US.UTF-8", 0x0409},
                                                      {"en_GB.UTF-8", 0x0809},
                                                      {"de_DE.UTF-8@euro", 0x0407},
                                                      {"de_AT", 0x0C07},
                                                      {"ja_JP.eucJP", 0x0411},
                                                      {"ja", 0x0411},
                                                      {"pt_BR", 0x0416},
                                                      {"pt_PT", 0x0816},
                                                      {"C", 0x0409},
                                                      {"POSIX", 0x0409},
                                                      {"", 0x0409},
                                                      {"xx_YY", 0x0409}};
    for (const auto& [name, id] : cases) {
        EXPECT_EQ(locale::languageIdFromLocaleName(name), id) << name;
    }
    EXPECT_EQ(locale::primaryLanguage(0x0809), 9);
}

TEST(Locale, FirstSetVariableWins) {
    setenv("LC_ALL", "", 1);
    setenv("LC_MESSAGES", "fr_FR.UTF-8", 1);
    setenv("LANG", "de_DE.UTF-8", 1);
    EXPECT_EQ(locale::userLanguageId(), 0x040C);
    unsetenv("LC_MESSAGES");
    EXPECT_EQ(locale::userLanguageId(), 0x0407);
    setenv("LC_ALL", "ja_JP.UTF-8", 1);
    EXPECT_EQ(locale::userLanguageId(), 0x0411);
}
