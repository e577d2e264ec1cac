/*
 * Passes functions from any thread to the UI thread through one queue guarded by m_mutex. post
 * adds and wakes, drain takes and runs, and invoke is a post followed by a wait on m_ran. Posted
 * functions and the wake callback run with the mutex released, so they may call back into the
 * dispatcher.
 */
#include "shell/VlxUiDispatcher.h"

#include <memory>

void VlxUiDispatcher::bindToCurrentThread() {
    std::lock_guard lock(m_mutex);
    m_uiThread = std::this_thread::get_id();
}

void VlxUiDispatcher::setWake(std::function<void()> wake) {
    std::lock_guard lock(m_mutex);
    m_wake = std::move(wake);
}

bool VlxUiDispatcher::onUiThread() const {
    std::lock_guard lock(m_mutex);
    // Until a thread is bound the stored id is the empty one, which matches no running thread.
    return m_uiThread == std::this_thread::get_id();
}

bool VlxUiDispatcher::post(std::function<void()> fn) {
    std::function<void()> wake;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) {
            return false;
        }
        m_queue.push_back(std::move(fn));
        wake = m_wake;
    }
    if (wake) {
        wake();
    }
    return true;
}

size_t VlxUiDispatcher::drain() {
    size_t pending = 0;
    {
        std::lock_guard lock(m_mutex);
        pending = m_queue.size();
    }
    // One at a time from the shared queue: work that runs a nested loop (a
    // message box) leaves the rest to the drains inside that loop.
    size_t ran = 0;
    for (; ran < pending; ++ran) {
        std::function<void()> fn;
        {
            std::lock_guard lock(m_mutex);
            // A nested drain may have taken work that was counted above.
            if (m_queue.empty()) {
                break;
            }
            fn = std::move(m_queue.front());
            m_queue.pop_front();
        }
        fn();
    }
    return ran;
}

bool VlxUiDispatcher::invoke(const std::function<void()>& fn) {
    if (onUiThread()) {
        fn();
        return true;
    }
    struct State {
        bool done = false;
    };
    // Shared with the queued function, because close can release the waiting caller first.
    auto state = std::make_shared<State>();
    const bool queued = post([this, state, &fn] {
        fn();
        std::lock_guard inner(m_mutex);
        state->done = true;
        m_ran.notify_all();
    });
    if (!queued) {
        return false;
    }
    std::unique_lock lock(m_mutex);
    m_ran.wait(lock, [&] { return state->done || m_closed; });
    // Work that finished just before the close still counts as run.
    return state->done;
}

void VlxUiDispatcher::close() {
    // Declared outside the lock's scope, so the dropped functions, and whatever they captured, are
    // destroyed after the mutex is released.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        dropped.swap(m_queue);
        m_ran.notify_all();
    }
}

bool VlxUiDispatcher::closed() const {
    std::lock_guard lock(m_mutex);
    return m_closed;
}
