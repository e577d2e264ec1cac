#pragma once
// Claims the smoid reply's own element (vellixResponse / requestSmoid1) and
// answers E_NOTIMPL for anything else, which stops a parse: it is meant to be
// combined with the result reader (VwsPivraTrackSmoidReader), not used alone.

#include "protocol/VwsPivraReader.h"

class VwsPivraSmoidReader : public virtual VwsPivraReader {
public:
    static const char* const RequestSmoidName;

protected:
    HResult OnElement(std::string_view localName, const Attributes& attributes) override;
};
