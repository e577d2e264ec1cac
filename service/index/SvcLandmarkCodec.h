// Landmarks as bytes, for stores that keep a track's landmarks as one value
// (the database's track rows): eight bytes per landmark, little-endian time
// (32 bits), frequency and magnitude (16 bits each), sorted by time.
#pragma once

#include <string>

#include "service/index/SvcLandmark.h"

namespace SvcLandmarkCodec {

std::string encode(const SvcLandmarks& landmarks);
// false for bytes that the encoding cannot have made: a partial record,
// times out of order or beyond the timeline, frequencies beyond the spectrum.
bool decode(const std::string& bytes, SvcLandmarks& out);

} // namespace SvcLandmarkCodec
