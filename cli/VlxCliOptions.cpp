#include "cli/VlxCliOptions.h"

#include <charconv>

namespace {

bool parseIndex(const std::string& text, uint32_t& out) {
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0) {
        return false;
    }
    out = value;
    return true;
}

} // namespace

const char* VlxCliOptions::Usage() {
    return "usage: vellix-cli [--yes|--no] COMMAND\n"
           "\n"
           "  tag [--file CLIP.wav [--real-time]]  identify the music playing (or a clip)\n"
           "  history                              list My Tags, newest first\n"
           "  show N                               details of tag N of the history\n"
           "  delete N                             delete tag N of the history\n"
           "  chart                                the weekly Tag Chart\n"
           "  similar N                            tracks similar to tag N\n"
           "  setup                                set up the service for this machine\n"
           "  config [--server HOST[:PORT]] [--audio-file PATH | --microphone]\n"
           "         [--real-time | --immediate] [--simulated-line] [--refresh]\n"
           "                                       show or change the configuration\n"
           "\n"
           "  --yes, --no   answer every question so, for scripts\n"
           "\n"
           "Exit status: 0 success (a match), 1 no match or nothing found, 2 failure,\n"
           "130 cancelled, 64 wrong usage.\n";
}

std::optional<VlxCliOptions> VlxCliOptions::Parse(const std::vector<std::string>& args,
                                                  std::string& error) {
    VlxCliOptions options;
    size_t i = 0;
    for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
        if (args[i] == "--yes") {
            options.answers = Answers::Yes;
        } else if (args[i] == "--no") {
            options.answers = Answers::No;
        } else if (args[i] == "--help") {
            options.command = Command::Help;
            return options;
        } else {
            error = "unknown option " + args[i];
            return std::nullopt;
        }
    }
    if (i == args.size()) {
        return options; // no command: help
    }
    const std::string& name = args[i++];
    struct Entry {
        const char* name;
        Command command;
        bool needsIndex;
    };
    static const Entry commands[] = {
        {"tag", Command::Tag, false},     {"history", Command::History, false},
        {"show", Command::Show, true},    {"delete", Command::Delete, true},
        {"chart", Command::Chart, false}, {"similar", Command::Similar, true},
        {"setup", Command::Setup, false}, {"config", Command::Config, false},
        {"help", Command::Help, false},
    };
    const Entry* entry = nullptr;
    for (const Entry& e : commands) {
        if (name == e.name) {
            entry = &e;
        }
    }
    if (entry == nullptr) {
        error = "unknown command " + name;
        return std::nullopt;
    }
    options.command = entry->command;
    if (entry->needsIndex) {
        if (i == args.size() || !parseIndex(args[i], options.index)) {
            error = name + " needs the number of a tag in the history (1 = newest)";
            return std::nullopt;
        }
        ++i;
    }
    const auto value = [&](const std::string& option) -> std::optional<std::string> {
        if (i + 1 >= args.size()) {
            error = option + " needs a value";
            return std::nullopt;
        }
        return args[++i];
    };
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool tag = options.command == Command::Tag;
        const bool config = options.command == Command::Config;
        if (a == "--yes" || a == "--no") {
            options.answers = a == "--yes" ? Answers::Yes : Answers::No;
        } else if (tag && a == "--file") {
            if (!(options.file = value(a))) {
                return std::nullopt;
            }
        } else if ((tag || config) && a == "--real-time") {
            options.realTime = true;
            options.pacing = true;
        } else if (config && a == "--immediate") {
            options.pacing = false;
        } else if (config && a == "--server") {
            if (!(options.server = value(a))) {
                return std::nullopt;
            }
        } else if (config && a == "--audio-file") {
            if (!(options.audioFile = value(a))) {
                return std::nullopt;
            }
        } else if (config && a == "--microphone") {
            options.microphone = true;
        } else if (config && a == "--simulated-line") {
            options.simulatedLine = true;
        } else if (config && a == "--refresh") {
            options.refresh = true;
        } else {
            error = "unexpected argument " + a + " for " + name;
            return std::nullopt;
        }
    }
    if (options.audioFile && options.microphone) {
        error = "--audio-file and --microphone exclude each other";
        return std::nullopt;
    }
    return options;
}
