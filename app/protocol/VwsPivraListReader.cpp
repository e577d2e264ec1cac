/*
 * Reads the frame around a list reply, reports it through OnListStart, and passes elements it does
 * not claim to VwsPivraResultReader. The request element must come before the list element for its
 * from and for to be reported.
 */
#include "protocol/VwsPivraListReader.h"

const char* const VwsPivraListReader::RequestListName = "requestList1";
const char* const VwsPivraListReader::ListName = "list";

void VwsPivraListReader::Reset() {
    VwsPivraReader::Reset();
    m_for = 0;
    m_from = 0xFFFFFFFF;
    m_size = 0;
    m_tracks = 0;
}

HResult VwsPivraListReader::OnElement(std::string_view name, const Attributes& attributes) {
    const char* const top = Top();
    if (top == RootName && name == RequestListName) {
        Push(RequestListName);
        return hr::Ok;
    }
    if (top == RequestListName) {
        if (name == RequestName) {
            Push(RequestName);
            const auto from = attributes.find("from");
            const auto count = attributes.find("for");
            // Both or neither: if one is missing, the earlier values of both stay.
            if (from && count) {
                m_from = ParseDecimal(*from);
                m_for = ParseDecimal(*count);
            }
            return hr::Ok;
        }
        if (name == ListName) {
            Push(ListName);
            if (auto size = attributes.find("size")) {
                m_size = ParseDecimal(*size);
            }
            const HResult result = OnListStart(m_for, m_from, m_size);
            m_tracks = 0;
            return result;
        }
    }
    if (top == ListName && name == TracksName) {
        Push(TracksName);
        return hr::Ok;
    }
    // Counted here but not claimed, so the result reader still gets the element.
    if (top == TracksName && name == TrackName) {
        ++m_tracks;
    }
    return VwsPivraResultReader::OnElement(name, attributes);
}
