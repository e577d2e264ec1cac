#include "service/protocol/SvcForm.h"

SvcForm::SvcForm(size_t maxTextBytes, size_t maxFileBytes)
    : m_maxText(maxTextBytes), m_maxFile(maxFileBytes) {}

bool SvcForm::onPartBegin(const SvcMultipartPart& part) {
    if (part.name.empty() || m_fields.count(part.name) != 0)
        return false;
    SvcFormField& field = m_fields[part.name];
    field.fileName = part.fileName;
    field.isFile = part.hasFileName;
    m_current = &field;
    return true;
}

bool SvcForm::onPartData(const char* data, size_t size) {
    if (m_current == nullptr)
        return false;
    size_t limit = m_current->isFile ? m_maxFile : m_maxText;
    if (size > limit || m_current->value.size() > limit - size)
        return false;
    m_current->value.append(data, size);
    return true;
}

bool SvcForm::onPartEnd() {
    m_current = nullptr;
    return true;
}

const SvcFormField* SvcForm::field(std::string_view name) const {
    auto it = m_fields.find(name);
    return it == m_fields.end() ? nullptr : &it->second;
}

std::optional<std::string> SvcForm::text(std::string_view name) const {
    const SvcFormField* f = field(name);
    if (f == nullptr || f->isFile)
        return std::nullopt;
    return f->value;
}
