#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace kovalix {

constexpr uint32_t INFINITE_WAIT = 0xFFFFFFFF;

enum class TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };

// An unnamed event object: auto-reset (one waiter released per signal, then unsignalled) or
// manual-reset. Safe to signal and wait from any thread.
class TEvent {
public:
    explicit TEvent(bool ManualReset = false, bool InitialState = false);
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    void SetEvent();
    void ResetEvent();
    // Waits until signalled or TimeoutMs passed (INFINITE_WAIT: no limit), on the monotonic clock.
    TWaitResult WaitFor(uint32_t TimeoutMs);

private:
    std::mutex FLock;
    std::condition_variable FCond;
    bool FSignaled;
    const bool FManualReset;
};

// A thread object with an explicit stack size. It does not run until Start(): constructing a derived
// object is finished before its Execute can see it.
//
// Trap: the base destructor stops and joins the thread, but by then the derived part is gone and
// Execute may still be using it. Every class that overrides Execute (or Run) and has members its loop
// reads calls Shutdown() at the top of its own destructor.
class TThread {
public:
    static constexpr std::size_t DefaultStackSize = 4u * 1024u * 1024u;

    explicit TThread(std::size_t StackSize = DefaultStackSize);
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;
    virtual ~TThread();

    // Starts Execute on a new thread. Once only; throws Exception when the thread cannot be made.
    void Start();
    // Asks the thread to stop: Terminated() becomes true, then TerminatedSet runs on the calling thread.
    void Terminate();
    // Waits for Execute to return. Never call it from the thread itself.
    void WaitFor();
    // Terminate + WaitFor; safe to call repeatedly and on a thread that never started.
    void Shutdown() noexcept;

    bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
    bool Started() const { return FStarted; }
    bool Finished() const { return FFinished.load(std::memory_order_acquire); }
    std::size_t StackSize() const { return FStackSize; }

protected:
    virtual void Execute() = 0;
    virtual void TerminatedSet() {}

private:
    struct TNative;
    static void RunThread(TThread* Self) noexcept;

    std::unique_ptr<TNative> FNative;
    const std::size_t FStackSize;
    bool FStarted = false;
    bool FJoined = false;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    std::mutex FJoinLock;
};

}  // namespace kovalix
