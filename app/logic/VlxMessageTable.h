#pragma once
// The English texts of the messages the logic and its front ends show, kept
// in one table so that the localised resources can take their place.

#include "logic/VlxMessageSource.h"

class VlxMessageTable final : public VlxMessageSource {
public:
    Text GetMessage(uint32_t id) const override;

    static const VlxMessageTable& English();
};
