/*
 * Tests TEvent, a waitable flag that is either auto-reset or manual-reset, and TThread, whose
 * subclasses override Execute and are run by Start. WaitFor on an event takes a timeout in
 * milliseconds and returns wrSignaled or wrTimeout. A thread reports Terminated and Finished, and
 * each subclass here calls Shutdown in its own destructor.
 */
#include "base/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace kovalix {
namespace {

using namespace std::chrono_literals;

TEST(EventTest, AutoResetEventReleasesOneWaitThenIsUnsignalled) {
    // The arguments are manual reset first and initial state second, so this event starts
    // signalled and the first zero-timeout wait consumes that signal.
    TEvent Event(false, true);
    EXPECT_EQ(Event.WaitFor(0), TWaitResult::wrSignaled);
    EXPECT_EQ(Event.WaitFor(0), TWaitResult::wrTimeout);
    Event.SetEvent();
    EXPECT_EQ(Event.WaitFor(INFINITE_WAIT), TWaitResult::wrSignaled);
}

TEST(EventTest, ManualResetEventStaysSignalledUntilReset) {
    TEvent Event(true, false);
    Event.SetEvent();
    EXPECT_EQ(Event.WaitFor(0), TWaitResult::wrSignaled);
    EXPECT_EQ(Event.WaitFor(0), TWaitResult::wrSignaled);
    Event.ResetEvent();
    // Once reset, a manual event makes even a 10 ms wait time out.
    EXPECT_EQ(Event.WaitFor(10), TWaitResult::wrTimeout);
}

TEST(EventTest, SignalFromAnotherThreadEndsAnInfiniteWait) {
    TEvent Event;
    std::thread Signaller([&] {
        std::this_thread::sleep_for(20ms);
        Event.SetEvent();
    });
    EXPECT_EQ(Event.WaitFor(INFINITE_WAIT), TWaitResult::wrSignaled);
    Signaller.join();
}

class TStackHungryThread : public TThread {
public:
    std::atomic<bool> Done{false};
    ~TStackHungryThread() override { Shutdown(); }

protected:
    void Execute() override {
        // 3 MiB of locals: overflows the default stack of a Windows thread, fits in the 4 MiB we ask for.
        char Buffer[3 * 1024 * 1024];
        std::memset(Buffer, 1, sizeof Buffer);
        // Reading the last byte through a volatile keeps the filled buffer from being optimised
        // away, so the whole stack range really is touched.
        volatile char Sink = Buffer[sizeof Buffer - 1];
        (void)Sink;
        Done = true;
    }
};

TEST(ThreadTest, ThreadsGetAFourMebibyteStack) {
    TStackHungryThread Thread;
    // StackSize is already the requested size before Start.
    EXPECT_EQ(Thread.StackSize(), 4u * 1024u * 1024u);
    Thread.Start();
    Thread.WaitFor();
    EXPECT_TRUE(Thread.Done);
    EXPECT_TRUE(Thread.Finished());
}

class TCountingThread : public TThread {
public:
    std::atomic<int> Runs{0};
    ~TCountingThread() override { Shutdown(); }

protected:
    void Execute() override { ++Runs; }
};

TEST(ThreadTest, ShutdownIsSafeBeforeStartAndWhenRepeated) {
    TCountingThread NeverStarted;
    NeverStarted.Shutdown();
    // Shutdown before Start marks the thread terminated, but it never finished because Execute
    // never ran.
    EXPECT_TRUE(NeverStarted.Terminated());
    EXPECT_FALSE(NeverStarted.Finished());

    TCountingThread Thread;
    Thread.Start();
    Thread.Shutdown();
    Thread.Shutdown();
    // The repeated Shutdown leaves the single run untouched.
    EXPECT_EQ(Thread.Runs, 1);
    // A thread that has already run cannot be started again; Start throws.
    EXPECT_THROW(Thread.Start(), std::exception);
}

}  // namespace
}  // namespace kovalix
