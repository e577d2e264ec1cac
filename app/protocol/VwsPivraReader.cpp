/*
 * Turns a service reply into calls on a reader. ReadReply checks status and content type, then
 * ParseDocument feeds the body in chunks to expat, whose callbacks run StartElement, Characters
 * and EndElement. These keep the path of open elements, offer elements to the subclass through
 * OnElement, and gather text for the current target. A failure in a callback is kept in ParseState
 * and stops the parser. Body size, kept text and nesting depth are capped.
 */
#include "protocol/VwsPivraReader.h"
#include "protocol/VlxWebAddress.h"

#include "protocol/WmInternet.h"

// The entity-amplification limits are declared only for a library built with
// DTD support, which the distribution's expat is.
#ifndef XML_DTD
#define XML_DTD 1
#endif
#include <expat.h>

#include <memory>
#include <vector>

// The path stores these pointers and compares them by address, so Push needs the constant itself,
// not another string with the same letters.
const char* const VwsPivraReader::RootName = "vellixResponse";
const char* const VwsPivraReader::ErrorName = "error";
const char* const VwsPivraReader::UnknownName = "?";

namespace {

// Namespaced names arrive as "uri\x01local"; only the local part counts.
constexpr char NamespaceSeparator = '\x01';

// "uri\x01error" gives "error"; a name without a namespace comes back whole.
std::string_view localPart(const char* name) {
    std::string_view n(name);
    const size_t sep = n.rfind(NamespaceSeparator);
    return sep == std::string_view::npos ? n : n.substr(sep + 1);
}

struct ParserFree {
    void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

// Reads one response header with the query-size-first protocol.
HResult queryHeader(WmInternet& transport, const char* name, Text& out) {
    size_t capacity = 0;
    HResult result = transport.QueryHeader(name, nullptr, &capacity);
    // The call without a buffer is meant to fail this way and leave the needed size in capacity.
    // Any success here gives no size to work with, so it becomes Unexpected.
    if (result != hr::InsufficientBuffer) {
        return result.failed() ? result : HResult(hr::Unexpected);
    }
    std::vector<char16_t> buffer(capacity);
    result = transport.QueryHeader(name, buffer.data(), &capacity);
    if (result.failed()) {
        return result;
    }
    out.assign(buffer.data(), capacity);
    return hr::Ok;
}

} // namespace

// Links expat's C callbacks to the reader. It lives on ParseDocument's stack for one document, and
// failure keeps the reader's own result, as expat itself would only report that parsing was
// aborted.
struct VwsPivraReader::ParseState {
    VwsPivraReader* reader;
    XML_Parser parser;
    HResult failure = hr::Ok;

    static void start(void* data, const char* name, const char** attributes) {
        auto* state = static_cast<ParseState*>(data);
        state->reader->StartElement(localPart(name), attributes, state->failure);
        if (state->failure.failed()) {
            XML_StopParser(state->parser, XML_FALSE);
        }
    }
    static void end(void* data, const char*) {
        // The name is not needed: expat rejects mismatched tags, so an end always closes the
        // innermost element.
        static_cast<ParseState*>(data)->reader->EndElement();
    }
    static void characters(void* data, const char* text, int length) {
        auto* state = static_cast<ParseState*>(data);
        if (!state->reader->Characters(std::string_view(text, static_cast<size_t>(length)))) {
            state->failure = hr::BadReply;
            XML_StopParser(state->parser, XML_FALSE);
        }
    }
};

// Walks name and value pairs up to the null that ends them. Namespaces are ignored, so the first
// attribute with this local name wins. The view points into expat's memory and must be copied to
// outlive the callback.
std::optional<std::string_view> VwsPivraReader::Attributes::find(std::string_view localName) const {
    for (const char** p = m_pairs; p != nullptr && p[0] != nullptr; p += 2) {
        if (localPart(p[0]) == localName) {
            return std::string_view(p[1]);
        }
    }
    return std::nullopt;
}

void VwsPivraReader::TextTarget::deliver(std::u16string_view piece) const {
    if (m_field != nullptr) {
        // The field gets a value with the first piece, so an element without text leaves it none.
        if (*m_field) {
            m_field->value().append(piece);
        } else {
            *m_field = Text(piece);
        }
    } else if (m_append) {
        m_append(piece);
    }
}

VwsPivraReader::~VwsPivraReader() = default;

uint32_t VwsPivraReader::AddRef() {
    return m_refs.fetch_add(1) + 1;
}

uint32_t VwsPivraReader::Release() {
    // fetch_sub returns the count before the change, so 1 means this was the last reference. The
    // reader must therefore have been created with new.
    const uint32_t left = m_refs.fetch_sub(1) - 1;
    if (left == 0) {
        delete this;
    }
    return left;
}

// Needed before a reader is used again after a failed parse: the path may still hold open
// elements, and the next root would then not be taken as one.
void VwsPivraReader::Reset() {
    m_errorMessage.reset();
    m_errorText.reset();
    m_redirectLocation.reset();
    m_errorCode = 0;
    for (auto& entry : m_path) {
        entry = nullptr;
    }
    m_depth = 0;
    m_target = TextTarget();
    m_textPending.clear();
}

const char* VwsPivraReader::Top() const {
    if (m_depth == 0) {
        return nullptr;
    }
    // Levels beyond the array count as unknown, so their content is ignored.
    return m_depth > PathDepth ? UnknownName : m_path[m_depth - 1];
}

void VwsPivraReader::Push(const char* name) {
    if (m_depth < PathDepth) {
        m_path[m_depth] = name;
    }
    // Counts even when the name was not stored, to keep pushes and pops in step.
    ++m_depth;
}

void VwsPivraReader::SetTextTarget(TextTarget target) {
    // Text gathered so far belongs to the old target and must reach it before the switch.
    FlushText();
    m_target = std::move(target);
}

// Reads leading digits and ignores what follows: " +12x" gives 12, while "-5" and empty text give
// 0. The 64-bit value cannot overflow, as it is checked after each digit.
uint32_t VwsPivraReader::ParseDecimal(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    if (i < text.size() && text[i] == '+') {
        ++i;
    }
    uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
        if (value > 0xFFFFFFFFull) {
            return 0xFFFFFFFFu; // out of range saturates, as the C library does
        }
    }
    return static_cast<uint32_t>(value);
}

void VwsPivraReader::FlushText() {
    // Expat may split one run of text over several calls; the pieces are joined first and
    // converted once.
    if (!m_textPending.empty()) {
        if (m_target.isSet()) {
            m_target.deliver(text::fromUtf8(m_textPending));
        }
        m_textPending.clear();
    }
}

// Puts one entry on the path for each element that does not fail, since EndElement takes one off.
// Ok from OnElement claims the element, Handled marks it unknown, and any other result stops the
// parse.
void VwsPivraReader::StartElement(std::string_view localName, const char** attributes,
                                  HResult& failure) {
    FlushText();
    if (m_depth >= MaxDepth) {
        failure = hr::BadReply;
        return;
    }
    const Attributes attrs(attributes);
    bool claimed = false;
    // Under a root of another name nothing is claimed, and the document passes without effect.
    if (m_depth > 0 && m_path[0] == RootName) {
        if (Top() == UnknownName) {
            claimed = false; // everything below an unknown element is ignored
        } else if (m_depth == 1 && localName == ErrorName) {
            if (auto code = attrs.find("code")) {
                m_errorCode = hr::fromService(ParseDecimal(*code));
            }
            Push(ErrorName);
            claimed = true;
        } else {
            const size_t before = m_depth;
            const HResult result = OnElement(localName, attrs);
            if (result.isOk()) {
                // A subclass that claims without pushing would unbalance the
                // path; push the unknown name for it.
                claimed = m_depth > before;
                if (!claimed) {
                    Push(UnknownName);
                    claimed = true;
                }
            } else if (result != hr::Handled) {
                failure = result;
                return;
            }
        }
    } else if (m_depth == 0 && localName == RootName) {
        Push(RootName);
        claimed = true;
    }
    // Also applies when a subclass claims an element by pushing ErrorName. The element's text is
    // collected only if it has a message.
    if (claimed && Top() == ErrorName) {
        if (auto message = attrs.find("message")) {
            m_errorMessage = text::fromUtf8(*message);
            m_errorText.reset();
            SetTextTarget(&m_errorText);
        }
    }
    if (!claimed) {
        Push(UnknownName);
    }
}

void VwsPivraReader::EndElement() {
    FlushText();
    if (m_depth > 0) {
        --m_depth;
        if (m_depth < PathDepth) {
            m_path[m_depth] = nullptr;
        }
    }
    // Text after a child's end no longer reaches the parent's target: in "ab<x/>cd" only "ab" is
    // delivered, unless a new target is set.
    m_target = TextTarget();
}

bool VwsPivraReader::Characters(std::string_view piece) {
    if (!m_target.isSet()) {
        return true;
    }
    // Entities can make the text far larger than the body; the total kept
    // from one document is capped.
    m_textTotal += piece.size();
    if (m_textTotal > MaxTextBytes) {
        return false;
    }
    m_textPending.append(piece);
    return true;
}

HResult VwsPivraReader::ParseDocument(const std::function<HResult(char*, size_t, size_t*)>& read) {
    std::unique_ptr<XML_ParserStruct, ParserFree> parser(
        XML_ParserCreateNS(nullptr, NamespaceSeparator));
    if (!parser) {
        return hr::OutOfMemory;
    }
    ParseState state{this, parser.get()};
    XML_SetUserData(parser.get(), &state);
    XML_SetElementHandler(parser.get(), &ParseState::start, &ParseState::end);
    XML_SetCharacterDataHandler(parser.get(), &ParseState::characters);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    // Entity expansion beyond 1 MiB must stay within 20 times the input.
    XML_SetBillionLaughsAttackProtectionActivationThreshold(parser.get(), 1024 * 1024);
    XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser.get(), 20.0f);

    size_t total = 0;
    m_textTotal = 0;
    HResult result = hr::Ok;
    for (;;) {
        // Expat's own buffer is filled directly, which saves a copy.
        void* buffer = XML_GetBuffer(parser.get(), static_cast<int>(ReadChunk));
        if (buffer == nullptr) {
            result = hr::OutOfMemory;
            break;
        }
        size_t got = 0;
        result = read(static_cast<char*>(buffer), ReadChunk, &got);
        if (result.failed()) {
            break;
        }
        // Keeps the count within the buffer, whatever the read function reports.
        got = std::min(got, ReadChunk);
        total += got;
        if (total > MaxBodyBytes) {
            result = hr::BadReply;
            break;
        }
        // A read of 0 bytes marks the end. The final call makes expat check that the document is
        // complete, so an empty or cut-off body ends as MalformedXml.
        const bool final = got == 0;
        if (XML_ParseBuffer(parser.get(), static_cast<int>(got), final) == XML_STATUS_ERROR) {
            // The reader's own failure goes first; otherwise the low 12 bits of expat's error code
            // are put into MalformedXml.
            result = state.failure.failed()
                         ? state.failure
                         : HResult(hr::MalformedXml |
                                   (static_cast<uint32_t>(XML_GetErrorCode(parser.get())) & 0xFFF));
            break;
        }
        if (final) {
            break;
        }
    }
    // A failed document delivers no more text.
    if (result.isOk()) {
        FlushText();
    }
    m_textPending.clear();
    // The target may point to a field of the reader and must not last beyond this document.
    m_target = TextTarget();
    return result;
}

HResult ReadReply(VwsPivraReader* reader, WmInternet* transport) {
    if (reader == nullptr || transport == nullptr) {
        return hr::InvalidArg;
    }
    // Cleared before any early return, so a failed reply does not show the error or redirect of
    // the previous one.
    reader->m_errorCode = 0;
    reader->m_errorMessage.reset();
    reader->m_errorText.reset();
    reader->m_redirectLocation.reset();
    const uint32_t status = transport->GetStatusCode();
    // A redirect counts as success and its body is not read; the caller has to look at the
    // redirect location.
    if (status == 302) {
        Text location;
        const HResult result = queryHeader(*transport, "Location", location);
        if (result.failed()) {
            return result;
        }
        // A redirect that names no web address cannot be followed: only
        // http and https addresses are ever offered to the browser.
        if (!vlx::isWebAddress(location)) {
            return hr::BadReply;
        }
        reader->m_redirectLocation = std::move(location);
        return hr::Ok;
    }
    if (status != 200) {
        return hr::fromHttpStatus(status);
    }
    Text contentType;
    // A search within the text lets "text/xml; charset=utf-8" through; a missing header is
    // refused.
    if (queryHeader(*transport, "Content-Type", contentType).failed() ||
        contentType.find(u"text/xml") == Text::npos) {
        return hr::BadReply;
    }
    // Holds the reader during the parse, in case a callback gives up the last other reference.
    reader->AddRef();
    const HResult result =
        reader->ParseDocument([transport](char* buffer, size_t size, size_t* got) {
            return transport->Read(buffer, size, got);
        });
    reader->Release();
    // An error element in the reply does not change this result: it can be Ok while m_errorCode
    // holds the service's error.
    return result;
}
