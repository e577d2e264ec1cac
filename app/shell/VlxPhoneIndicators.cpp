/*
 * Keeps the readings current on one background thread, started by the first subscribe with a
 * non-zero mask and running until destruction. subscribe leaves the screen, mask and any
 * connection request under the mutex and wakes run, which copies them, reads with the lock
 * released, and passes the results to the screen.
 */
#include "shell/VlxPhoneIndicators.h"

#include "device/PhoneState.h"

#include <charconv>
#include <chrono>
#include <utility>

VlxPhoneIndicators::VlxPhoneIndicators(ServerAddress server, std::string powerSupplyRoot)
    : m_server(std::move(server)), m_powerSupplyRoot(std::move(powerSupplyRoot)) {}

VlxPhoneIndicators::~VlxPhoneIndicators() {
    {
        // Set under the mutex so run cannot miss it between testing its wait condition and going
        // to sleep.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    // Not joinable if no indicator was ever switched on; otherwise this waits for a pass in
    // progress to finish.
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

std::pair<std::string, uint16_t> VlxPhoneIndicators::splitHostPort(const std::string& address) {
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos) {
        return {address, 80};
    }
    uint16_t port = 0;
    const char* first = address.data() + colon + 1;
    const char* last = address.data() + address.size();
    const auto parsed = std::from_chars(first, last, port);
    // The whole suffix must be a port from 1 to 65535: "host:8080" gives 8080, while "host:",
    // "host:0", "host:80x" and "host:70000" all give "host" with 80.
    if (parsed.ec != std::errc() || parsed.ptr != last || port == 0) {
        return {address.substr(0, colon), 80};
    }
    return {address.substr(0, colon), port};
}

void VlxPhoneIndicators::subscribe(UiScreen& screen, uint32_t mask) {
    std::pair<std::string, uint16_t> server;
    const bool connectionOn = (mask & UiScreen::IndicatorConnection) != 0;
    bool newlyOn = false;
    {
        std::lock_guard lock(m_mutex);
        // Only a change from off to on counts; repeating the bit keeps the earlier address and
        // starts no new lookup.
        newlyOn = connectionOn && (m_mask & UiScreen::IndicatorConnection) == 0;
    }
    // Asked here, on the UI thread, where the settings may be read.
    if (newlyOn && m_server) {
        server = m_server();
    }
    {
        std::lock_guard lock(m_mutex);
        m_screen = &screen;
        m_mask = mask;
        if (newlyOn) {
            m_connectionDue = true;
            m_serverAddress = std::move(server);
        }
        if (!m_thread.joinable() && mask != 0) {
            m_thread = std::thread([this] { run(); });
        }
    }
    m_changed.notify_all();
}

void VlxPhoneIndicators::run() {
    using Clock = std::chrono::steady_clock;
    uint32_t connection = phonestate::ConnectionNone;
    uint32_t signal = 0;
    uint32_t signalMask = 0;
    Clock::time_point signalRead;
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        UiScreen* screen = m_screen;
        const uint32_t mask = m_mask;
        // Takes the request so it is served once; one made during the reads sets the flag again
        // and ends the wait below.
        const bool findConnection = std::exchange(m_connectionDue, false);
        const std::pair<std::string, uint16_t> server = m_serverAddress;
        lock.unlock();

        // The reads touch the file system and the routing table: never under the lock.
        phonestate::Battery battery;
        if (mask & UiScreen::IndicatorBattery) {
            battery = phonestate::readBattery(m_powerSupplyRoot);
        }
        // The modem is asked over the system bus: less often than the battery.
        if ((mask & UiScreen::IndicatorSignal) == 0) {
            signal = 0;
        } else if ((signalMask & UiScreen::IndicatorSignal) == 0 ||
                   Clock::now() - signalRead >= std::chrono::seconds(10)) {
            signal = phonestate::signalStrength();
            signalRead = Clock::now();
        }
        signalMask = mask;
        if ((mask & UiScreen::IndicatorConnection) == 0) {
            connection = phonestate::ConnectionNone;
        } else if (findConnection && !server.first.empty()) {
            connection = phonestate::connectionType(server.first, server.second);
        }
        if (screen != nullptr) {
            screen->setIndicatorValues(battery.flags, battery.level, signal, connection);
        }

        lock.lock();
        // A change of the mask reads again at once; otherwise once a second.
        m_changed.wait_for(lock, std::chrono::seconds(1),
                           [&] { return m_stopping || m_mask != mask || m_connectionDue; });
    }
}
