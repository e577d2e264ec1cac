#pragma once
// The device's identifier for one application: 20 bytes, the same for every
// run on one machine and different for each application data.
//
// It is HMAC-SHA256 keyed by the machine's identity (/etc/machine-id) over the
// application data, cut to its first 20 bytes, so the machine identity itself
// never leaves the machine and applications cannot correlate their values.

#include "platform/HResult.h"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

using DeviceUniqueIdBytes = std::array<uint8_t, 20>;

namespace deviceid {
// Reads the machine identity and derives the value; 0x8007xxxx when no
// machine identity can be read.
HResult get(std::span<const uint8_t> applicationData, DeviceUniqueIdBytes& out);
// The derivation itself, for a given machine identity text (surrounding
// white space is ignored); E_INVALIDARG for an empty identity.
HResult derive(std::string_view machineId, std::span<const uint8_t> applicationData,
               DeviceUniqueIdBytes& out);
// The application data of a UTF-16 application name: its UTF-16LE bytes
// without a terminator.
std::vector<uint8_t> applicationData(std::u16string_view applicationName);
} // namespace deviceid
