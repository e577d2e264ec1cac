/*
 * Turns a GET path into a complete HTML page held in one string. page() matches the path and calls
 * one page builder, which reads its tracks from the catalogue or through the chart function,
 * assembles a body fragment and passes it to layout() for the head, navigation, search box and
 * footer. A track that is gone becomes a 404 page and a failed read a 503 page, both through
 * message(). Plain strings are escaped at the point where they join the markup, so a fragment
 * handed on as a body must not be escaped again. The object holds just the catalogue reference and
 * the chart function, and requests leave nothing behind in it.
 */
#include "service/server/SvcPortal.h"

#include <charconv>
#include <cstdio>

#include "service/protocol/SvcXmlWriter.h"
#include "wire/UrlEncode.h"

namespace {

constexpr const char* kHtmlType = "text/html; charset=utf-8";
constexpr uint32_t kChartRows = 50;
constexpr uint32_t kSearchRows = 50;
constexpr uint32_t kSimilarRows = 8;

// Serves element text and double-quoted attribute values alike, so the escaping has to cover the
// double quote as well as the ampersand and the angle brackets. Apply it once per value: a second
// pass would show the entities themselves to the reader.
std::string html(std::string_view text) { return SvcXmlWriter::escape(text); }

// The whole rest of the path must be a decimal number that fits 32 bits. With the prefix
// "/track/", "/track/42" gives 42, while "/track/42x", "/track/-1" and "/track/4294967296" give
// nothing.
std::optional<uint32_t> pathNumber(const std::string& path, std::string_view prefix) {
    // A path equal to the prefix has no digits and is turned away here, along with shorter ones.
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    uint32_t value = 0;
    const char* begin = path.data() + prefix.size();
    const char* end = path.data() + path.size();
    auto [p, ec] = std::from_chars(begin, end, value);
    // from_chars stops quietly at the first character that is no digit, so the end position must
    // be checked too; the error code covers a missing number and one too large.
    if (ec != std::errc() || p != end)
        return std::nullopt;
    return value;
}

// Joins the names with commas, as plain text the caller still has to escape. A track without
// artists gives an empty string, which the pages replace with words of their own.
std::string artistsOf(const SvcTrackInfo& t) {
    std::string text;
    for (const SvcArtist& a : t.artists)
        text += (text.empty() ? "" : ", ") + a.name;
    return text;
}

// Rounds to whole seconds before splitting, so that 59.6 becomes 60 and prints "1:00", not "0:60".
// Minutes are not carried into hours: 3600 prints "60:00".
std::string duration(double seconds) {
    const int whole = static_cast<int>(seconds + 0.5);
    char text[16];
    std::snprintf(text, sizeof text, "%d:%02d", whole / 60, whole % 60);
    return text;
}

// Callers ask for twice the width they display (112 for 56, 600 for 300), which keeps covers sharp
// on dense screens. The result holds fixed text and digits, so it goes into an attribute
// unescaped.
std::string artUrl(uint32_t artId, unsigned size) {
    return "/art/" + std::to_string(artId) + "?size=" + std::to_string(size);
}

// A link of an add-on: a path of this service or an http(s) address; any
// other scheme (javascript:, data:) is no link.
std::optional<std::string> safeLink(const std::string& content) {
    // A second slash is refused because a browser reads "//host/x" as an address on another host,
    // not as a path here. A lone "/" fails the length test.
    if (content.size() > 1 && content[0] == '/' && content[1] != '/')
        return content;
    if (content.rfind("https://", 0) == 0 || content.rfind("http://", 0) == 0)
        return content;
    return std::nullopt;
}

// The class names here are the ones the page builders below write into their markup, so a rename
// has to be made on both sides. The highlighted navigation entry hangs on the aria-current
// attribute that layout() sets.
const char* kStylesheet = R"CSS(:root {
  --background: #101010;
  --surface: #1c1c1c;
  --raised: #262626;
  --line: #333333;
  --text: #f2f2f2;
  --muted: #a0a0a0;
  --accent: #ae5f00;
  --accent-bright: #e08a2a;
}
* { box-sizing: border-box; }
html { background: var(--background); color: var(--text);
  font: 16px/1.45 "DejaVu Sans", "Segoe UI", Roboto, Helvetica, Arial, sans-serif; }
body { margin: 0; min-height: 100vh; display: flex; flex-direction: column; }
a { color: var(--accent-bright); text-decoration: none; }
a:hover, a:focus { text-decoration: underline; }
a:focus-visible, button:focus-visible, input:focus-visible { outline: 2px solid var(--accent-bright); outline-offset: 2px; }
.bar { background: linear-gradient(#202020, #141414); border-bottom: 3px solid var(--accent);
  padding: 10px 16px; display: flex; flex-wrap: wrap; align-items: center; gap: 10px 20px; }
.brand { color: var(--text); font-weight: bold; font-size: 1.35rem; display: flex; align-items: center; gap: 10px; }
.brand:hover { text-decoration: none; }
.mark { display: inline-grid; place-items: center; width: 34px; height: 34px; border-radius: 50%;
  background: var(--accent); color: #fff; font-size: 1.1rem; }
nav { display: flex; gap: 4px; }
nav a { color: var(--text); padding: 6px 10px; border-radius: 6px; }
nav a:hover { background: var(--raised); text-decoration: none; }
nav a[aria-current="page"] { background: var(--accent); color: #fff; }
.search { display: flex; flex: 1 1 260px; max-width: 520px; margin-left: auto; }
.search input { flex: 1; min-width: 0; padding: 8px 12px; font: inherit; color: var(--text);
  background: var(--surface); border: 1px solid var(--line); border-right: 0; border-radius: 6px 0 0 6px; }
.search input::placeholder { color: var(--muted); }
.search button { padding: 8px 14px; font: inherit; color: #fff; background: var(--accent);
  border: 0; border-radius: 0 6px 6px 0; cursor: pointer; }
.search button:hover { background: var(--accent-bright); }
main { flex: 1; width: 100%; max-width: 960px; margin: 0 auto; padding: 20px 16px 32px; }
h1 { font-size: 1.7rem; margin: 0 0 12px; }
h2 { font-size: 1.2rem; margin: 28px 0 10px; color: var(--accent-bright); }
p { margin: 0 0 12px; }
.muted { color: var(--muted); }
.hero { background: var(--surface); border-left: 4px solid var(--accent); border-radius: 8px; padding: 18px 20px; }
.hero p { color: var(--muted); margin: 0; }
.list { list-style: none; margin: 0; padding: 0; }
.list li + li { margin-top: 6px; }
.row { display: flex; align-items: center; gap: 12px; padding: 8px; background: var(--surface);
  border-radius: 8px; color: var(--text); }
a.row:hover { background: var(--raised); text-decoration: none; }
.row img { width: 56px; height: 56px; border-radius: 4px; flex: none; background: var(--raised); }
.rank { flex: none; width: 2ch; text-align: right; font-weight: bold; color: var(--accent-bright); font-size: 1.1rem; }
.text { flex: 1; min-width: 0; display: flex; flex-direction: column; }
.title { font-weight: bold; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.sub { color: var(--muted); font-size: 0.9rem; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.count { flex: none; color: var(--text); background: var(--raised); border-radius: 999px;
  padding: 2px 10px; font-size: 0.85rem; white-space: nowrap; }
.track { display: flex; flex-wrap: wrap; gap: 24px; align-items: flex-start; }
.cover { width: 300px; max-width: 100%; height: auto; aspect-ratio: 1; border-radius: 8px;
  box-shadow: 0 6px 24px rgba(0, 0, 0, 0.6); background: var(--raised); }
.facts { flex: 1 1 280px; min-width: 0; }
.facts h1 { margin-bottom: 2px; }
.subtitle { color: var(--muted); margin-bottom: 4px; }
.artists { font-size: 1.15rem; margin-bottom: 14px; }
dl { display: grid; grid-template-columns: max-content 1fr; gap: 6px 16px; margin: 0 0 18px; }
dt { color: var(--muted); }
dd { margin: 0; overflow-wrap: anywhere; }
.addons { list-style: none; padding: 0; margin: 0; display: flex; flex-wrap: wrap; gap: 10px; }
.button { display: inline-flex; align-items: center; gap: 8px; padding: 8px 14px; border-radius: 6px;
  background: var(--accent); color: #fff; font-weight: bold; }
.button:hover { background: var(--accent-bright); text-decoration: none; }
.button img { width: 24px; height: 24px; }
.button.quiet { background: var(--raised); color: var(--text); }
footer { color: var(--muted); font-size: 0.85rem; text-align: center; padding: 16px; border-top: 1px solid var(--line); }
@media (max-width: 560px) {
  .bar { padding: 8px 10px; }
  .search { flex-basis: 100%; max-width: none; margin-left: 0; }
  main { padding: 14px 10px 24px; }
  h1 { font-size: 1.4rem; }
  .track { gap: 16px; }
  .cover { width: 100%; }
  .row img { width: 48px; height: 48px; }
}
)CSS";

} // namespace

// The catalogue is kept by reference and must outlive the portal, as must anything the chart
// function refers to.
SvcPortal::SvcPortal(SvcCatalogue& catalogue, Chart chart)
    : m_catalogue(catalogue), m_chart(std::move(chart)) {}

const char* SvcPortal::stylesheet() { return kStylesheet; }

// Title and query come in as plain text and are escaped here; the body is finished markup and goes
// in as it stands. Every builder must therefore have escaped its own values before calling.
SvcHttpResponse SvcPortal::layout(const std::string& title, const std::string& body,
                                  const std::string& query, unsigned status) const {
    // An entry is marked current when the page title equals its label exactly. chart(), search()
    // and terms() pass these same words as titles, so changing a label alone would lose the
    // highlight.
    auto navLink = [&](const char* href, const char* label) {
        const bool current = title == label;
        return std::string("<a href=\"") + href + "\"" +
               (current ? " aria-current=\"page\"" : "") + ">" + label + "</a>";
    };
    SvcHttpResponse r;
    r.status = status;
    r.contentType = kHtmlType;
    r.body = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
             "<title>" +
             html(title) +
             " · Vellix</title><link rel=\"stylesheet\" href=\"/style.css\"></head><body>"
             "<header class=\"bar\"><a class=\"brand\" href=\"/portal\"><span class=\"mark\" "
             "aria-hidden=\"true\">&#9835;</span>Vellix</a><nav>" +
             navLink("/chart", "Tag chart") + navLink("/search", "Search") +
             navLink("/terms", "Terms of use") +
             "</nav><form class=\"search\" action=\"/search\" method=\"get\" role=\"search\">"
             "<input type=\"search\" name=\"q\" value=\"" +
             html(query) +
             "\" placeholder=\"Search titles, artists, albums\" aria-label=\"Search\">"
             "<button type=\"submit\">Search</button></form></header><main>" +
             body +
             "</main><footer>Vellix &middot; tag the music you hear</footer></body></html>\n";
    return r;
}

// Takes plain text for both strings. The title is escaped here for the heading and passed on raw,
// since layout() escapes its own copy.
SvcHttpResponse SvcPortal::message(unsigned status, const std::string& title,
                                   const std::string& text) {
    return layout(title, "<h1>" + html(title) + "</h1><p class=\"muted\">" + html(text) + "</p>",
                  {}, status);
}

// The answer to a failed read, kept apart from the 404 so that a passing fault does not tell the
// client that a track does not exist.
SvcHttpResponse SvcPortal::unavailable() {
    return message(503, "Unavailable",
                   "The catalogue cannot be read just now. Please try again in a moment.");
}

// The second line is put together as plain text and escaped once as a whole. Artists "A, B" and
// album "X" give "A, B · X"; without artists it is just "X", with no stray separator.
std::string SvcPortal::trackRow(const SvcTrackInfo& t, std::optional<uint32_t> count,
                                std::optional<uint32_t> rank) const {
    std::string sub = artistsOf(t);
    if (!t.album.empty())
        sub += (sub.empty() ? "" : " · ") + t.album;
    std::string row = "<li><a class=\"row\" href=\"/track/" + std::to_string(t.id) + "\">";
    if (rank)
        row += "<span class=\"rank\">" + std::to_string(*rank) + "</span>";
    // The alt text is empty because the title stands right beside the image. Lazy loading spares a
    // phone from fetching the covers of a long list before they are scrolled to.
    row += "<img src=\"" + artUrl(t.artId, 112) + "\" width=\"56\" height=\"56\" alt=\"\" " +
           "loading=\"lazy\"><span class=\"text\"><span class=\"title\">" + html(t.title) +
           "</span><span class=\"sub\">" + html(sub) + "</span></span>";
    if (count)
        row += "<span class=\"count\">" + std::to_string(*count) +
               (*count == 1 ? " tag" : " tags") + "</span>";
    return row + "</a></li>";
}

// Appends to `rows`. On false some rows may already have been added, so the caller must drop them;
// both callers answer with the 503 page instead.
bool SvcPortal::chartRows(uint32_t count, std::string& rows) {
    SvcTrackPage chart;
    if (m_chart(0, count, chart).failed())
        return false;
    for (size_t i = 0; i < chart.trackIds.size(); ++i) {
        SvcTrackInfo t;
        const HResult r = m_catalogue.track(chart.trackIds[i], t);
        if (r == hr::NothingFound)
            continue; // removed since the chart was counted
        if (r.failed())
            return false;
        // The rank is the position in the counted chart, not the number of rows written: if the
        // second track is gone, the list reads 1, 3, 4. Should there be fewer counts than ids, the
        // later rows simply carry no count.
        rows += trackRow(t, i < chart.counts.size() ? std::optional(chart.counts[i]) : std::nullopt,
                         static_cast<uint32_t>(i + 1));
    }
    return true;
}

SvcHttpResponse SvcPortal::home() {
    std::string rows;
    // Read before any markup is built, so a failure replaces the whole page rather than cutting it
    // short.
    if (!chartRows(5, rows))
        return unavailable();
    std::string body = "<section class=\"hero\"><h1>Tag the music you hear</h1><p>Hold your "
                       "phone up to the music and press Tag Now: Vellix names the track, the "
                       "artist and the album, and keeps it in My Tags.</p></section>";
    body += "<h2>This week's most tagged</h2>";
    // The rows are also empty when each charted track has since been removed, so the text is
    // chosen by the rows and not by the chart's length.
    body += rows.empty() ? "<p class=\"muted\">Nothing has been tagged this week yet.</p>"
                         : "<ol class=\"list\">" + rows + "</ol><p><a href=\"/chart\">The whole "
                                                          "chart &rarr;</a></p>";
    return layout("Vellix", body);
}

SvcHttpResponse SvcPortal::search(const std::string& query) {
    std::string body = "<h1>Search</h1>";
    // An empty query, or a missing one, which page() turns into an empty string, shows the prompt
    // without asking the catalogue.
    if (query.empty())
        return layout("Search",
                      body + "<p class=\"muted\">Type a title, an artist or an album above.</p>");
    std::vector<uint32_t> ids;
    if (m_catalogue.search(query, kSearchRows, ids).failed())
        return unavailable();
    std::string rows;
    for (uint32_t id : ids) {
        SvcTrackInfo t;
        const HResult r = m_catalogue.track(id, t);
        // The search and the track reads are separate calls, so a track can vanish between them;
        // it is left out, while a real failure ends the page.
        if (r == hr::NothingFound)
            continue;
        if (r.failed())
            return unavailable();
        rows += trackRow(t);
    }
    if (rows.empty())
        body += "<p class=\"muted\">Nothing found for &ldquo;" + html(query) + "&rdquo;.</p>";
    else
        body += "<p class=\"muted\">" + std::to_string(ids.size()) +
                (ids.size() == 1 ? " track" : " tracks") + " for &ldquo;" + html(query) +
                "&rdquo;</p><ul class=\"list\">" + rows + "</ul>";
    // Passing the query along keeps it in the search box, ready to be refined.
    return layout("Search", body, query);
}

SvcHttpResponse SvcPortal::chart() {
    std::string rows;
    if (!chartRows(kChartRows, rows))
        return unavailable();
    std::string body = "<h1>Tag chart</h1><p class=\"muted\">The tracks tagged most over the "
                       "last seven days.</p>";
    body += rows.empty() ? "<p class=\"muted\">Nothing has been tagged this week yet.</p>"
                         : "<ol class=\"list\">" + rows + "</ol>";
    return layout("Tag chart", body);
}

SvcHttpResponse SvcPortal::track(uint32_t id) {
    SvcTrackInfo t;
    const HResult r = m_catalogue.track(id, t);
    // Tested before failed(), since a missing track needs its own answer and must not end up as a
    // 503.
    if (r == hr::NothingFound)
        return message(404, "Not found", "There is no such track.");
    if (r.failed())
        return unavailable();
    std::vector<SvcAddOn> addOns;
    SvcTrackPage similar;
    // The page needs both lists: if either cannot be read, the answer is 503 rather than a page
    // that silently lacks its buttons or suggestions. Empty lists are fine and leave out their
    // sections.
    if (m_catalogue.addOns(id, addOns).failed() ||
        m_catalogue.similar(id, 0, kSimilarRows, similar).failed())
        return unavailable();

    const std::string artists = artistsOf(t);
    std::string body = "<article class=\"track\"><img class=\"cover\" src=\"" +
                       artUrl(t.artId, 600) + "\" width=\"300\" height=\"300\" alt=\"Cover of " +
                       html(t.title) + "\"><div class=\"facts\"><h1>" + html(t.title) + "</h1>";
    if (!t.subtitle.empty())
        body += "<p class=\"subtitle\">" + html(t.subtitle) + "</p>";
    body += "<p class=\"artists\">" + html(artists.empty() ? "Unknown artist" : artists) + "</p><dl>";
    // Leaves out a fact without a value, so no label stands alone. The name goes in unescaped and
    // must stay a fixed string; the value is escaped here.
    auto fact = [&](const char* name, const std::string& value) {
        if (!value.empty())
            body += std::string("<dt>") + name + "</dt><dd>" + html(value) + "</dd>";
    };
    fact("Album", t.album);
    // Genre "Rock" with sub-genre "Indie" shows "Rock / Indie"; without a sub-genre it shows
    // "Rock".
    fact("Genre", t.subGenre.empty() ? t.genre : t.genre + " / " + t.subGenre);
    fact("Label", t.label);
    fact("Year", t.year);
    fact("Product", t.product);
    // A length of zero or less drops the line, which would otherwise read "0:00".
    if (t.durationSeconds > 0)
        fact("Length", duration(t.durationSeconds));
    body += "</dl>";
    std::string links;
    for (const SvcAddOn& a : addOns) {
        // Checked before any markup is written, so an add-on with an unusable address loses its
        // whole button. Escaping alone would not do, as it leaves the scheme of an address intact.
        const std::optional<std::string> link = safeLink(a.content);
        if (!link)
            continue;
        links += "<li><a class=\"button" + std::string(a.typeName == "buy" ? "" : " quiet") +
                 "\" href=\"" + html(*link) + "\">";
        // The name is encoded twice, in the reverse of the order in which it is undone: first for
        // the query string, then for the attribute. A provider "A&B" would otherwise end the
        // argument at the ampersand.
        if (!a.providerName.empty())
            links += "<img src=\"/icon?provider=" + html(UrlEncode(a.providerName, UrlEncodeMode::Url)) +
                     "&amp;size=48\" width=\"24\" height=\"24\" alt=\"\">";
        // An add-on without a caption shows its type name, so that the button is not left blank.
        links += html(a.caption.empty() ? a.typeName : a.caption) + "</a></li>";
    }
    if (!links.empty())
        body += "<ul class=\"addons\">" + links + "</ul>";
    body += "</div></article>";
    std::string rows;
    for (uint32_t other : similar.trackIds) {
        SvcTrackInfo o;
        // Similar tracks are an extra, so here any failed read costs just its own row, unlike in
        // chartRows() and search(), where it ends the page.
        if (m_catalogue.track(other, o) == hr::Ok)
            rows += trackRow(o);
    }
    if (!rows.empty())
        body += "<section><h2>Similar tracks</h2><ul class=\"list\">" + rows + "</ul></section>";
    return layout(t.title, body);
}

// One builder for both add-on pages: `buy` picks the title's prefix and the sentence, while the
// lookup, the cover and the link back are shared.
SvcHttpResponse SvcPortal::addOnPage(uint32_t id, bool buy) {
    SvcTrackInfo t;
    const HResult r = m_catalogue.track(id, t);
    if (r == hr::NothingFound)
        return message(404, "Not found", "There is no such track.");
    if (r.failed())
        return unavailable();
    const std::string artists = artistsOf(t);
    // Kept as plain text because it is used twice, escaped here for the heading and by layout()
    // for the page title.
    const std::string title = (buy ? "Buy: " : "About: ") + t.title;
    std::string body = "<article class=\"track\"><img class=\"cover\" src=\"" +
                       artUrl(t.artId, 600) + "\" width=\"300\" height=\"300\" alt=\"\">"
                       "<div class=\"facts\"><h1>" + html(title) + "</h1><p class=\"artists\">" +
                       html(artists.empty() ? "Unknown artist" : artists) + "</p>";
    // The second sentence is built from optional parts: title "S", artist "A", album "X" and year
    // "1999" give "S by A appears on X (1999)."; without the album it reads "S by A (1999)."
    if (buy)
        body += "<p>" + html(t.title) + (t.album.empty() ? "" : ", from " + html(t.album)) +
                ", is sold by the Vellix Store.</p>";
    else
        body += "<p>" + html(t.title) + " by " +
                html(artists.empty() ? "an unknown artist" : artists) +
                (t.album.empty() ? "" : " appears on " + html(t.album)) +
                (t.year.empty() ? "" : " (" + html(t.year) + ")") + ".</p>";
    body += "<p><a class=\"button quiet\" href=\"/track/" + std::to_string(id) +
            "\">&larr; Back to the track</a></p></div></article>";
    return layout(title, body);
}

SvcHttpResponse SvcPortal::terms() {
    return layout("Terms of use",
                  "<h1>Terms of use</h1><p>Vellix identifies music from short recordings. The "
                  "recordings are condensed on the phone; only the signature is sent.</p><p "
                  "class=\"muted\">The tracks you tag count towards the weekly chart.</p>");
}

// Fixed paths are compared whole, so "/chart/" with a trailing slash is not one of them. A
// malformed number such as "/track/42x" falls through to the end and is left to the caller,
// whereas a well-formed number of an unknown track gets the portal's own 404 page.
std::optional<SvcHttpResponse> SvcPortal::page(const SvcHttpRequest& request) {
    const std::string& path = request.path;
    if (path == "/" || path == "/portal")
        return home();
    if (path == "/style.css") {
        SvcHttpResponse r;
        r.contentType = "text/css; charset=utf-8";
        r.body = kStylesheet;
        // Browsers may reuse their copy for an hour, so a changed stylesheet can meet pages newer
        // than itself for that long.
        r.headers.emplace_back("Cache-Control", "max-age=3600");
        return r;
    }
    if (path == "/search") {
        const std::string* q = request.argument("q");
        return search(q ? *q : std::string());
    }
    if (path == "/chart")
        return chart();
    if (path == "/terms")
        return terms();
    if (auto id = pathNumber(path, "/track/"))
        return track(*id);
    if (auto id = pathNumber(path, "/addon/buy/"))
        return addOnPage(*id, true);
    if (auto id = pathNumber(path, "/addon/info/"))
        return addOnPage(*id, false);
    return std::nullopt;
}
