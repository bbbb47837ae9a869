/*
 * Tests TMultiSync's thread against a fake TMachineLock whose state the test keeps through a
 * shared pointer, since the arbiter owns and deletes the lock itself. The fake blocks on a
 * condition variable until the test frees the lock or the arbiter signals a stop, and records
 * which thread owned and released it, how often, and whether it was destroyed. The tests check
 * that ownership lasts until the arbiter is destroyed, that a waiting or failed arbiter ends
 * without release, and that bad locks and lock names are refused.
 */
#include "core/multi_sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/exception.h"
#include "core/multi_sync_test_util.h"
#include "core/os_util.h"

namespace kovalix {
namespace {

using namespace std::chrono_literals;
using test::WaitUntilActive;

// What the arbiter did to its lock, shared with the test after the arbiter took the lock over.
struct TFakeLockState {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Free = false;         // the next WaitOwnOrStop may own the lock
    bool StopPending = false;  // auto-reset, like the real stop signal
    // Makes WaitOwnOrStop throw before it waits, as a failing system call would.
    bool FailWait = false;
    int Releases = 0;
    bool Destroyed = false;
    // Set by the thread that was granted the lock, and compared with Releaser after destruction.
    std::thread::id Owner;
    std::thread::id Releaser;

    void SetFree() {
        std::lock_guard<std::mutex> Guard(Lock);
        Free = true;
        Changed.notify_all();
    }
};

class TFakeLock : public TMachineLock {
public:
    explicit TFakeLock(std::shared_ptr<TFakeLockState> State) : FState(std::move(State)) {}
    ~TFakeLock() override {
        std::lock_guard<std::mutex> Guard(FState->Lock);
        FState->Destroyed = true;
    }

    // A pending stop wins over a free lock and is consumed; Free is never cleared, so later calls
    // own at once.
    bool WaitOwnOrStop() override {
        std::unique_lock<std::mutex> Guard(FState->Lock);
        if (FState->FailWait) throw EOSError("wait failed", 6);
        FState->Changed.wait(Guard, [&] { return FState->StopPending || FState->Free; });
        if (FState->StopPending) {
            FState->StopPending = false;
            return false;
        }
        FState->Owner = std::this_thread::get_id();
        return true;
    }

    // Blocks until a stop is signalled, consuming it as WaitOwnOrStop does.
    void WaitStop() override {
        std::unique_lock<std::mutex> Guard(FState->Lock);
        FState->Changed.wait(Guard, [&] { return FState->StopPending; });
        FState->StopPending = false;
    }

    void Release() override {
        std::lock_guard<std::mutex> Guard(FState->Lock);
        ++FState->Releases;
        FState->Releaser = std::this_thread::get_id();
    }

    void SignalStop() noexcept override {
        std::lock_guard<std::mutex> Guard(FState->Lock);
        FState->StopPending = true;
        FState->Changed.notify_all();
    }

private:
    std::shared_ptr<TFakeLockState> FState;
};

TEST(MultiSyncTest, OwnerStaysActiveUntilDestroyedAndReleasesOnceOnItsOwnThread) {
    auto State = std::make_shared<TFakeLockState>();
    auto Sync = std::make_unique<TMultiSync>(std::make_unique<TFakeLock>(State));
    Sync->Start();
    // The lock is not free yet, so the arbiter must still be waiting.
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(Sync->Active());

    State->SetFree();
    ASSERT_TRUE(WaitUntilActive(*Sync));
    // Gives an early Release time to happen before the count is checked.
    std::this_thread::sleep_for(30ms);
    {
        std::lock_guard<std::mutex> Guard(State->Lock);
        EXPECT_EQ(State->Releases, 0) << "ownership is kept while the instance runs";
    }
    EXPECT_TRUE(Sync->Active());

    Sync.reset();
    std::lock_guard<std::mutex> Guard(State->Lock);
    EXPECT_EQ(State->Releases, 1);
    // A Windows mutex can only be released by the thread that owns it.
    EXPECT_EQ(State->Releaser, State->Owner);
    EXPECT_TRUE(State->Destroyed);
}

TEST(MultiSyncTest, DestroyingAWaitingInstanceReturnsAtOnceWithoutRelease) {
    auto State = std::make_shared<TFakeLockState>();
    auto Sync = std::make_unique<TMultiSync>(std::make_unique<TFakeLock>(State));
    Sync->Start();
    std::this_thread::sleep_for(20ms);

    const auto Start = std::chrono::steady_clock::now();
    // The thread sits in WaitOwnOrStop; destruction must wake it with a stop, and Releases stays 0
    // since it never owned.
    Sync.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - Start, 10s);  // only a hang reaches it
    std::lock_guard<std::mutex> Guard(State->Lock);
    EXPECT_EQ(State->Releases, 0);
    EXPECT_TRUE(State->Destroyed);
}

TEST(MultiSyncTest, AFailedWaitEndsTheThreadAndLeavesTheInstanceInactive) {
    auto State = std::make_shared<TFakeLockState>();
    // With Free set as well, the throw comes before the wait, so the thread ends by the exception
    // rather than by owning.
    State->FailWait = true;
    State->Free = true;
    TMultiSync Sync(std::make_unique<TFakeLock>(State));
    Sync.Start();
    const auto End = std::chrono::steady_clock::now() + 120s;
    while (!Sync.Finished() && std::chrono::steady_clock::now() < End) std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(Sync.Finished());
    EXPECT_FALSE(Sync.Active());
    std::lock_guard<std::mutex> Guard(State->Lock);
    EXPECT_EQ(State->Releases, 0);
}

TEST(MultiSyncTest, RefusesAMissingLock) { EXPECT_THROW(TMultiSync(nullptr), Exception); }

TEST(MultiSyncTest, LockNamesThatWouldNameAnotherObjectAreRefused) {
    const std::string Cases[] = {"", "Kovalix/Test", "..\\Kovalix", "Kova\nlix", std::string(201, 'K')};
    for (const std::string& Name : Cases) {
        SCOPED_TRACE(Name);
        // The folder '.' is valid, so only the name can cause the throw.
        EXPECT_THROW(TMachineLock::CreatePlatform(Name, "."), Exception);
    }
}

TEST(MultiSyncTest, TheProgramsLockIsNamedAfterTheArbiterAndTheProduct) {
    EXPECT_EQ(MachineLockName(), "TMultiSyncKovalix");
}

}  // namespace
}  // namespace kovalix
