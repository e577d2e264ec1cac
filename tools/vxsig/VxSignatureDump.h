// Prints what a signature holds, for people (text) and for scripts (JSON):
// the container's header values, the salt, the chunk list, the sample count
// and the landmarks of each band.
#pragma once

#include <ostream>

#include "engine/reader/VxSignature.h"

namespace VxSignatureDump {

void writeText(std::ostream& out, const VxSignature& signature);
void writeJson(std::ostream& out, const VxSignature& signature);

} // namespace VxSignatureDump
