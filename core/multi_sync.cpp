#include "core/multi_sync.h"

#include <mutex>

#include "base/exception.h"

namespace kovalix {

void TMachineLock::CheckName(const std::string& Name) {
    // 200 leaves room for the Windows namespace prefix and the Linux file extension.
    if (Name.empty() || Name.size() > 200) throw Exception("Invalid machine lock name \"" + Name + "\"");
    for (const char C : Name)
        if (C == '/' || C == '\\' || static_cast<unsigned char>(C) < 0x20)
            throw Exception("Invalid machine lock name \"" + Name + "\"");
}

std::string MachineLockName() {
    // Joined at run time, as it always was: every released version must meet on the same object.
    return std::string("TMultiSync") + "Kovalix";
}

TMultiSync::TMultiSync() : TMultiSync(TMachineLock::CreatePlatform(MachineLockName())) {}

TMultiSync::TMultiSync(std::unique_ptr<TMachineLock> Lock) : FLock(std::move(Lock)) {
    if (!FLock) throw Exception("The arbiter needs a machine lock");
}

TMultiSync::~TMultiSync() {
    // Execute uses FLock: stop and join before it goes.
    Shutdown();
}

void TMultiSync::TerminatedSet() { FLock->SignalStop(); }

// Only waits. A thrown error ends the thread (TThread drops it): before ownership the instance stays
// inactive for the rest of its run. Once owned, the lock is kept until the object is destroyed; it is
// never handed over while the program runs.
void TMultiSync::Execute() {
    if (!FLock->WaitOwnOrStop()) return;
    FActive.store(true, std::memory_order_release);
    // A stop that came after ownership is still pending (nothing consumed it), so this returns at once.
    FLock->WaitStop();
    FLock->Release();
}

namespace {

std::mutex GInstanceLock;
std::unique_ptr<TMultiSync> GInstance;

}  // namespace

TMultiSync& MultiSync() {
    // Made on first use; a throwing construction leaves it unmade, so the next call tries again.
    std::lock_guard<std::mutex> Guard(GInstanceLock);
    if (!GInstance) {
        auto Made = std::make_unique<TMultiSync>();
        Made->Start();
        GInstance = std::move(Made);
    }
    return *GInstance;
}

void FreeMultiSync() {
    std::unique_ptr<TMultiSync> Gone;
    {
        std::lock_guard<std::mutex> Guard(GInstanceLock);
        Gone = std::move(GInstance);
    }
}

}  // namespace kovalix
