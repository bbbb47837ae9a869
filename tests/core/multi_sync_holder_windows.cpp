// Another program instance for the arbiter's tests: owns the machine lock, says so, and ends when told.
//   multi_sync_holder LOCKNAME READYEVENT QUITEVENT
// Sets the named event READYEVENT once active, then waits for QUITEVENT (at most a minute, so an
// orphan cannot linger) and ends cleanly, which releases the lock. Exit codes: 0 released, 2 usage,
// 3 never became active, 4 events missing, 5 error.
#include <windows.h>

#include <cstdio>
#include <exception>

#include "core/multi_sync.h"

int main(int argc, char** argv) {
    using namespace kovalix;
    if (argc != 4) return 2;
    try {
        TMultiSync Sync(TMachineLock::CreatePlatform(argv[1]));
        Sync.Start();
        for (int Tries = 0; !Sync.Active(); ++Tries) {
            if (Tries >= 5000) return 3;
            Sleep(2);
        }
        const HANDLE Ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[2]);
        const HANDLE Quit = OpenEventA(SYNCHRONIZE, FALSE, argv[3]);
        if (!Ready || !Quit) return 4;
        SetEvent(Ready);
        WaitForSingleObject(Quit, 60000);
        CloseHandle(Ready);
        CloseHandle(Quit);
        return 0;
    } catch (const std::exception& Error) {
        std::fprintf(stderr, "%s\n", Error.what());
        return 5;
    }
}
