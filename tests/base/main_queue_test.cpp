/*
 * Tests TMainQueue, which collects callbacks tagged with an owner pointer and runs them only when
 * Drain is called, returning how many ran. Synchronize queues a call from another thread and
 * blocks until the draining thread has run it. It returns false when RemoveQueuedEvents drops the
 * call or Shutdown refuses it, and an exception thrown inside the call travels back to the waiter.
 * A wake set with SetWake fires on each Queue call.
 */
#include "base/main_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/exception.h"

namespace kovalix {
namespace {

TEST(MainQueueTest, QueuedCallsRunInOrderOnlyWhenDrainedAndLaterOnesWait) {
    TMainQueue Q;
    std::vector<int> Ran;
    int Owner = 0;
    Q.Queue(&Owner, [&] {
        Ran.push_back(1);
        Q.Queue(&Owner, [&] { Ran.push_back(3); });  // queued during a drain: the next drain runs it
    });
    Q.Queue(&Owner, [&] { Ran.push_back(2); });
    EXPECT_TRUE(Ran.empty());
    // Drain runs only the calls queued when it began. The one queued from inside the first call
    // waits, so this drain returns 2 and the next returns 1.
    EXPECT_EQ(Q.Drain(), 2);
    EXPECT_EQ(Ran, (std::vector<int>{1, 2}));
    EXPECT_EQ(Q.Drain(), 1);
    EXPECT_EQ(Ran, (std::vector<int>{1, 2, 3}));
}

TEST(MainQueueTest, ACallThatFreesAnOwnerDropsThatOwnersLaterCallsInTheSameDrain) {
    TMainQueue Q;
    int Form = 0, Other = 0;
    bool FormCallRan = false, OtherRan = false;
    // Removing an owner from inside a drain also drops that owner's calls still pending in the
    // same drain, while calls of other owners go on.
    Q.Queue(&Other, [&] { Q.RemoveQueuedEvents(&Form); });
    Q.Queue(&Form, [&] { FormCallRan = true; });
    Q.Queue(&Other, [&] { OtherRan = true; });
    Q.Drain();
    EXPECT_FALSE(FormCallRan);
    EXPECT_TRUE(OtherRan);
}

TEST(MainQueueTest, SynchronizeRunsOnTheDrainingThreadAndCarriesErrorsBack) {
    TMainQueue Q;
    std::atomic<bool> Stop{false};
    // This thread is named the main thread and is also the one draining, so the worker's
    // Synchronize calls are run by the loop below.
    Q.SetMainThread(std::this_thread::get_id());
    std::thread::id RanOn;
    bool Result = false;
    std::string Error;
    std::thread Worker([&] {
        Result = Q.Synchronize(nullptr, [&] { RanOn = std::this_thread::get_id(); });
        try {
            Q.Synchronize(nullptr, [] { throw Exception("boom"); });
        } catch (const Exception& E) {
            Error = E.Message();
        }
        Stop = true;
    });
    // The loop keeps draining until the worker has finished both calls, so neither Synchronize is
    // left waiting.
    while (!Stop) {
        Q.Drain();
        std::this_thread::yield();
    }
    Worker.join();
    EXPECT_TRUE(Result);
    EXPECT_EQ(RanOn, std::this_thread::get_id());
    EXPECT_EQ(Error, "boom");
}

TEST(MainQueueTest, RemovedOrShutDownCallsReleaseTheirWaitersWithFalse) {
    TMainQueue Q;
    int Owner = 0;
    std::atomic<bool> Finished{false};
    bool Result = true;
    std::thread A([&] {
        Result = Q.Synchronize(&Owner, [] {});
        Finished = true;
    });
    while (!Finished) Q.RemoveQueuedEvents(&Owner);  // catches the call once it is queued
    A.join();
    EXPECT_FALSE(Result);

    Finished = false;
    Result = true;
    std::thread B([&] {
        Result = Q.Synchronize(nullptr, [] {});  // queued before or refused after the shutdown
        Finished = true;
    });
    // The worker may reach Synchronize on either side of Shutdown, so Shutdown must release a call
    // already queued as well as refuse a later one; both give false.
    Q.Shutdown();
    B.join();
    EXPECT_FALSE(Result);
}

TEST(MainQueueTest, TheWakeIsCalledForEveryQueuedCall) {
    TMainQueue Q;
    int Wakes = 0;
    Q.SetWake([&] { ++Wakes; });
    Q.Queue(nullptr, [] {});
    Q.Queue(nullptr, [] {});
    // Each of the two Queue calls fires the wake once.
    EXPECT_EQ(Wakes, 2);
}

}  // namespace
}  // namespace kovalix
