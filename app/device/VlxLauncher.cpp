#include "device/VlxLauncher.h"

#include "platform/Locale.h"
#include "platform/Process.h"
#include "platform/ResourceDir.h"
#include "settings/VlxAppSettings.h"

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <sys/stat.h>

namespace {

// The command template is held in a buffer of 260 characters.
constexpr size_t MaxTemplate = 259;

bool isFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string percentEncode(std::string_view s, std::string_view keep) {
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~' ||
            keep.find(c) != std::string_view::npos) {
            out += c;
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 0xF];
        }
    }
    return out;
}

// "VELLIX<hex>.htm", any case; the language identifier or -1.
int languageOfHelpName(std::string_view name) {
    constexpr std::string_view prefix = "vellix";
    constexpr std::string_view suffix = ".htm";
    if (name.size() <= prefix.size() + suffix.size()) {
        return -1;
    }
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!lower.starts_with(prefix) || !lower.ends_with(suffix)) {
        return -1;
    }
    const std::string_view digits =
        std::string_view(lower).substr(prefix.size(), lower.size() - prefix.size() - suffix.size());
    if (digits.empty() || digits.size() > 4) {
        return -1;
    }
    int id = 0;
    for (const char c : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return -1;
        }
        id = id * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'a' + 10);
    }
    return id;
}

} // namespace

VlxLauncher::VlxLauncher(Config config) : m_config(std::move(config)) {}

VlxLauncher VlxLauncher::FromSettings(const VlxAppSettings& settings) {
    Config c;
    c.urlLaunchProgram = settings.GetUrlLaunchProgram();
    c.urlLaunchCommand = settings.GetUrlLaunchCommand();
    const std::string resources = paths::resourceDir();
    c.helpFolder = resources.empty() ? std::string() : resources + "/help";
    c.uiLanguage = locale::userLanguageId();
    return VlxLauncher(std::move(c));
}

std::vector<std::string> VlxLauncher::SplitTemplate(std::u16string_view commandTemplate,
                                                    std::u16string_view address) {
    const std::u16string_view cut = commandTemplate.substr(0, MaxTemplate);
    std::vector<std::string> args;
    Text current;
    bool inArgument = false;
    bool substituted = false;
    char16_t quote = 0;
    for (size_t i = 0; i < cut.size(); ++i) {
        const char16_t c = cut[i];
        if (!substituted && c == u'%' && i + 1 < cut.size() && cut[i + 1] == u'1') {
            // The address goes in whole, whatever it holds: it is never split.
            current += address;
            inArgument = true;
            substituted = true;
            ++i;
        } else if (c == u'\\' && i + 1 < cut.size()) {
            current += cut[++i];
            inArgument = true;
        } else if (quote != 0) {
            if (c == quote) {
                quote = 0;
            } else {
                current += c;
            }
        } else if (c == u'"' || c == u'\'') {
            quote = c;
            inArgument = true;
        } else if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r') {
            if (inArgument) {
                args.push_back(text::toUtf8(current));
                current.clear();
                inArgument = false;
            }
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (inArgument) {
        args.push_back(text::toUtf8(current));
    }
    return args;
}

HResult VlxLauncher::LaunchUrl(std::u16string_view address) const {
    if (!address.empty() && address.front() == u'-') {
        return hr::InvalidArg;
    }
    if (m_config.urlLaunchProgram && !m_config.urlLaunchProgram->empty()) {
        std::vector<std::string> argv = {text::toUtf8(*m_config.urlLaunchProgram)};
        const auto args = SplitTemplate(m_config.urlLaunchCommand.value_or(Text()), address);
        argv.insert(argv.end(), args.begin(), args.end());
        return process::launch(argv);
    }
    return process::launch({"xdg-open", text::toUtf8(address)});
}

std::optional<std::string> VlxLauncher::SelectHelpFile(const std::string& folder,
                                                       uint16_t languageId) {
    if (folder.empty()) {
        return std::nullopt;
    }
    char exact[32];
    std::snprintf(exact, sizeof exact, "VELLIX%04x.htm", languageId);
    if (isFile(folder + "/" + exact)) {
        return folder + "/" + exact;
    }
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        if (languageOfHelpName(entry->d_name) >= 0) {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(dir);
    // Sorted, so that "the last one" does not depend on the file system's order.
    std::sort(names.begin(), names.end());
    std::optional<std::string> english;
    std::optional<std::string> any;
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        if (!isFile(path)) {
            continue;
        }
        const auto id = static_cast<uint16_t>(languageOfHelpName(name));
        if (locale::primaryLanguage(id) == locale::primaryLanguage(languageId)) {
            return path;
        }
        if (locale::primaryLanguage(id) == 9) {
            english = path;
        }
        any = path;
    }
    return english ? english : any;
}

std::string VlxLauncher::HelpAddress(const std::string& path, std::u16string_view topic) {
    return "file://" + percentEncode(path, "/") + "#" + percentEncode(text::toUtf8(topic), "");
}

void VlxLauncher::ShowHelp(std::u16string_view topic) const {
    const auto file = SelectHelpFile(m_config.helpFolder, m_config.uiLanguage);
    if (!file) {
        return;
    }
    // Failures are not reported: help that cannot be shown does nothing.
    process::launch({"xdg-open", HelpAddress(*file, topic)}).ignore();
}

HResult VlxLauncher::ComposeMessage(const OptText& service, const OptText& to, const OptText& cc,
                                    const OptText& bcc, const OptText& subject,
                                    const OptText& body) const {
    if (!service) {
        return hr::InvalidArg;
    }
    const auto utf8 = [](const OptText& t) { return t ? text::toUtf8(*t) : std::string(); };
    if (*service == u"SMS") {
        // RFC 5724: sms:<recipients>?body=<text>, every part percent-encoded.
        const std::string address =
            "sms:" + percentEncode(utf8(to), "+,") + "?body=" + percentEncode(utf8(body), "");
        return process::launch({"xdg-open", address});
    }
    // The recipient goes in a mailto: address, so that no recipient can be
    // taken for an option; the other texts are option values.
    std::vector<std::string> argv = {"xdg-email", "--utf8"};
    if (cc && !cc->empty()) {
        argv.insert(argv.end(), {"--cc", utf8(cc)});
    }
    if (bcc && !bcc->empty()) {
        argv.insert(argv.end(), {"--bcc", utf8(bcc)});
    }
    argv.insert(argv.end(), {"--subject", utf8(subject), "--body", utf8(body)});
    argv.push_back("mailto:" + percentEncode(utf8(to), "@+,"));
    return process::launch(argv);
}
