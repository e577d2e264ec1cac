#pragma once
// Opening web addresses and help pages, and composing text messages and
// e-mails, by starting the desktop's own programs: the installed URL
// launcher or xdg-open, and xdg-email. Every text reaches the started program
// as whole arguments of its own; nothing goes through a shell.

#include "platform/HResult.h"
#include "platform/Text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class VlxAppSettings;

class VlxLauncher {
public:
    struct Config {
        // The installed URL launcher and its command template ("%1" stands
        // for the address); without a program the address goes to xdg-open.
        OptText urlLaunchProgram;
        OptText urlLaunchCommand;
        // Folder of the help pages "VELLIX<language>.htm".
        std::string helpFolder;
        // The user's interface language (0x0409 US English).
        uint16_t uiLanguage = 0x0409;
    };

    explicit VlxLauncher(Config config);
    // The launcher of the settings, help from the resources folder, the
    // user's language from the locale.
    static VlxLauncher FromSettings(const VlxAppSettings& settings);

    // 0 when the program started; its start failure otherwise. An address
    // that would read as an option ("-...") is refused with E_INVALIDARG.
    HResult LaunchUrl(std::u16string_view address) const;
    // Opens the help page of the user's language (or English, or any) at the
    // topic; without any help page nothing happens.
    void ShowHelp(std::u16string_view topic) const;
    // service "SMS": a text message to `to` with `body` (an sms: address for
    // xdg-open); any other service, the empty one included: an e-mail through
    // xdg-email. No service at all gives E_INVALIDARG; absent texts count as empty.
    HResult ComposeMessage(const OptText& service, const OptText& to, const OptText& cc,
                           const OptText& bcc, const OptText& subject, const OptText& body) const;

    // The argument list for the URL launcher: the template split into
    // arguments (white space separates, "..." and '...' group, \ escapes the
    // next character), with the first "%1" replaced by the address inside
    // the argument that holds it.
    static std::vector<std::string> SplitTemplate(std::u16string_view commandTemplate,
                                                  std::u16string_view address);
    // The help page for a language in a folder, or none.
    static std::optional<std::string> SelectHelpFile(const std::string& folder,
                                                     uint16_t languageId);
    // "file://<path>#<topic>" with the path percent-encoded.
    static std::string HelpAddress(const std::string& path, std::u16string_view topic);

private:
    Config m_config;
};
