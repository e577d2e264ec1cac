#include "platform/Clock.h"

#include <atomic>
#include <ctime>

namespace {

class SystemClock final : public Clock {
public:
    uint32_t tickCount() const override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u +
                            static_cast<uint64_t>(ts.tv_nsec) / 1'000'000u;
        return static_cast<uint32_t>(ms);
    }
    uint64_t fileTimeNow() const override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return filetime::fromUnixSeconds(ts.tv_sec) + static_cast<uint64_t>(ts.tv_nsec) / 100u;
    }
    int32_t utcOffsetSeconds(uint64_t fileTime) const override {
        const time_t t = static_cast<time_t>(filetime::toUnixSeconds(fileTime));
        tm local{};
        if (localtime_r(&t, &local) == nullptr) {
            return 0;
        }
        return static_cast<int32_t>(local.tm_gmtoff);
    }
};

SystemClock g_system;
std::atomic<Clock*> g_current{nullptr};

} // namespace

Clock& Clock::system() {
    return g_system;
}

Clock& Clock::current() {
    Clock* c = g_current.load(std::memory_order_acquire);
    return c != nullptr ? *c : g_system;
}

void Clock::setCurrent(Clock* clock) {
    g_current.store(clock, std::memory_order_release);
}
