/*
 * Follows two levels below the reply root and passes the inner element's id attribute to
 * OnRequestId as a number. Text that is not a number arrives there as 0, and without an id no call
 * is made.
 */
#include "protocol/VwsPivraRecognitionReader.h"

const char* const VwsPivraRecognitionReader::DoRecognitionName = "doRecognition1";
const char* const VwsPivraRecognitionReader::RequestIdName = "requestId";

HResult VwsPivraRecognitionReader::OnElement(std::string_view name, const Attributes& attributes) {
    const char* const top = Top();
    if (top == RootName && name == DoRecognitionName) {
        Push(DoRecognitionName);
        return hr::Ok;
    }
    if (top == DoRecognitionName && name == RequestIdName) {
        Push(RequestIdName);
        const auto type = attributes.find("type");
        if (auto id = attributes.find("id")) {
            return OnRequestId(ParseDecimal(*id), type);
        }
        return hr::Ok;
    }
    return hr::Handled;
}
