// The fields of one multipart form, as the Pivra requests send them.
//
// SvcForm is the multipart parser's handler: it keeps every part's bytes
// under its name, with bounds on the size of text fields and files so that
// a hostile body cannot make the service hold more than it needs. A name
// that comes twice is refused: the service must not have to guess which of
// two values a client meant.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "service/protocol/SvcMultipartParser.h"

struct SvcFormField {
    std::string value; // the part's bytes
    std::string fileName;
    bool isFile = false; // the part carried a filename parameter
};

class SvcForm : public SvcMultipartParser::EventHandler {
public:
    // Largest text field and largest file part the form keeps.
    SvcForm(size_t maxTextBytes, size_t maxFileBytes);

    bool onPartBegin(const SvcMultipartPart& part) override;
    bool onPartData(const char* data, size_t size) override;
    bool onPartEnd() override;

    // The field of that name, or null.
    const SvcFormField* field(std::string_view name) const;
    // The text of a field that is not a file; none when absent.
    std::optional<std::string> text(std::string_view name) const;

    const std::map<std::string, SvcFormField, std::less<>>& fields() const { return m_fields; }

private:
    size_t m_maxText;
    size_t m_maxFile;
    std::map<std::string, SvcFormField, std::less<>> m_fields;
    SvcFormField* m_current = nullptr;
};
