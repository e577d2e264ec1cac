/*
 * Reads message texts by number from a resource manager; a failed lookup gives an empty text,
 * which LanguageCode turns into its default.
 */
#include "logic/VlxResMessageSource.h"

#include "settings/VlxResMgr.h"

#include <mutex>

Text VlxResMessageSource::GetMessage(uint32_t id) const {
    Text text;
    if (m_resources.RawText(id, &text).failed()) return {};
    return text;
}

Text VlxResMessageSource::LanguageCode() const {
    Text code = GetMessage(0x40000002);
    return code.empty() ? Text(u"en_US") : code;
}

const VlxResMessageSource& VlxResMessageSource::Program() {
    static std::once_flag once;
    static VlxResMessageSource* source = nullptr;
    // Threads that arrive together wait here until the language is set and the pointer stored.
    std::call_once(once, [] {
        VlxResMgr& resources = VlxResMgr::Instance();
        if (resources.Language() == 0) resources.SetLanguage(0).ignore();
        static VlxResMessageSource program(resources);
        source = &program;
    });
    return *source;
}
