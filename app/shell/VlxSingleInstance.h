#pragma once
// Keeps one copy of the window program running per user. The first start
// holds an exclusive lock on "<name>.lock" in the user's runtime folder and,
// once its window exists, listens on the Unix socket "<name>.sock" beside it.
// A later start finds the lock taken, connects to that socket and asks the
// first copy to bring its window to the front; when the first copy has no
// window yet (the socket does not answer) it tries again every 500 ms, five
// times in all, and then gives up.
//
// The socket only accepts peers of the same user (checked with SO_PEERCRED,
// on top of the runtime folder's own 0700 mode), and the only request it
// understands is "raise". Not for: anything else between the two copies.

#include "platform/HResult.h"
#include "platform/UniqueFd.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

class VlxSingleInstance {
public:
    enum class Outcome {
        First,          // this process holds the lock and goes on starting
        AnotherRunning, // the running copy was asked to come forward
        Failed,         // see the result code
    };

    struct Options {
        // The runtime folder; empty means paths::runtimeDir().
        std::string folder;
        uint32_t attempts = 5;
        uint32_t retryDelayMs = 500;
    };

    VlxSingleInstance(std::string name, Options options);
    explicit VlxSingleInstance(std::string name) : VlxSingleInstance(std::move(name), Options{}) {}
    ~VlxSingleInstance();
    VlxSingleInstance(const VlxSingleInstance&) = delete;
    VlxSingleInstance& operator=(const VlxSingleInstance&) = delete;

    // Runs the check. On First the lock is held until this object goes;
    // on Failed `result` holds the code (E_FAIL after the last attempt, or the
    // system error of the lock file).
    Outcome Check(HResult& result);

    // Starts answering later starts; `onRaise` runs on the listening thread
    // for each accepted request, so it must only post to the UI thread.
    // Call once the window exists. Only after Check gave First.
    HResult Listen(std::function<void()> onRaise);
    // Stops answering (also done by the destructor); later starts then retry
    // and fail until this process ends and its lock goes with it.
    void StopListening();

    std::string LockPath() const;
    std::string SocketPath() const;

private:
    // One connection attempt; true when the running copy confirmed the raise.
    bool AskRunningCopy() const;
    void Serve();

    std::string m_name;
    Options m_options;
    UniqueFd m_lock;
    UniqueFd m_listener;
    UniqueFd m_wake[2];
    std::function<void()> m_onRaise;
    std::thread m_thread;
};
