// libFuzzer entry point for the signature reader; the work is in
// VxReaderFuzzInput so that kept inputs replay in the unit tests.
#include <cstddef>
#include <cstdint>

#include "engine/reader/testing/VxReaderFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)VxReaderFuzzInput::run(data, size);
    return 0;
}
