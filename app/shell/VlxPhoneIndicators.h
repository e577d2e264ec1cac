#pragma once
// The title bar's readings: battery, signal strength and the kind of
// connection that carries the route to the service. The screen subscribes it
// with the bits its title bar shows; a thread of its own reads the battery
// and the signal once a second while either is shown, finds the connection
// type once each time that indicator is switched on, and hands the readings
// to the screen (which repaints its title bar on the next frame).
//
// Threads: subscribe runs on the UI thread (the screen calls it from
// setIndicators); the reading thread only calls the screen's
// setIndicatorValues, which any thread may call. The object must go before
// the screen it was subscribed by, and the screen must not call it after that
// (setIndicatorSource(nullptr) first).

#include "toolkit/UiScreen.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class VlxPhoneIndicators final : public UiScreen::IndicatorSource {
public:
    // The service's host and port, asked when the connection indicator comes on.
    using ServerAddress = std::function<std::pair<std::string, uint16_t>()>;
    // powerSupplyRoot: where the batteries are listed (the system's by default).
    explicit VlxPhoneIndicators(ServerAddress server,
                                std::string powerSupplyRoot = "/sys/class/power_supply");
    ~VlxPhoneIndicators() override;
    VlxPhoneIndicators(const VlxPhoneIndicators&) = delete;
    VlxPhoneIndicators& operator=(const VlxPhoneIndicators&) = delete;

    void subscribe(UiScreen& screen, uint32_t mask) override;

    // "host[:port]" split; port 80 when none is given.
    static std::pair<std::string, uint16_t> splitHostPort(const std::string& address);

private:
    void run();

    ServerAddress m_server;
    std::string m_powerSupplyRoot;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    UiScreen* m_screen = nullptr;
    uint32_t m_mask = 0;
    bool m_connectionDue = false;
    std::pair<std::string, uint16_t> m_serverAddress;
    bool m_stopping = false;
    std::thread m_thread;
};
