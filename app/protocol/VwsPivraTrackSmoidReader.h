#pragma once
// Reads the smoid reply: one or more track elements directly under
// requestSmoid1, each read exactly as a track inside tracks.
//
//   vellixResponse / requestSmoid1 / track ...

#include "protocol/VwsPivraResultReader.h"
#include "protocol/VwsPivraSmoidReader.h"

class VwsPivraTrackSmoidReader : public VwsPivraResultReader, public VwsPivraSmoidReader {
protected:
    HResult OnElement(std::string_view localName, const Attributes& attributes) override;
};
