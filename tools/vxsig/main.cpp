// vxsig: a developer tool over the signature engine.
//
//   vxsig sign AUDIO OUT.sig     signs an audio file as the client signs a recording
//   vxsig dump [--json] FILE.sig prints what a signature holds
//
// Every failure is one line on stderr and exit status 1; a wrong command line
// prints the usage and exits with 2.
#include "platform/UniqueFd.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

int fail(const std::string& message) {
    std::cerr << "vxsig: " << message << "\n";
    return 1;
}

int usage() {
    std::cerr << "usage: vxsig sign AUDIO OUT.sig\n"
                 "       vxsig dump [--json] FILE.sig\n";
    return 2;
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
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = "cannot write '" + path + "': " + std::strerror(errno);
            ::unlink(temporary.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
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
    if (args.size() == 3 && args[0] == "sign")
        return sign(args[1], args[2]);
    if (args.size() == 2 && args[0] == "dump")
        return dump(args[1], false);
    if (args.size() == 3 && args[0] == "dump" && (args[1] == "--json" || args[2] == "--json"))
        return dump(args[1] == "--json" ? args[2] : args[1], true);
    return usage();
}
