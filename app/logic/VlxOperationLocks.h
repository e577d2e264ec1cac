#pragma once
// The two locks that serialise the logic's long requests, the cancel flags
// through which the user interface stops them, and the operation state that
// says which request runs.
//
// Every request that uses the request client holds the network lock for its
// whole duration; a tag also holds the tag lock, always taken first. The
// user-interface thread never blocks on them except in WaitForIdle(block):
// Cancel only tries them. Flags and the state are atomics; a flag is "set"
// when it reads 1.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

class VlxOperationLocks {
public:
    // Operation states: which request holds the network or tag lock.
    enum State : int32_t {
        StateNone = 0,
        StateSetup = 2,
        StateConfiguration = 3,
        StateTag = 6,
        StateChart = 7,
        StateSimilar = 8,
        StateTrackLinks = 9,
        StateUpgrade = 10,
        StateAdvert = 12,
    };

    void EnterTag() { m_tagLock.lock(); }
    bool TryEnterTag() { return m_tagLock.try_lock(); }
    void LeaveTag() { m_tagLock.unlock(); }

    // Counts the threads that wait for the lock (Cancel needs to know).
    void EnterNetwork();
    bool TryEnterNetwork() { return m_networkLock.try_lock(); }
    void LeaveNetwork() { m_networkLock.unlock(); }
    bool HasNetworkWaiter() const { return m_networkWaiters.load() > 0; }

    int32_t GetState() const { return m_state.load(); }
    void SetState(int32_t state) { m_state.store(state); }

    std::atomic<int32_t>& NetworkCancel() { return m_networkCancel; }
    std::atomic<int32_t>& TagCancel() { return m_tagCancel; }
    std::atomic<int32_t>& AbortRequest() { return m_abortRequest; }
    bool IsNetworkCancelSet() const { return m_networkCancel.load() == 1; }
    bool IsTagCancelSet() const { return m_tagCancel.load() == 1; }

    // True when a request holding the network lock was told to stop, or a
    // running tag was.
    bool IsCancelled() const;

    // From the user-interface thread: tells whatever runs to stop. A request
    // on the network gets networkCancel and `abortConnection` is called, which
    // makes a blocked network call return; a waiting request behind the
    // advert download gets abortRequest instead (the advert itself goes on);
    // a running tag gets tagCancel. False when nothing was running.
    bool Cancel(const std::function<void()>& abortConnection);

    // Takes both locks in their order, so that every running request has
    // ended, then clears every cancel flag. `pumpUntil` is the user
    // interface's responsive wait; without it the wait blocks.
    void WaitForIdle(const std::function<void(const std::function<bool()>&)>& pumpUntil = {});

private:
    // Critical sections are re-entrant; so are these.
    std::recursive_mutex m_tagLock;
    std::recursive_mutex m_networkLock;
    std::atomic<int32_t> m_networkWaiters{0};
    std::atomic<int32_t> m_state{StateNone};
    std::atomic<int32_t> m_networkCancel{0};
    std::atomic<int32_t> m_tagCancel{0};
    std::atomic<int32_t> m_abortRequest{0};
};

// Holds the tag lock for its scope, so that no way out of a tag leaves it held.
class VlxTagLockScope {
public:
    explicit VlxTagLockScope(VlxOperationLocks& locks) : m_locks(locks) { m_locks.EnterTag(); }
    ~VlxTagLockScope() { m_locks.LeaveTag(); }
    VlxTagLockScope(const VlxTagLockScope&) = delete;
    VlxTagLockScope& operator=(const VlxTagLockScope&) = delete;

private:
    VlxOperationLocks& m_locks;
};

// Holds the network lock from Enter to the end of its scope; a scope that
// never entered leaves nothing.
class VlxNetworkLockScope {
public:
    explicit VlxNetworkLockScope(VlxOperationLocks& locks) : m_locks(locks) {}
    ~VlxNetworkLockScope() {
        if (m_entered) {
            m_locks.LeaveNetwork();
        }
    }
    VlxNetworkLockScope(const VlxNetworkLockScope&) = delete;
    VlxNetworkLockScope& operator=(const VlxNetworkLockScope&) = delete;

    void Enter() {
        if (!m_entered) {
            m_locks.EnterNetwork();
            m_entered = true;
        }
    }
    bool Entered() const { return m_entered; }

private:
    VlxOperationLocks& m_locks;
    bool m_entered = false;
};
