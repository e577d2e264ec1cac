#pragma once
// Reads the configuration reply, a list of key/value settings:
//
//   vellixResponse / requestConfig1 / elements / config [key; value] ...
//
// A config element without key or value is skipped.

#include "protocol/VwsPivraReader.h"

class VwsPivraConfigReader : public VwsPivraReader {
public:
    static const char* const RequestConfigName;
    static const char* const ElementsName;
    static const char* const ConfigName;

    virtual HResult OnConfigValue(std::string_view key, std::string_view value) = 0;

protected:
    HResult OnElement(std::string_view localName, const Attributes& attributes) override;
};
