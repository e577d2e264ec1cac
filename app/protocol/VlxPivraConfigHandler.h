#pragma once
// Keeps the values of a configuration reply for the configuration flow.
//
// Keys are compared ignoring case; unknown keys are ignored; a repeated key
// replaces the earlier value, except advertfilter, whose screen bits
// accumulate. sampleseconds is read as an unsigned decimal (0 when it is not
// a number); advertfilter is a comma-separated list of screen names ("home"
// 1, "list" 2, "tag" 4, "tagit" 8, "chart" 16, "brain" 32, "all" 63).

#include "protocol/VwsPivraConfigReader.h"

#include <array>

class VlxPivraConfigHandler : public VwsPivraConfigReader {
public:
    enum class Key {
        Guid,
        MessageOk,
        MessageKo,
        Upgrade,
        MessageUrl,
        MessageUrlYes,
        MessageUrlNo,
        Model,
        Service,
        Chart,
        Recommendations,
        SearchUrl,
        PortalUrl,
        Count
    };
    // Screens on which no advert is shown, as bits of the advert screens.
    using AdvertScreens = uint32_t;

    VlxPivraConfigHandler() = default;

    const OptText& Value(Key key) const { return m_texts[static_cast<size_t>(key)]; }
    uint32_t sampleSeconds() const { return m_sampleSeconds; }
    bool hasSampleSeconds() const { return m_hasSampleSeconds; }
    AdvertScreens noAdvertScreens() const { return m_noAdvertScreens; }
    bool hasAdvertFilter() const { return m_hasAdvertFilter; }

    static AdvertScreens ParseAdvertScreens(std::string_view list);

    HResult OnConfigValue(std::string_view key, std::string_view value) override;
    void Reset() override;

private:
    std::array<OptText, static_cast<size_t>(Key::Count)> m_texts;
    uint32_t m_sampleSeconds = 0;
    bool m_hasSampleSeconds = false;
    AdvertScreens m_noAdvertScreens = 0;
    bool m_hasAdvertFilter = false;
};
