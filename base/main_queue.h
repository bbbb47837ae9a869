#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kovalix {

// The one way work reaches the user-interface thread. Any thread may Queue a closure (runs later, in
// order) or Synchronize one (runs on the UI thread while the caller waits). Closures are tagged with an
// owner so that an object that dies can drop the calls still addressed to it (RemoveQueuedEvents).
//
// The portable half: the UI side calls Drain() whenever it is woken. On Windows the wake is a message
// posted to a message-only window; native tests call Drain() themselves.
class TMainQueue {
public:
    using TClosure = std::function<void()>;
    using TWake = std::function<void()>;

    TMainQueue();
    TMainQueue(const TMainQueue&) = delete;
    TMainQueue& operator=(const TMainQueue&) = delete;

    // The thread that calls Drain; set once at start-up (defaults to the constructing thread).
    void SetMainThread(std::thread::id Id) { FMainThread = Id; }
    bool IsMainThread() const { return std::this_thread::get_id() == FMainThread; }
    // Called (from any thread, without the queue's lock) after a closure has been added.
    void SetWake(TWake Wake);

    void Queue(const void* Owner, TClosure Closure);
    // Runs Closure on the UI thread and waits for it; on the UI thread it runs at once. An exception
    // raised by the closure is rethrown to the caller. Returns false (without running it) once Shutdown
    // has been called, so a worker cannot wait for a UI thread that no longer drains.
    bool Synchronize(const void* Owner, TClosure Closure);
    // Drops every queued call of Owner; a Synchronize waiting for one of them returns false.
    void RemoveQueuedEvents(const void* Owner);

    // Runs the calls queued so far; returns how many ran. An exception from a closure goes to
    // OnException (if set) and the rest still run.
    int Drain();
    std::function<void(std::exception_ptr)> OnException;

    // Refuse new work and release waiting Synchronize callers; queued calls are dropped.
    void Shutdown();

private:
    struct TCall {
        const void* Owner;
        TClosure Closure;
        std::shared_ptr<struct TSyncState> Sync;
    };
    // Adds a call and wakes the UI side; false once Shutdown has been called.
    bool Push(TCall Call);

    std::mutex FLock;
    std::deque<TCall> FCalls;
    TWake FWake;
    std::thread::id FMainThread;
    bool FShutdown = false;
};

// The process's queue.
TMainQueue& MainQueue();

}  // namespace kovalix
