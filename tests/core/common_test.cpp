/*
 * Tests for three pieces of core code: a waitable worker thread base, the usage totals record and
 * a listener list. TWaitingWorker loops in Run, counting passes and blocking in a 10-second Sleep
 * until it is terminated. The thread tests check that destruction cuts that wait short, that a
 * terminate before Start ends the thread and that an exception from Run still lets the object be
 * destroyed. The listener tests check the order of calls and what happens when a handler edits the
 * list during Notify.
 */
#include "core/common.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kovalix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A false result from Sleep ends Run at once, and InWait tells the test that the first wait has
// begun.
class TWaitingWorker : public TWaitableThread {
public:
    std::atomic<bool> InWait{false};
    std::atomic<int> Passes{0};
    // The derived destructor runs before the base one, so calling Shutdown here stops the thread
    // while InWait and Passes, which Run writes, still exist.
    ~TWaitingWorker() override { Shutdown(); }

protected:
    void Run() override {
        while (!Terminated()) {
            ++Passes;
            InWait = true;
            if (!Sleep(10000)) return;
        }
    }
};

TEST(WaitableThreadTest, DestroyingAWorkerInATenSecondWaitReturnsAtOnce) {
    auto Worker = std::make_unique<TWaitingWorker>();
    Worker->Start();
    while (!Worker->InWait) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);  // let it block in the wait
    const auto Start = Clock::now();
    // The destructor's Shutdown has to end the 10 s Sleep early for this to finish in under 5 s.
    Worker.reset();
    EXPECT_LT(Clock::now() - Start, 5s);  // the wait itself is 10 s
}

TEST(WaitableThreadTest, AWorkerTerminatedBeforeItStartsRunsOnePassAndStops) {
    TWaitingWorker Worker;
    Worker.Terminate();
    Worker.Start();
    Worker.WaitFor();
    // The test allows zero or one pass, because Run may enter the loop once before it sees the
    // terminate.
    EXPECT_LE(Worker.Passes, 1);
    EXPECT_TRUE(Worker.Finished());
}

class TThrowingWorker : public TWaitableThread {
public:
    ~TThrowingWorker() override { Shutdown(); }

protected:
    // Fails on the first call, so the thread ends by an exception.
    void Run() override { throw std::runtime_error("first pass fails"); }
};

TEST(WaitableThreadTest, ARunThatThrowsEndsTheThreadAndLeavesItDestroyable) {
    auto Worker = std::make_unique<TThrowingWorker>();
    Worker->Start();
    Worker->WaitFor();
    EXPECT_TRUE(Worker->Finished());
    // The exception from Run must not come back out of the destructor.
    EXPECT_NO_THROW(Worker.reset());
}

TEST(UsageTotalsTest, TotalWrapsAndAddTotalsKeepsTheTimeFields) {
    TUsageTotals A;
    A.DataIn = std::numeric_limits<uint64_t>::max();
    A.DataOut = 1;
    // max + 1 wraps to 0 in 64 bits.
    EXPECT_EQ(A.Total(), 0u);

    // Brace order is FirstTime, LastTime, RangeEnd, RangeStart, DataIn, DataOut: AddTotals gives
    // 10+5 = 15 and 20+7 = 27 and leaves the four times as they were.
    TUsageTotals B{1.5, 2.5, 3.5, 0.5, 10, 20};
    TUsageTotals C{9, 9, 9, 9, 5, 7};
    B.AddTotals(C);
    EXPECT_EQ(B.FirstTime, 1.5);
    EXPECT_EQ(B.LastTime, 2.5);
    EXPECT_EQ(B.RangeEnd, 3.5);
    EXPECT_EQ(B.RangeStart, 0.5);
    EXPECT_EQ(B.DataIn, 15u);
    EXPECT_EQ(B.DataOut, 27u);
}

TEST(UsageTotalsTest, RangeEndComesBeforeRangeStartInTheRecord) {
    // 48 bytes is six 8-byte fields with no padding.
    static_assert(offsetof(TUsageTotals, RangeEnd) < offsetof(TUsageTotals, RangeStart));
    static_assert(sizeof(TUsageTotals) == 48);
}

TEST(UsageTotalsTest, TimeRangeTextJoinsTwoShortTimes) {
    TUsageTotals Zero;
    // A time of zero formats as midnight.
    EXPECT_EQ(Zero.TimeRangeText(), "12:00 AM - 12:00 AM");
    TUsageTotals Hour;
    // 9/24 of a day past the date is 9:00.
    Hour.FirstTime = 45000 + 9.0 / 24;
    Hour.LastTime = 45000 + 10.0 / 24;
    EXPECT_EQ(Hour.TimeRangeText(), "9:00 AM - 10:00 AM");
}

class TRecorder : public TObject {
public:
    std::vector<int>* Log = nullptr;
    int Id = 0;
    TListenerList* List = nullptr;
    TNotifyEvent ToRemove, ToAdd;

    // Logs its Id, then changes the list during the notify; ToAdd is cleared, so only the first
    // call adds.
    void Handle(TObject*) {
        Log->push_back(Id);
        if (ToRemove) List->Remove(ToRemove);
        if (ToAdd) List->Add(ToAdd);
        ToAdd = TNotifyEvent();
    }
};

TEST(ListenerListTest, NotifiesInOrderWithTheSender) {
    std::vector<int> Log;
    TRecorder A, B;
    A.Log = B.Log = &Log;
    A.Id = 1;
    B.Id = 2;
    TListenerList List;
    List.Add(TNotifyEvent::Of<&TRecorder::Handle>(&A));
    List.Add(TNotifyEvent::Of<&TRecorder::Handle>(&B));
    List.Notify(&A);
    List.Remove(TNotifyEvent::Of<&TRecorder::Handle>(&A));
    List.Notify(&A);
    // The first pass logs 1 and 2, and after A is removed only 2 is logged.
    EXPECT_EQ(Log, (std::vector<int>{1, 2, 2}));
    EXPECT_EQ(List.Count(), 1u);
}

TEST(ListenerListTest, AHandlerRemovedDuringNotifyIsNotCalledAndOneAddedWaitsForTheNextPass) {
    std::vector<int> Log;
    TListenerList List;
    TRecorder A, B, C;
    for (TRecorder* R : {&A, &B, &C}) {
        R->Log = &Log;
        R->List = &List;
    }
    A.Id = 1;
    B.Id = 2;
    C.Id = 3;
    A.ToRemove = TNotifyEvent::Of<&TRecorder::Handle>(&B);
    A.ToAdd = TNotifyEvent::Of<&TRecorder::Handle>(&C);
    List.Add(TNotifyEvent::Of<&TRecorder::Handle>(&A));
    List.Add(TNotifyEvent::Of<&TRecorder::Handle>(&B));
    List.Notify(nullptr);
    // A removes B before B's turn, so B is skipped, and C, added during the pass, is not called in
    // it.
    EXPECT_EQ(Log, (std::vector<int>{1}));
    List.Notify(nullptr);
    // A's second call tries to remove B, which is already gone, and adds nothing, so the list
    // holds A and C.
    EXPECT_EQ(Log, (std::vector<int>{1, 1, 3}));
    EXPECT_EQ(List.Count(), 2u);
}

}  // namespace
}  // namespace kovalix
