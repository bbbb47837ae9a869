#include "base/main_queue.h"

#include <condition_variable>

namespace kovalix {

struct TSyncState {
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
    bool Ran = false;
    std::exception_ptr Error;

    void Finish(bool DidRun, std::exception_ptr E = nullptr) {
        std::lock_guard<std::mutex> Guard(Lock);
        Finished = true;
        Ran = DidRun;
        Error = std::move(E);
        Done.notify_all();
    }
};

TMainQueue::TMainQueue() : FMainThread(std::this_thread::get_id()) {}

void TMainQueue::SetWake(TWake Wake) {
    std::lock_guard<std::mutex> Guard(FLock);
    FWake = std::move(Wake);
}

bool TMainQueue::Push(TCall Call) {
    TWake Wake;
    {
        std::lock_guard<std::mutex> Guard(FLock);
        if (FShutdown) return false;
        FCalls.push_back(std::move(Call));
        Wake = FWake;
    }
    if (Wake) Wake();
    return true;
}

void TMainQueue::Queue(const void* Owner, TClosure Closure) { Push({Owner, std::move(Closure), nullptr}); }

bool TMainQueue::Synchronize(const void* Owner, TClosure Closure) {
    if (IsMainThread()) {
        Closure();
        return true;
    }
    auto State = std::make_shared<TSyncState>();
    if (!Push({Owner, std::move(Closure), State})) return false;
    std::unique_lock<std::mutex> Lock(State->Lock);
    State->Done.wait(Lock, [&] { return State->Finished; });
    // The error leaves the shared state: the exception is then released on this thread only. Its count
    // lives in the uninstrumented runtime, so a release on the draining thread looks like a race to TSan.
    std::exception_ptr Error = std::move(State->Error);
    if (Error) std::rethrow_exception(std::move(Error));
    return State->Ran;
}

void TMainQueue::RemoveQueuedEvents(const void* Owner) {
    std::deque<TCall> Dropped;
    {
        std::lock_guard<std::mutex> Guard(FLock);
        for (auto It = FCalls.begin(); It != FCalls.end();) {
            if (It->Owner == Owner) {
                Dropped.push_back(std::move(*It));
                It = FCalls.erase(It);
            } else {
                ++It;
            }
        }
    }
    for (TCall& C : Dropped)
        if (C.Sync) C.Sync->Finish(false);
}

int TMainQueue::Drain() {
    // Only as many as were queued on entry, so a closure that queues another cannot keep this loop going
    // for ever; one at a time, so a closure that frees an owner also drops that owner's later calls.
    size_t Budget;
    {
        std::lock_guard<std::mutex> Guard(FLock);
        Budget = FCalls.size();
    }
    int Count = 0;
    for (; Budget > 0; --Budget) {
        TCall C;
        {
            std::lock_guard<std::mutex> Guard(FLock);
            if (FCalls.empty()) break;
            C = std::move(FCalls.front());
            FCalls.pop_front();
        }
        ++Count;
        // A waiting caller gets the error after this thread's handler has let go of it.
        std::exception_ptr Error;
        try {
            C.Closure();
        } catch (...) {
            Error = std::current_exception();
        }
        if (C.Sync) {
            C.Sync->Finish(true, std::move(Error));
        } else if (Error && OnException) {
            OnException(Error);
        }
    }
    return Count;
}

void TMainQueue::Shutdown() {
    std::deque<TCall> Dropped;
    {
        std::lock_guard<std::mutex> Guard(FLock);
        FShutdown = true;
        Dropped.swap(FCalls);
    }
    for (TCall& C : Dropped)
        if (C.Sync) C.Sync->Finish(false);
}

TMainQueue& MainQueue() {
    // Never destroyed: objects of static storage made before it (a sender stopping its thread at exit)
    // still take their queued calls back after every other static is gone.
    static TMainQueue* const Queue = new TMainQueue;
    return *Queue;
}

}  // namespace kovalix
