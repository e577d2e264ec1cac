/*
 * Lets the user interface stop running requests and wait for their end. Cancel finds out what runs
 * by trying each lock: a failed try means that another thread holds it, so a flag is raised, while
 * a successful try is undone at once. WaitForIdle takes the tag lock before the network lock and
 * clears the flags while holding both.
 */
#include "logic/VlxOperationLocks.h"

void VlxOperationLocks::EnterNetwork() {
    // An uncontended entry is not counted as a waiter; only a thread about to block is.
    if (m_networkLock.try_lock()) {
        return;
    }
    m_networkWaiters.fetch_add(1);
    m_networkLock.lock();
    m_networkWaiters.fetch_sub(1);
}

bool VlxOperationLocks::IsCancelled() const {
    const int32_t state = m_state.load();
    if (state != StateNone && m_networkCancel.load() == 1) {
        return true;
    }
    return state == StateTag && m_tagCancel.load() == 1;
}

bool VlxOperationLocks::Cancel(const std::function<void()>& abortConnection) {
    bool cancelled = false;
    if (!m_networkLock.try_lock()) {
        if (m_state.load() == StateAdvert) {
            // The advert runs in the background and is not the user's to
            // stop; only a request queued behind it is.
            if (HasNetworkWaiter()) {
                m_abortRequest.store(1);
            }
        } else {
            m_networkCancel.store(1);
            if (abortConnection) {
                abortConnection();
            }
        }
        cancelled = true;
    } else {
        m_networkLock.unlock();
    }
    if (!m_tagLock.try_lock()) {
        m_tagCancel.store(1);
        return true;
    }
    m_tagLock.unlock();
    return cancelled;
}

void VlxOperationLocks::WaitForIdle(
    const std::function<void(const std::function<bool()>&)>& pumpUntil) {
    if (pumpUntil) {
        // The predicate takes the lock itself when it returns true. pumpUntil must therefore run
        // it on this thread and stop at the first true: the locks are re-entrant, so another call
        // would add a hold that the single unlock below doesn't release.
        pumpUntil([this] { return m_tagLock.try_lock(); });
        pumpUntil([this] { return m_networkLock.try_lock(); });
    } else {
        m_tagLock.lock();
        m_networkLock.lock();
    }
    m_networkCancel.store(0);
    m_abortRequest.store(0);
    m_networkLock.unlock();
    m_tagCancel.store(0);
    m_tagLock.unlock();
}
