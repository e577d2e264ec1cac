// vxsig: a developer tool over the signature engine.
//
//   vxsig sign AUDIO OUT.sig     signs an audio file as the client signs a recording
//   vxsig dump [--json] FILE.sig prints what a signature holds
//
// Every failure is one line on stderr and exit status 2; a wrong command line
// says what is wrong and exits with 64 (the exit statuses of vellix-cli and
// vellix-service). --help and -h print the usage, --version the version.
#include "platform/BuildVersion.h"
#include "platform/FdIo.h"
#include "platform/UniqueFd.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/vxsig/VxAudioFile.h"
#include "tools/vxsig/VxSignatureDump.h"
#include "engine/reader/VxSignatureReader.h"
#include "tools/vxsig/VxSigner.h"

namespace {

// No signature comes near this; a larger file is refused before it is read.
constexpr std::streamoff kMaxSignatureFile = 64 * 1024 * 1024;

constexpr int kExitFailure = 2;
constexpr int kExitUsage = 64;

constexpr const char* kUsage =
    "usage: vxsig sign AUDIO OUT.sig       sign an audio file as the client signs a recording\n"
    "       vxsig dump [--json] FILE.sig   print what a signature holds\n"
    "       vxsig --help | --version\n"
    "\n"
    "Exit status: 0 success, 2 failure, 64 wrong usage.\n";

int fail(const std::string& message) {
    std::cerr << "vxsig: " << message << "\n";
    return kExitFailure;
}

int usage(const std::string& why) {
    std::cerr << "vxsig: " << why << "\n" << kUsage;
    return kExitUsage;
}

// Writes the file next to its final name and renames it into place, so an
// existing file is either replaced whole or left as it was.
bool writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                         std::string& error) {
    std::string temporary = path + ".XXXXXX";
    UniqueFd fd(::mkstemp(temporary.data()));
    if (fd.get() < 0) {
        error = "cannot create '" + path + "': " + std::strerror(errno);
        return false;
    }
    ::fchmod(fd.get(), 0644);
    if (!fdio::writeAll(fd.get(), bytes.data(), bytes.size())) {
        error = "cannot write '" + path + "': " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0 ||
        ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot write '" + path + "': " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

int sign(const std::string& audioPath, const std::string& outPath) {
    std::string error;
    VxAudioFile audio;
    if (!audio.open(audioPath, error))
        return fail(error);
    std::vector<uint8_t> signature;
    if (!VxSigner::sign(audio, signature, error))
        return fail(error);
    if (!writeFileAtomically(outPath, signature, error))
        return fail(error);
    const VxAudioFile::Info& info = audio.info();
    std::cout << "signed " << audioPath << " (" << info.frames << " frames, " << info.channels
              << (info.channels == 1 ? " channel, " : " channels, ") << info.inputRate << " Hz";
    if (info.engineRate != info.inputRate)
        std::cout << ", resampled to " << info.engineRate << " Hz";
    std::cout << ") -> " << outPath << " (" << signature.size() << " bytes)\n";
    return 0;
}

int dump(const std::string& path, bool json) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return fail("cannot open '" + path + "': " + std::strerror(errno));
    const std::streamoff size = in.tellg();
    if (size < 0 || size > kMaxSignatureFile)
        return fail("'" + path + "' is too large to be a signature");
    in.seekg(0);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size))
        return fail("cannot read '" + path + "'");

    VxSignature signature;
    const VxReadError error = VxSignatureReader::read(bytes.data(), bytes.size(), signature);
    if (error != VxReadError::Ok) {
        return fail("'" + path +
                    "' is not a valid signature: " + VxSignatureReader::errorText(error) +
                    " (error " + std::to_string(static_cast<uint32_t>(error)) + ")");
    }
    if (json)
        VxSignatureDump::writeJson(std::cout, signature);
    else
        VxSignatureDump::writeText(std::cout, signature);
    std::cout.flush();
    return std::cout ? 0 : fail("cannot write the dump");
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        }
    }
    if (args.size() == 1 && args[0] == "--version") {
        std::cout << "vxsig " << build::VersionLine << "\n";
        return 0;
    }
    if (args.empty())
        return usage("no command given");
    if (args[0] == "sign") {
        if (args.size() != 3)
            return usage("sign needs an audio file and the signature file to write");
        return sign(args[1], args[2]);
    }
    if (args[0] == "dump") {
        const bool json = std::find(args.begin() + 1, args.end(), "--json") != args.end();
        const size_t files = args.size() - 1 - (json ? 1 : 0);
        if (files != 1 || std::count(args.begin(), args.end(), "--json") > 1)
            return usage("dump needs one signature file (and --json at most once)");
        for (size_t i = 1; i < args.size(); ++i)
            if (args[i] != "--json")
                return dump(args[i], json);
    }
    return usage("unknown command " + args[0]);
}
