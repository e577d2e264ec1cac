#pragma once
// Reads the list reply (charts and similar tracks):
//
//   vellixResponse / requestList1 / request [from; for]
//                                 / list [size] / tracks / track ...
//
// The list's own elements are claimed here; the track subtree is read as the
// result reader reads it. OnListStart comes at the list element with the
// request's for and from (0 and 0xFFFFFFFF when the request element is
// missing or incomplete) and the list's size.

#include "protocol/VwsPivraResultReader.h"

class VwsPivraListReader : public VwsPivraResultReader {
public:
    static const char* const RequestListName;
    static const char* const ListName;

    virtual HResult OnListStart(uint32_t count, uint32_t from, uint32_t size) = 0;

    void Reset() override;

    uint32_t listFor() const { return m_for; }
    uint32_t listFrom() const { return m_from; }
    uint32_t listSize() const { return m_size; }
    uint32_t tracksSeen() const { return m_tracks; }

protected:
    HResult OnElement(std::string_view localName, const Attributes& attributes) override;

private:
    uint32_t m_for = 0;
    uint32_t m_from = 0xFFFFFFFF;
    uint32_t m_size = 0;
    uint32_t m_tracks = 0;
};
