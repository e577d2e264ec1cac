#pragma once
// Hands work from other threads to the user-interface thread as posted
// messages: the end of a tag, the splash's start-up work, the set-up thread,
// deferred adverts and message boxes that a worker asks for. The UI thread
// drains the queue once per frame (and in every nested loop that runs
// frames), so components are only ever touched there.
//
// Work posted while the queue is drained runs at the next drain, never in the
// same one: a panel that posts its own deletion from one of its callbacks is
// deleted after that callback has returned and the frame has finished. Work
// that runs a nested loop (a message box) does not hold up the work queued
// behind it: the drains of the nested loop's frames take it.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class VlxUiDispatcher {
public:
    // The calling thread becomes the UI thread.
    void bindToCurrentThread();
    // Called (on the posting thread) after each post, to make the UI thread drain soon.
    void setWake(std::function<void()> wake);
    bool onUiThread() const;

    // Queues fn for the UI thread; dropped (false) once the queue is closed.
    bool post(std::function<void()> fn);
    // UI thread: runs what was queued before this call, in order; the count run.
    size_t drain();
    // Runs fn on the UI thread and waits until it has run: at once on the UI
    // thread, else posted. False when the queue closed before it could run.
    bool invoke(const std::function<void()>& fn);
    // Stops accepting work and releases every waiting invoke; queued work is dropped.
    void close();
    bool closed() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_ran;
    std::deque<std::function<void()>> m_queue;
    std::thread::id m_uiThread;
    std::function<void()> m_wake;
    bool m_closed = false;
};
