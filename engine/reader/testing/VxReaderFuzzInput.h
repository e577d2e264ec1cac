// Test support: one fuzz input through the signature reader. The fuzz target
// calls it for every input the fuzzer makes, and the reader's tests call it
// for every input kept under testdata/, so a fault the fuzzer once found is
// checked by every build.
//
// The first byte chooses how the rest is read: an even byte hands the rest to
// the reader as a whole container; an odd byte takes the rest as the payload
// and seals it into a valid container first (marker, salt, scrambling,
// checksum), so that the fuzzer explores the chunk and stream parsing behind
// the checksum as well.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/reader/VxSignatureReader.h"

namespace VxReaderFuzzInput {

// Runs one input; aborts the process if the reader breaks one of its own
// promises (a result inconsistent with the bytes it was given).
VxReadError run(const uint8_t* data, size_t size);

} // namespace VxReaderFuzzInput
