/*
 * Finds the first event device whose force-feedback bits include rumble, and plays one effect on
 * it for the time asked. The search runs once under a once_flag, and its result is kept even when
 * nothing was found. Each vibration opens the device again on a detached thread that holds its own
 * copy of the path, so it uses nothing of the object.
 */
#include "device/VlxVibrator.h"
#include "platform/UniqueFd.h"

#include "platform/SystemError.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

bool canRumble(const std::string& path) {
    // Opened for writing too, as rumble() will need it, so a device that can only be read is
    // passed over.
    UniqueFd fd(open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        return false;
    }
    unsigned long bits[(FF_MAX + 1 + sizeof(unsigned long) * CHAR_BIT - 1) /
                       (sizeof(unsigned long) * CHAR_BIT)] = {};
    if (ioctl(fd.get(), EVIOCGBIT(EV_FF, sizeof bits), bits) < 0) {
        return false;
    }
    constexpr size_t perWord = sizeof(unsigned long) * CHAR_BIT;
    // FF_RUMBLE is 0x50, or 80: with 64-bit words that is bit 16 of bits[1].
    return (bits[FF_RUMBLE / perWord] >> (FF_RUMBLE % perWord)) & 1u;
}

bool writeEvent(int fd, uint16_t code, int32_t value) {
    input_event ev{};
    ev.type = EV_FF;
    ev.code = code;
    ev.value = value;
    return write(fd, &ev, sizeof ev) == static_cast<ssize_t>(sizeof ev);
}

} // namespace

VlxVibrator::VlxVibrator(std::string inputFolder) : m_inputFolder(std::move(inputFolder)) {}

std::optional<std::string> VlxVibrator::Device() {
    std::call_once(m_searched, [this] {
        DIR* dir = opendir(m_inputFolder.c_str());
        if (dir == nullptr) {
            return;
        }
        std::vector<std::string> names;
        while (const dirent* entry = readdir(dir)) {
            if (std::string_view(entry->d_name).starts_with("event")) {
                names.emplace_back(entry->d_name);
            }
        }
        closedir(dir);
        // event2 before event10.
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            // A shorter name has fewer digits, so comparing lengths first gives numeric order.
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        });
        for (const std::string& name : names) {
            const std::string path = m_inputFolder + "/" + name;
            if (canRumble(path)) {
                m_device = path;
                return;
            }
        }
    });
    return m_device;
}

void VlxVibrator::rumble(const std::string& device, uint32_t durationMs) {
    UniqueFd fd(open(device.c_str(), O_RDWR | O_CLOEXEC));
    if (fd.get() < 0) {
        return;
    }
    ff_effect effect{};
    effect.type = FF_RUMBLE;
    // Asks the kernel for a new effect slot; EVIOCSFF writes the slot's number back into effect.id
    // for the calls below.
    effect.id = -1;
    effect.u.rumble.strong_magnitude = 0xC000;
    effect.u.rumble.weak_magnitude = 0x8000;
    // The field has 16 bits. A duration of 70000 is held at 65535, where the cast alone would give
    // 4464.
    effect.replay.length = static_cast<uint16_t>(std::min<uint32_t>(durationMs, 0xFFFF));
    if (ioctl(fd.get(), EVIOCSFF, &effect) < 0) {
        return;
    }
    if (writeEvent(fd.get(), static_cast<uint16_t>(effect.id), 1)) {
        // The descriptor has to stay open meanwhile, because the kernel removes a file's effects
        // when it is closed.
        std::this_thread::sleep_for(std::chrono::milliseconds(durationMs));
        writeEvent(fd.get(), static_cast<uint16_t>(effect.id), 0);
    }
    ioctl(fd.get(), EVIOCRMFF, effect.id);
}

HResult VlxVibrator::Vibrate(uint32_t durationMs) {
    const auto device = Device();
    if (!device) {
        return hr::Ok;
    }
    try {
        std::thread([path = *device, durationMs] { rumble(path, durationMs); }).detach();
    } catch (const std::system_error& e) {
        return hr::fromErrno(e.code().value());
    }
    return hr::Ok;
}
