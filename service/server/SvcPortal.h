// The web portal: the pages behind the addresses the client opens (portal,
// search, chart, terms, track and add-on pages), in the program's look (dark,
// the accent 0xAE5F00), with one stylesheet the service serves at
// /style.css. Every page carries the search box; no page needs a script.
// Pages read narrow (a phone) and wide (a desktop window) alike.
//
// Everything from the catalogue or the address is escaped before it reaches
// a page; an add-on link is used only when it is one of this service's paths
// or an http(s) address.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/HResult.h"
#include "service/catalogue/SvcCatalogue.h"
#include "service/server/SvcHttpServer.h"

class SvcPortal {
public:
    // The chart as the service counts it (cached there).
    using Chart = std::function<HResult(uint32_t from, uint32_t count, SvcTrackPage& out)>;

    SvcPortal(SvcCatalogue& catalogue, Chart chart);

    // The page for a GET of `request.path`, or nothing when the path is not
    // one of the portal's.
    std::optional<SvcHttpResponse> page(const SvcHttpRequest& request);
    // A page in the portal's layout with `status` (404, 405, ...).
    SvcHttpResponse message(unsigned status, const std::string& title, const std::string& text);

    static const char* stylesheet();

private:
    SvcHttpResponse layout(const std::string& title, const std::string& body,
                           const std::string& query = {}, unsigned status = 200) const;
    SvcHttpResponse unavailable();
    // One row of a list of tracks: cover thumbnail, title, artists and
    // album; `count` tags when given.
    std::string trackRow(const SvcTrackInfo& t, std::optional<uint32_t> count = {},
                         std::optional<uint32_t> rank = {}) const;
    SvcHttpResponse home();
    SvcHttpResponse search(const std::string& query);
    SvcHttpResponse chart();
    SvcHttpResponse track(uint32_t id);
    SvcHttpResponse addOnPage(uint32_t id, bool buy);
    SvcHttpResponse terms();
    // The chart's rows (at most `count`); false when it cannot be read.
    bool chartRows(uint32_t count, std::string& rows);

    SvcCatalogue& m_catalogue;
    Chart m_chart;
};
