#include "engine/reader/testing/VxReaderFuzzInput.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/reader/testing/VxContainerBuilder.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Inputs kept from fuzzing: the seeds are real signatures (behind the mode
// byte) and must read; the crashes once broke the reader and must now be
// refused or read without a fault.
TEST(VxReaderFuzzInput, ReplaysKeptInputs) {
    const fs::path root = VX_READER_TESTDATA;
    size_t seeds = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".bin")
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        const std::vector<uint8_t> bytes = readFile(entry.path());
        const VxReadError error = VxReaderFuzzInput::run(bytes.data(), bytes.size());
        if (entry.path().parent_path().filename() == "seeds") {
            EXPECT_EQ(error, VxReadError::Ok) << VxSignatureReader::errorText(error);
            ++seeds;
        }
    }
    EXPECT_GE(seeds, 1u);
}

TEST(VxReaderFuzzInput, SealedPayloadModeReachesTheParser) {
    const auto payload = VxContainerBuilder::payload(VxContainerBuilder::standardChunks(
        8000, {},
        VxContainerBuilder::stream(
            {VxContainerBuilder::escape(4), VxContainerBuilder::landmark(0, 1, 5000)}),
        {}));
    std::vector<uint8_t> input{1};
    input.insert(input.end(), payload.begin(), payload.end());
    EXPECT_EQ(VxReaderFuzzInput::run(input.data(), input.size()), VxReadError::Ok);
    input.resize(input.size() - 4);
    EXPECT_EQ(VxReaderFuzzInput::run(input.data(), input.size()), VxReadError::BadPayloadLength);
}

} // namespace
