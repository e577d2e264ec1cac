#pragma once
// The command line of vellix-cli: one command and its options.
//
//   vellix-cli [--yes|--no] [--json] tag [--file clip.wav [--real-time]]
//   vellix-cli [--json] history | show N | chart | similar N
//   vellix-cli delete N | setup
//   vellix-cli config [--server HOST[:PORT]] [--audio-file PATH | --microphone]
//                     [--real-time|--immediate] [--simulated-line] [--refresh]
//   vellix-cli [COMMAND] --help | -h,  vellix-cli --version
//
// Everything that cannot run as written (unknown words, a missing or
// malformed value, options that contradict each other or are given twice)
// is refused here, before anything is read or stored.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct VlxCliOptions {
    enum class Command { Help, Version, Tag, History, Show, Delete, Chart, Similar, Setup, Config };
    enum class Answers { Ask, Yes, No };

    Command command = Command::Help;
    // With Command::Help: the command whose help is asked for (Help = all).
    Command helpFor = Command::Help;
    Answers answers = Answers::Ask;
    // One JSON object per line on standard output instead of text.
    bool json = false;
    // History position of show, delete and similar (1 = newest).
    uint32_t index = 0;
    std::optional<std::string> file;
    bool realTime = false;
    // config: what to change.
    std::optional<std::string> server;
    std::optional<std::string> audioFile;
    bool microphone = false;
    std::optional<bool> pacing; // true real time, false immediate
    bool refresh = false;
    // Gives the device profile the demonstration's simulated telephony line,
    // for machines without a modem (set-up needs a subscriber number).
    bool simulatedLine = false;

    // Parses argv[1..]; on failure `error` says why.
    static std::optional<VlxCliOptions> Parse(const std::vector<std::string>& args,
                                              std::string& error);
    // The usage of one command, or of all with Command::Help.
    static std::string Usage(Command command = Command::Help);
    // The forms --server accepts, for messages.
    static const char* ServerForms();
};
