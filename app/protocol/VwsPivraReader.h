#pragma once
// The base of every reply reader of the service protocol.
//
// ReadReply checks the HTTP reply (200 parses, 302 keeps the redirect
// location, other statuses fail with 0x8258F000 | status), checks that the
// body is XML and streams it from the transport into an expat parser, chunk by
// chunk; the reader never holds the whole document. The framework keeps the
// element path (eight levels are named; deeper ones read as unknown), reads
// the service's error element directly under the "vellixResponse" root, and
// hands every other element to the subclass's OnElement, which claims the
// elements of its reply and points the text target at the field that is to
// receive an element's character data.
//
// Readers are reference-counted: the count starts at 0 and the creator takes
// the first reference (see PivraRef). They are used on one worker thread at a
// time; the count is atomic because ReadReply holds references of its own.
//
// Hostile replies: the body is capped at MaxBodyBytes, nesting at MaxDepth,
// and expat's entity-amplification limits apply; each gives a failure code.

#include "platform/HResult.h"
#include "platform/Text.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class WmInternet;

class VwsPivraReader {
public:
    static constexpr size_t PathDepth = 8;
    static constexpr size_t MaxBodyBytes = 16 * 1024 * 1024;
    static constexpr size_t MaxDepth = 256;
    static constexpr size_t ReadChunk = 16 * 1024;
    // Character data kept from one document, after entity expansion.
    static constexpr size_t MaxTextBytes = 32 * 1024 * 1024;

    // Element-name constants; the path holds these pointers and compares them
    // by identity.
    static const char* const RootName;    // "vellixResponse"
    static const char* const ErrorName;   // "error"
    static const char* const UnknownName; // "?"

    // The attributes of one start element, looked up by local name.
    class Attributes {
    public:
        explicit Attributes(const char** pairs) : m_pairs(pairs) {}
        std::optional<std::string_view> find(std::string_view localName) const;

    private:
        const char** m_pairs;
    };

    // Where character data goes: appended to a text field, or handed to a
    // function (for fields reached through setters).
    class TextTarget {
    public:
        TextTarget() = default;
        TextTarget(OptText* field) : m_field(field) {} // NOLINT: a field is a target
        explicit TextTarget(std::function<void(std::u16string_view)> append)
            : m_append(std::move(append)) {}
        bool isSet() const { return m_field != nullptr || m_append != nullptr; }
        void deliver(std::u16string_view piece) const;

    private:
        OptText* m_field = nullptr;
        std::function<void(std::u16string_view)> m_append;
    };

    VwsPivraReader() = default;
    VwsPivraReader(const VwsPivraReader&) = delete;
    VwsPivraReader& operator=(const VwsPivraReader&) = delete;

    virtual uint32_t AddRef();
    // At 0 the reader destroys itself.
    virtual uint32_t Release();

    // Frees the kept texts, clears the path, the depth, the text target and
    // the error code. Subclasses extend it and call the base.
    virtual void Reset();

    // Runs after a request was sent (see the class comment). The error
    // code, texts and redirect location of an earlier reply are cleared
    // first, so that each reply's outcome is its own.
    friend HResult ReadReply(VwsPivraReader* reader, WmInternet* transport);

    uint32_t errorCode() const { return m_errorCode; }
    const OptText& errorMessage() const { return m_errorMessage; }
    const OptText& errorText() const { return m_errorText; }
    const OptText& redirectLocation() const { return m_redirectLocation; }

    // Attribute numbers: unsigned decimal after optional blanks and "+",
    // read up to the first other character; text that is not a number reads
    // as 0, values beyond 32 bits as 0xFFFFFFFF.
    static uint32_t ParseDecimal(std::string_view text);

    // The framework's element handling, public so that a document held in
    // memory can be parsed without a transport (tests, fuzzing).
    HResult ParseDocument(const std::function<HResult(char*, size_t, size_t*)>& read);

protected:
    virtual ~VwsPivraReader();

    // Called for every element start inside the root except the error
    // element. Claim: push a name constant and return 0. Not claimed: return 1
    // (the framework pushes "?"). Anything else stops the parse.
    virtual HResult OnElement(std::string_view localName, const Attributes& attributes) = 0;

    // The top of the path, "?" beyond eight levels, null when empty.
    const char* Top() const;
    size_t Depth() const { return m_depth; }
    void Push(const char* name);
    void SetTextTarget(TextTarget target);

private:
    struct ParseState;
    friend struct ParseState;

    void StartElement(std::string_view localName, const char** attributes, HResult& failure);
    void EndElement();
    // False when the document's text exceeds MaxTextBytes.
    bool Characters(std::string_view piece);
    void FlushText();

    std::atomic<uint32_t> m_refs{0};
    const char* m_path[PathDepth] = {};
    size_t m_depth = 0;
    TextTarget m_target;
    std::string m_textPending;
    size_t m_textTotal = 0;
    uint32_t m_errorCode = 0;
    OptText m_errorMessage;
    OptText m_errorText;
    OptText m_redirectLocation;
};

HResult ReadReply(VwsPivraReader* reader, WmInternet* transport);
