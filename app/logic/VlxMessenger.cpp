/*
 * Turns failure codes into message boxes. The error operations choose a text, and all of them end
 * in Show, which adds the retry question, limits the length and picks the box type. ReportResult
 * sits on top and decides from the code whether anything is shown and which operation shows it.
 * The quiet flag is read at the moment of showing, so side effects such as marking the
 * configuration as due still happen while quiet.
 */
#include "logic/VlxMessenger.h"

#include <cstdio>

namespace {
// The longest message text, as the message box's buffer allows.
constexpr size_t MaxMessageLength = 511;
} // namespace

// The interface and the message source are held by address, not copied, so both must outlive the
// messenger.
VlxMessenger::VlxMessenger(VlxUserInterface& ui, const VlxMessageSource& messages, Hooks hooks)
    : m_ui(ui), m_messages(&messages), m_hooks(std::move(hooks)) {}

Text VlxMessenger::FormatCode(const Text& pattern, uint32_t code) {
    // Eight hexadecimal digits and the terminator fit a 32-bit code.
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", code);
    const Text value = text::fromAscii(hex);
    Text out = pattern;
    // The longer placeholder goes first because "%1" is its beginning: replaced the other way
    // round, "Error (0x%1!x!)" would keep a stray "!x!". With 0x82583E81 the result is "Error
    // (0x82583e81)".
    for (const std::u16string_view insert :
         {std::u16string_view(u"%1!x!"), std::u16string_view(u"%1")}) {
        for (size_t at = out.find(insert); at != Text::npos; at = out.find(insert, at)) {
            out.replace(at, insert.size(), value);
            // Continues behind the inserted digits, so replaced text is not searched again.
            at += value.size();
        }
    }
    return out;
}

uint32_t VlxMessenger::Show(const Text& title, const Text& text, Retry retry) {
    if (m_quiet.load()) {
        return 0;
    }
    Text body = text;
    if (retry == Retry::Yes) {
        body += u"\n";
        body += Message(msg::TryAgain);
    }
    // The limit applies to the joined text, so the line break and the retry question count towards
    // the 511 units.
    if (body.size() > MaxMessageLength) {
        body.resize(MaxMessageLength);
    }
    if (retry == Retry::Yes) {
        return m_ui.ShowMessageBox(title, body, VlxUserInterface::TypeYesNo,
                                   VlxUserInterface::AnswerYes);
    }
    return m_ui.ShowMessageBox(title, body, VlxUserInterface::TypeOk, VlxUserInterface::AnswerOk);
}

uint32_t VlxMessenger::ShowError(const Text& text, HResult code, Retry retry) {
    // Show has its own quiet check, but the failure is noted before Show is reached and so needs
    // this one.
    if (!m_quiet.load()) {
        m_ui.NoteFailure(code.code());
    }
    return Show(FormatCode(Message(msg::ErrorCodeTitle), code.code()), text, retry);
}

uint32_t VlxMessenger::ShowPlainError(const Text& text, Retry retry) {
    return Show(Message(msg::ErrorTitle), text, retry);
}

uint32_t VlxMessenger::ShowFailure(HResult code, Retry retry) {
    // Without the hook the destination counts as up, which selects the unexpected-error text.
    const bool up = m_hooks.isDestinationUp ? m_hooks.isDestinationUp() : true;
    return ShowError(Message(up ? msg::Unexpected : msg::NoNetwork), code, retry);
}

uint32_t VlxMessenger::ShowServiceError(HResult code, Retry retry) {
    return ShowError(Message(msg::ServiceOffline), code, retry);
}

uint32_t VlxMessenger::ShowServiceErrorAndInvalidate(HResult code, Retry retry) {
    if (m_hooks.markConfigurationDue) {
        m_hooks.markConfigurationDue();
    }
    return ShowServiceError(code, retry);
}

uint32_t VlxMessenger::ShowSetupError(HResult code) {
    // Only these codes get the setup text; the rest take the general path, where the network check
    // chooses the wording.
    if (hr::isOwnFacility(code.code()) || code == hr::SetupNoService) {
        return ShowError(Message(msg::SetupFailed), code, Retry::No);
    }
    return ShowFailure(code, Retry::No);
}

uint32_t VlxMessenger::ShowInformation(uint32_t titleId, const Text& text, uint32_t type,
                                       uint32_t defaultAnswer) {
    if (m_quiet.load()) {
        return 0;
    }
    return m_ui.ShowMessageBox(Message(titleId), text, type, defaultAnswer);
}

HResult VlxMessenger::ReportResult(HResult code) {
    if (code == hr::Ok || code == hr::Handled || code == hr::NothingFound || code == hr::Abort) {
        return code;
    }
    if (hr::isOwnFacility(code.code())) {
        ShowServiceErrorAndInvalidate(code, Retry::No);
    } else {
        ShowFailure(code, Retry::No);
    }
    // Reached while quiet too: the code counts as handled although no box appeared.
    return hr::Handled;
}
