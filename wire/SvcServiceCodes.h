// The error codes this service puts in the "code" attribute of a reply's
// error element. Clients add them to their own facility (0x82580000 | code)
// and treat some specially: 16000 means "not ready, ask again", the four
// sample codes mean "record again". The values are stable: clients in the
// field depend on them.
#pragma once

#include <cstdint>

namespace svc::code {
inline constexpr uint32_t NotReady = 16000;         // the recognition is still running
inline constexpr uint32_t BadRequest = 16001;       // a field is missing or malformed
inline constexpr uint32_t BadToken = 16002;         // the crypt token is missing or wrong
inline constexpr uint32_t UnknownRequest = 16003;   // no such recognition request (or it expired)
inline constexpr uint32_t UnknownList = 16004;      // the list name is unknown
inline constexpr uint32_t UnknownTrack = 16005;     // the track is not in the catalogue
inline constexpr uint32_t NoAdvert = 16006;         // no advert for that screen
inline constexpr uint32_t Busy = 16007;             // too many recognitions are queued
inline constexpr uint32_t UnknownDevice = 16008;    // a device id the service never assigned
inline constexpr uint32_t SampleEmpty = 16022;      // the signature holds no landmark at all
inline constexpr uint32_t SampleContainer = 16030;  // outer header, length or checksum wrong
inline constexpr uint32_t SampleScrambling = 16031; // descrambling failed: marker or root header
inline constexpr uint32_t SampleLayout = 16032;     // chunk layout or landmark streams broken
inline constexpr uint32_t Internal = 16099;         // the service failed; try later
} // namespace svc::code
