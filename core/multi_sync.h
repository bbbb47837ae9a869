#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "base/thread.h"

namespace kovalix {

// A machine-wide lock that one holder at a time owns, across users and sessions, together with a stop
// signal that ends the waits. The operating system frees the lock when its owner dies, however it
// dies. One platform subclass each: a named mutex on Windows, a flock'ed file on Linux.
//
// WaitOwnOrStop, WaitStop and Release are called by one thread (the lock belongs to that thread on
// Windows); SignalStop comes from any thread. The stop signal is auto-reset: the wait that sees it
// consumes it.
class TMachineLock {
public:
    // The platform's lock called Name (letters, digits and the like: no path delimiters). Folder is
    // where the Linux twin keeps its lock file (empty: the machine's run-lock folder, else /tmp);
    // Windows ignores it. Throws EOSError, with the system's text, when the lock or its stop signal
    // cannot be made.
    static std::unique_ptr<TMachineLock> CreatePlatform(const std::string& Name, const std::string& Folder = {});

    TMachineLock() = default;
    TMachineLock(const TMachineLock&) = delete;
    TMachineLock& operator=(const TMachineLock&) = delete;
    virtual ~TMachineLock() = default;

    // Blocks until the lock is owned (true) or the stop signal came (false). When both are ready the
    // stop signal wins. A lock left behind by a dead owner counts as owned. Throws EOSError when the
    // wait itself fails.
    virtual bool WaitOwnOrStop() = 0;
    // Blocks until the stop signal comes. Throws EOSError when the wait fails.
    virtual void WaitStop() = 0;
    // Gives up an owned lock. Throws EOSError on failure.
    virtual void Release() = 0;
    // Any thread; never fails.
    virtual void SignalStop() noexcept = 0;

protected:
    // Throws Exception for a name that is empty, too long, or holds a path delimiter or a control
    // character: on either system it would name some other object or file.
    static void CheckName(const std::string& Name);
};

// Decides which of the program's copies on this machine (one per desktop session) samples and
// records: the one that owns the machine lock. The others wait in the background and take over when
// the owner ends, crashed or not. Construct, then Start().
class TMultiSync final : public TThread {
public:
    // The lock the program uses.
    TMultiSync();
    // Arbitrates on the given lock (tests bring their own name, folder or fake). Throws Exception for
    // a null lock.
    explicit TMultiSync(std::unique_ptr<TMachineLock> Lock);
    ~TMultiSync() override;

    // False until this instance owns the lock, then true until it is destroyed. Any thread, no lock.
    bool Active() const { return FActive.load(std::memory_order_acquire); }

protected:
    void Execute() override;
    void TerminatedSet() override;

private:
    std::atomic<bool> FActive{false};
    std::unique_ptr<TMachineLock> FLock;
};

// The name of the program's machine lock: the arbiter's class name and the product's name.
std::string MachineLockName();

// The process's one arbiter, created and started on first use; freed at exit. Throws what the lock's
// creation throws, and tries again on the next call.
TMultiSync& MultiSync();
// Stops and frees the process's arbiter (releasing the mutex); a later MultiSync() makes a new one.
void FreeMultiSync();

}  // namespace kovalix
