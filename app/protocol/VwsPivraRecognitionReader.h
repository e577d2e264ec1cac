#pragma once
// Reads the recognition reply, which only hands back a request number:
//
//   vellixResponse / doRecognition1 / requestId [id; type]

#include "protocol/VwsPivraReader.h"

class VwsPivraRecognitionReader : public virtual VwsPivraReader {
public:
    static const char* const DoRecognitionName;
    static const char* const RequestIdName;

    virtual HResult OnRequestId(uint32_t id, std::optional<std::string_view> type) = 0;

protected:
    HResult OnElement(std::string_view localName, const Attributes& attributes) override;
};
