#include "cli/VlxCliOptions.h"

#include "platform/Text.h"
#include "protocol/VwsPivraClient.h"

#include <charconv>

namespace {

using Command = VlxCliOptions::Command;

bool parseIndex(const std::string& text, uint32_t& out) {
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0) {
        return false;
    }
    out = value;
    return true;
}

struct CommandInfo {
    const char* name;
    Command command;
    bool needsIndex;
    bool json; // takes --json
    const char* synopsis;
    const char* help;
};

constexpr CommandInfo kCommands[] = {
    {"tag", Command::Tag, false, true, "tag [--file CLIP.wav [--real-time]]",
     "identify the music playing (or a clip)"},
    {"history", Command::History, false, true, "history", "list My Tags, newest first"},
    {"show", Command::Show, true, true, "show N", "details of tag N of the history"},
    {"delete", Command::Delete, true, false, "delete N", "delete tag N of the history"},
    {"chart", Command::Chart, false, true, "chart", "the weekly Tag Chart"},
    {"similar", Command::Similar, true, true, "similar N", "tracks similar to tag N"},
    {"setup", Command::Setup, false, false, "setup", "set up the service for this machine"},
    {"config", Command::Config, false, false,
     "config [--server HOST[:PORT]] [--audio-file PATH | --microphone]\n"
     "         [--real-time | --immediate] [--simulated-line] [--refresh]",
     "show or change the configuration"},
};

const CommandInfo* find(const std::string& name) {
    for (const CommandInfo& c : kCommands) {
        if (name == c.name) {
            return &c;
        }
    }
    return nullptr;
}

const CommandInfo* find(Command command) {
    for (const CommandInfo& c : kCommands) {
        if (command == c.command) {
            return &c;
        }
    }
    return nullptr;
}

// What each command's own help adds below its synopsis.
const char* details(Command command) {
    switch (command) {
    case Command::Tag:
        return "  --file CLIP.wav   tag a recording instead of the microphone\n"
               "  --real-time       play the recording at its own pace (needs --file)\n"
               "  --json            print the track as one JSON object\n";
    case Command::History:
    case Command::Show:
    case Command::Chart:
    case Command::Similar:
        return "  --json            one JSON object per track\n";
    case Command::Config:
        return "  --server ADDRESS  the recognition service: HOST, HOST:PORT or [IPv6]:PORT\n"
               "  --audio-file PATH a WAV file stands in for the microphone\n"
               "  --microphone      record from the microphone again\n"
               "  --real-time       the audio file plays at its own pace\n"
               "  --immediate       the audio file is read at once\n"
               "  --simulated-line  a simulated phone line, for machines without a modem\n"
               "  --refresh         fetch the service's configuration now\n";
    default:
        return "";
    }
}

const char* kExitStatus = "Exit status: 0 success (a match), 1 no match or nothing found, 2 failure,\n"
                          "64 wrong usage, 130 cancelled.\n";

} // namespace

const char* VlxCliOptions::ServerForms() {
    return "HOST, HOST:PORT or [IPv6]:PORT, e.g. localhost:8080";
}

std::string VlxCliOptions::Usage(Command command) {
    if (const CommandInfo* info = find(command)) {
        std::string out = std::string("usage: vellix-cli [--yes|--no] ") + info->synopsis + "\n\n" +
                          info->help + ".\n\n" + details(command);
        if (command == Command::Tag) {
            out += "  --yes, --no       answer every question so (without a terminal, each\n"
                   "                    question takes its default)\n";
        }
        return out + "\n" + kExitStatus;
    }
    std::string out = "usage: vellix-cli [--yes|--no] [--json] COMMAND\n\n";
    for (const CommandInfo& c : kCommands) {
        std::string synopsis = c.synopsis;
        if (synopsis.size() < 37 && synopsis.find('\n') == std::string::npos) {
            synopsis.resize(37, ' ');
            out += "  " + synopsis + c.help + "\n";
        } else {
            out += "  " + synopsis + "\n" + std::string(39, ' ') + c.help + "\n";
        }
    }
    out += "\n"
           "  --yes, --no   answer every question so, for scripts (without a terminal,\n"
           "                each question takes its default)\n"
           "  --json        results as JSON, one object per line (tag, history, show,\n"
           "                chart, similar)\n"
           "  --help, -h    this help; COMMAND --help for one command\n"
           "  --version     the program's version\n"
           "\n";
    return out + kExitStatus;
}

std::optional<VlxCliOptions> VlxCliOptions::Parse(const std::vector<std::string>& args,
                                                  std::string& error) {
    VlxCliOptions options;
    const CommandInfo* entry = nullptr;
    bool help = false;
    bool version = false;
    bool realTimeGiven = false;
    std::optional<Answers> answers;
    const auto refuse = [&](std::string why) {
        error = std::move(why);
        return std::nullopt;
    };
    // Options may come before or after the command; the first word that is
    // not an option is the command.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool tag = entry && entry->command == Command::Tag;
        const bool config = entry && entry->command == Command::Config;
        const auto value = [&](std::optional<std::string>& target) {
            if (target) {
                error = a + " is given twice";
                return false;
            }
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            target = args[++i];
            return true;
        };
        if (a == "--help" || a == "-h") {
            help = true;
        } else if (a == "--version") {
            version = true;
        } else if (a == "--yes" || a == "--no") {
            const Answers given = a == "--yes" ? Answers::Yes : Answers::No;
            if (answers && *answers != given) {
                return refuse("--yes and --no exclude each other");
            }
            answers = given;
        } else if (a == "--json") {
            options.json = true;
        } else if (entry == nullptr && a.rfind("-", 0) != 0) {
            entry = find(a);
            if (entry == nullptr) {
                if (a == "help") {
                    help = true;
                    continue;
                }
                return refuse("unknown command " + a);
            }
            options.command = entry->command;
            if (entry->needsIndex && !help) {
                if (i + 1 == args.size() || !parseIndex(args[i + 1], options.index)) {
                    if (i + 1 < args.size() && (args[i + 1] == "--help" || args[i + 1] == "-h")) {
                        continue;
                    }
                    return refuse(a + " needs the number of a tag in the history (1 = newest)");
                }
                ++i;
            }
        } else if (entry == nullptr) {
            return refuse("unknown option " + a);
        } else if (tag && a == "--file") {
            if (!value(options.file)) {
                return std::nullopt;
            }
        } else if ((tag || config) && a == "--real-time") {
            if (options.pacing == false) {
                return refuse("--real-time and --immediate exclude each other");
            }
            options.realTime = true;
            options.pacing = true;
            realTimeGiven = true;
        } else if (config && a == "--immediate") {
            if (options.pacing == true) {
                return refuse("--real-time and --immediate exclude each other");
            }
            options.pacing = false;
        } else if (config && a == "--server") {
            if (!value(options.server)) {
                return std::nullopt;
            }
        } else if (config && a == "--audio-file") {
            if (!value(options.audioFile)) {
                return std::nullopt;
            }
        } else if (config && a == "--microphone") {
            options.microphone = true;
        } else if (config && a == "--simulated-line") {
            options.simulatedLine = true;
        } else if (config && a == "--refresh") {
            options.refresh = true;
        } else {
            return refuse("unexpected argument " + a + " for " + entry->name);
        }
    }
    if (help) {
        options.helpFor = options.command;
        options.command = Command::Help;
        return options;
    }
    if (version) {
        if (entry != nullptr) {
            return refuse("--version takes no command");
        }
        options.command = Command::Version;
        return options;
    }
    if (entry == nullptr) {
        return refuse("no command given"); // as vellix-service and vxsig
    }
    options.answers = answers.value_or(Answers::Ask);
    if (options.json && !entry->json) {
        return refuse(std::string("--json is not available for ") + entry->name);
    }
    if (options.command == Command::Tag && realTimeGiven && !options.file) {
        return refuse("--real-time needs --file (the microphone always records in real time)");
    }
    if (options.audioFile && options.microphone) {
        return refuse("--audio-file and --microphone exclude each other");
    }
    if (options.server) {
        std::string host;
        uint16_t port = 0;
        if (options.server->empty()) {
            return refuse(std::string("--server needs an address: ") + ServerForms());
        }
        if (VwsPivraClient::ParseServerAddress(text::fromUtf8(*options.server), host, port)
                .failed()) {
            return refuse("--server " + *options.server + " is not a server address; use " +
                          ServerForms());
        }
    }
    return options;
}
