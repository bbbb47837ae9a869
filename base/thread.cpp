/*
 * Provides an event on a mutex and condition variable, and a thread wrapper over pthreads with a
 * chosen stack size. The new thread runs Execute through RunThread, which swallows any exception
 * and then marks the object finished. Terminate only raises a flag and calls the TerminatedSet
 * hook, so the thread stops only when Execute notices. WaitFor joins once, and the destructor's
 * Shutdown chains both.
 */
#include "base/thread.h"

#include <pthread.h>

#include <chrono>
#include <cstring>
#include <string>

#include "base/exception.h"

namespace kovalix {

TEvent::TEvent(bool ManualReset, bool InitialState) : FSignaled(InitialState), FManualReset(ManualReset) {}

void TEvent::SetEvent() {
    {
        std::lock_guard<std::mutex> Guard(FLock);
        FSignaled = true;
    }
    // A manual-reset signal stays set, so every waiter may pass. An auto-reset one is consumed by
    // its first waiter, so waking more would be pointless.
    if (FManualReset)
        FCond.notify_all();
    else
        FCond.notify_one();
}

void TEvent::ResetEvent() {
    std::lock_guard<std::mutex> Guard(FLock);
    FSignaled = false;
}

TWaitResult TEvent::WaitFor(uint32_t TimeoutMs) {
    std::unique_lock<std::mutex> Guard(FLock);
    const auto IsSignaled = [this] { return FSignaled; };
    if (TimeoutMs == INFINITE_WAIT) {
        FCond.wait(Guard, IsSignaled);
    } else if (!FCond.wait_until(Guard, std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs),
                                 IsSignaled)) {
        return TWaitResult::wrTimeout;
    }
    // An auto-reset event is consumed here, still under the lock, so only one waiter passes per
    // signal.
    if (!FManualReset) FSignaled = false;
    return TWaitResult::wrSignaled;
}

// pthreads rather than std::thread: only they let us choose the stack size, on Linux and in the
// mingw-w64 POSIX runtime alike.
struct TThread::TNative {
    pthread_t Handle{};
};

TThread::TThread(std::size_t StackSize) : FNative(std::make_unique<TNative>()), FStackSize(StackSize) {}

TThread::~TThread() { Shutdown(); }

void TThread::RunThread(TThread* Self) noexcept {
    // No exception may leave a thread entry; subclasses that care catch their own.
    try {
        Self->Execute();
    } catch (...) {}
    // The release store pairs with the acquire in Finished(), so whatever Execute wrote is visible
    // to a thread that sees true.
    Self->FFinished.store(true, std::memory_order_release);
}

void TThread::Start() {
    if (FStarted) throw Exception("The thread has already been started");
    pthread_attr_t Attr;
    if (pthread_attr_init(&Attr) != 0) throw Exception("Cannot create a thread");
    pthread_attr_setstacksize(&Attr, FStackSize);
    const int Error = pthread_create(
        &FNative->Handle, &Attr,
        [](void* Arg) -> void* {
            RunThread(static_cast<TThread*>(Arg));
            return nullptr;
        },
        this);
    pthread_attr_destroy(&Attr);
    if (Error != 0) throw Exception("Cannot create a thread: " + std::string(std::strerror(Error)));
    // Set only after pthread_create succeeds, so a Start that threw may be tried again.
    FStarted = true;
}

void TThread::Terminate() {
    FTerminated.store(true, std::memory_order_release);
    TerminatedSet();
}

void TThread::WaitFor() {
    std::lock_guard<std::mutex> Guard(FJoinLock);
    // The lock makes concurrent WaitFor and Shutdown calls join at most once; the others wait and
    // then return.
    if (!FStarted || FJoined) return;
    pthread_join(FNative->Handle, nullptr);
    FJoined = true;
}

void TThread::Shutdown() noexcept {
    try {
        Terminate();
    } catch (...) {}
    WaitFor();
}

}  // namespace kovalix
