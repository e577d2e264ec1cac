/*
 * Hands each complete key and value pair to OnConfigValue as soon as its element opens, claiming
 * elements only below their expected parent and leaving the rest to be ignored.
 */
#include "protocol/VwsPivraConfigReader.h"

const char* const VwsPivraConfigReader::RequestConfigName = "requestConfig1";
const char* const VwsPivraConfigReader::ElementsName = "elements";
const char* const VwsPivraConfigReader::ConfigName = "config";

HResult VwsPivraConfigReader::OnElement(std::string_view name, const Attributes& attributes) {
    const char* const top = Top();
    // Path names are compared by address, the element's name by its text.
    if (top == RootName && name == RequestConfigName) {
        Push(RequestConfigName);
        return hr::Ok;
    }
    if (top == RequestConfigName && name == ElementsName) {
        Push(ElementsName);
        return hr::Ok;
    }
    if (top == ElementsName && name == ConfigName) {
        Push(ConfigName);
        const auto key = attributes.find("key");
        const auto value = attributes.find("value");
        if (key && value) {
            return OnConfigValue(*key, *value);
        }
        return hr::Ok;
    }
    return hr::Handled;
}
