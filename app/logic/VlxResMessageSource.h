#pragma once
// The logic's texts from the localised resources: the messages of the
// language the resource manager chose (resources/messages/), unformatted, as
// the messenger formats its own inserts.

#include "logic/VlxMessageSource.h"

class VlxResMgr;

class VlxResMessageSource final : public VlxMessageSource {
public:
    explicit VlxResMessageSource(VlxResMgr& resources) : m_resources(resources) {}
    Text GetMessage(uint32_t id) const override;
    // The language code the requests name ("en_US", "de_DE"), from the
    // messages; "en_US" when they have none.
    Text LanguageCode() const;

    // Over the process's resource manager, whose language is chosen on first
    // use (the user's) unless start-up chose one before.
    static const VlxResMessageSource& Program();

private:
    VlxResMgr& m_resources;
};
