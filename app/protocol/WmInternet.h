#pragma once
// The HTTP transport of the service protocol.
//
// One transport carries the requests of one client to one server and hands
// back the reply bytes. A request goes: Begin... -> parts or fields -> Send...
// -> status, headers and Read -> EndRequest; the server connection is kept
// alive between requests until Disconnect, SendClosingHead or Abort.
//
// Threads: one worker drives requests; Abort may come from any other thread
// and makes a blocked call return at once. Nothing else is locked.
//
// Results: 0 success; 0x8007000C a call in the wrong state (a Begin while a
// request is open, an Add or Send without one); 0x8007007A with the needed
// capacity when a header buffer is missing or too small; 0x80004004 for a call
// that an Abort interrupted; transfer failures as 0x8007xxxx codes.

#include "platform/HResult.h"
#include "platform/Text.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The connection that carries traffic to the server, as the connection
// indicator shows it.
struct WmConnectionStatus {
    enum class Kind { Other = 1, Wireless = 2, Cellular = 3 };
    Kind kind = Kind::Other;
    std::string adapterName; // the interface, "wlan0"
    std::string description; // a readable form of the same
    std::string address;     // the interface's own address, as text
};

class WmInternet {
public:
    // Status notices passed to the status callback.
    enum Status : uint32_t {
        StatusConnectedToServer = 21,
        StatusConnectionClosed = 51,
    };
    using StatusCallback = std::function<void(uint32_t status)>;

    // Closes everything (Disconnect).
    virtual ~WmInternet() = default;

    // The server of later requests: a host name or address and a port.
    virtual HResult SetServer(const std::string& host, uint16_t port) = 0;
    // Opens the session for the server (closing an older one first). The
    // network connection itself is made by the first request.
    virtual HResult Connect() = 0;
    // Closes every handle at once, from any thread; a blocked call returns.
    virtual HResult Abort() = 0;
    // Closes every handle and drops a pending request; harmless when idle.
    virtual HResult Disconnect() = 0;
    // True while a server connection is open.
    virtual bool IsConnected() const = 0;
    // True when a route to the server exists over any link; with
    // `nonCellular` only over a link that is not a cellular modem.
    virtual bool IsDestinationUp(bool nonCellular = false) const = 0;
    // The connection that carries traffic to the server; false when none.
    virtual bool FindOwnConnection(WmConnectionStatus& out) const = 0;

    // Of the current response: HTTP status (0 when unknown) and announced
    // body length (0 when none was announced).
    virtual uint32_t GetStatusCode() const = 0;
    virtual uint64_t GetContentLength() const = 0;
    // The value of a response header (name compared ignoring case), UTF-16.
    // `capacity` in characters: on entry the buffer size, on return the
    // characters written (terminator excluded), or the size needed
    // (terminator included) with 0x8007007A when the buffer is missing or
    // too small. 0x80072F76 when the header is absent.
    virtual HResult QueryHeader(const std::string& name, char16_t* buffer, size_t* capacity) = 0;
    // The Location header, with QueryHeader's buffer rules and results.
    HResult QueryLocation(char16_t* buffer, size_t* capacity);

    // Header lines, each ending in CR LF, added to every later request.
    virtual void SetExtraHeaders(const std::optional<std::string>& lines) = 0;
    // The most time each later request may take, sending and reading its
    // reply included, however slowly the server answers; 0: no limit but
    // the stall time-out. A request past it fails with hr::Timeout.
    virtual void SetRequestTimeLimit(uint32_t /*milliseconds*/) {}
    // HEAD / with "Connection: close": tells the server the session ends.
    // The response is not read; the request is closed whatever happens.
    virtual HResult SendClosingHead() = 0;
    // Sends a GET; the response stays open for Read.
    virtual HResult BeginGet(const std::string& path, bool keepAlive) = 0;
    // Fills the buffer unless the body ends first; `read` 0 means the end.
    virtual HResult Read(void* buffer, size_t size, size_t* read) = 0;
    // Closes the request and frees what it held (always succeeds).
    virtual HResult EndRequest() = 0;

    virtual HResult BeginMultipartPost(const std::string& path, bool keepAlive) = 0;
    virtual HResult AddTextPart(const Text& name, const Text& value) = 0;
    virtual HResult AddFilePart(const Text& name, const Text& fileName, const uint8_t* data,
                                size_t length) = 0;
    // Appends the closing boundary, sends the body and waits for the
    // response head.
    virtual HResult SendMultipart() = 0;

    virtual HResult BeginFormPost(const std::string& path, bool keepAlive) = 0;
    virtual HResult AddFormField(const Text& name, const Text& value) = 0;
    virtual HResult SendForm() = 0;

    // Called with StatusConnectedToServer and StatusConnectionClosed on the
    // thread that drives the transfer, from inside the transport: the
    // callback only records, it never calls the transport.
    virtual void SetStatusCallback(StatusCallback callback) = 0;

protected:
    // The part of QueryHeader after a transport's own argument and state
    // checks, so that every transport answers with the same capacity rules:
    // the first of `headers` whose name matches, copied as UTF-16.
    static HResult copyHeader(const std::vector<std::pair<std::string, std::string>>& headers,
                              const std::string& name, char16_t* buffer, size_t* capacity);
};
