#pragma once
// The logic's message operations: failures become one message box each, in
// the user's words, with "Would you like to try again?" where the step can be
// repeated. While quiet, nothing is shown and every operation answers 0.
//
// Which text a failure gets:
//   0, 1, 2, 0x80004004            nothing
//   facility 0x258 (0x8258xxxx)    "Service is temporarily offline..." and the
//                                  configuration is marked as due
//   anything else                  "Sorry, we couldn't connect to the network..."
//                                  when the server cannot be reached, else
//                                  "Sorry, an unexpected error has occured."

#include "platform/HResult.h"
#include "platform/Text.h"
#include "logic/VlxMessageSource.h"
#include "logic/VlxUserInterface.h"

#include <atomic>
#include <cstdint>
#include <functional>

class VlxMessenger {
public:
    struct Hooks {
        // Whether the network path to the server is up (chooses the failure text).
        std::function<bool()> isDestinationUp;
        // Marks the configuration as due: cleared expiry, saved.
        std::function<void()> markConfigurationDue;
    };

    enum class Retry { No, Yes };

    VlxMessenger(VlxUserInterface& ui, const VlxMessageSource& messages, Hooks hooks);

    void SetQuiet(bool quiet) { m_quiet.store(quiet); }
    bool IsQuiet() const { return m_quiet.load(); }
    void SetMessages(const VlxMessageSource& messages) { m_messages = &messages; }

    // Each answers the user's answer (VlxUserInterface::Answer*).
    uint32_t ShowError(const Text& text, HResult code, Retry retry);
    uint32_t ShowPlainError(const Text& text, Retry retry);
    uint32_t ShowFailure(HResult code, Retry retry);
    uint32_t ShowServiceError(HResult code, Retry retry);
    uint32_t ShowSetupError(HResult code);
    // An information box of the given type under a title (no error code).
    uint32_t ShowInformation(uint32_t titleId, const Text& text, uint32_t type,
                             uint32_t defaultAnswer);

    // The common mapping after a request: shows what the code calls for and
    // answers the request's result (1 after a message).
    HResult ReportResult(HResult code);

    // The service message that also marks the configuration as due.
    uint32_t ShowServiceErrorAndInvalidate(HResult code, Retry retry);

    Text Message(uint32_t id) const { return m_messages->GetMessage(id); }
    VlxUserInterface& Ui() { return m_ui; }

    // "Error (0x%1!x!)" with the code in lower-case hexadecimal.
    static Text FormatCode(const Text& pattern, uint32_t code);

private:
    uint32_t Show(const Text& title, const Text& text, Retry retry);

    VlxUserInterface& m_ui;
    const VlxMessageSource* m_messages;
    Hooks m_hooks;
    std::atomic<bool> m_quiet{false};
};
