#pragma once
// The phone's modem as ModemManager on the system bus describes it: the
// equipment identifier, the SIM's subscriber identity and the signal quality
// of the first modem. Nothing is started: when ModemManager is not running
// (or there is no system bus) the answer is simply none.

#include "platform/Text.h"

#include <cstdint>
#include <optional>

class WmModemManager {
public:
    struct Modem {
        Text manufacturer;
        Text model;
        Text revision;
        // The equipment identifier (IMEI on GSM phones).
        Text equipmentIdentifier;
        // The SIM's IMSI; empty without a SIM.
        Text subscriberIdentity;
        // 0 to 100.
        uint32_t signalQuality = 0;
    };

    // The first modem, or none. Bounded by a short time-out per call.
    static std::optional<Modem> FirstModem();
};
