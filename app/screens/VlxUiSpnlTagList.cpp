#include "screens/VlxUiSpnlTagList.h"

#include "shell/VlxAppMgr.h"
#include "storage/VlxAppData.h"

std::optional<std::u16string> VlxUiSpnlTagList::helpTopic() const {
    switch (mode()) {
    case 2:
        return u"tagchart";
    case 3:
        return u"similar";
    default:
        return u"mytags";
    }
}

Text VlxUiSpnlTagList::headerFor(uint32_t mode) const {
    return manager().message(mode == 2 ? VlxAppMgr::MessageTagChart : VlxAppMgr::MessageMyTags);
}

Text VlxUiSpnlTagList::bodyFor(uint32_t mode) const {
    if (mode == 2) {
        return u"The week's Tag Chart is stored.";
    }
    const uint32_t count = manager().data().myTagCount();
    return text::fromUtf8(std::to_string(count)) + (count == 1 ? u" tag" : u" tags") +
           u" in My Tags.";
}
