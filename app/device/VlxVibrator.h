#pragma once
// Vibration through the first input device that can rumble (evdev force
// feedback, FF_RUMBLE), as Linux phones have. On a machine without one,
// vibrating does nothing. Each vibration runs on a short-lived thread of its
// own, so the caller never waits.

#include "platform/HResult.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

class VlxVibrator {
public:
    // inputFolder holds the event devices ("/dev/input" on a real system).
    explicit VlxVibrator(std::string inputFolder = "/dev/input");

    // Starts a vibration of durationMs and returns at once; 0 also when there
    // is nothing to vibrate. A thread that cannot be started gives 0x8007xxxx.
    HResult Vibrate(uint32_t durationMs);
    // The device found on first use ("/dev/input/event3"), or none.
    std::optional<std::string> Device();

private:
    static void rumble(const std::string& device, uint32_t durationMs);

    const std::string m_inputFolder;
    std::once_flag m_searched;
    std::optional<std::string> m_device;
};
