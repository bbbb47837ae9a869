// Plays the system's power notifications for the end-to-end scenarios:
//
//   power_broadcast suspend   PBT_APMSUSPEND
//   power_broadcast resume    PBT_APMRESUMEAUTOMATIC, then PBT_APMRESUMESUSPEND
//
// Each goes as WM_POWERBROADCAST to every top-level window (HWND_BROADCAST), sent and waited for, as the
// system does before it sleeps: when this program ends, every window of the prefix has handled it.
// Exit code 0 when every message was sent, 1 when one was not, 2 for a wrong argument.
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

// A window that does not answer within this time is skipped, as the system skips a hung application.
constexpr UINT ReplyTimeoutMs = 20000;

bool Broadcast(WPARAM Event) {
    DWORD_PTR Reply = 0;
    SetLastError(ERROR_SUCCESS);
    if (SendMessageTimeoutW(HWND_BROADCAST, WM_POWERBROADCAST, Event, 0, SMTO_NORMAL | SMTO_ABORTIFHUNG, ReplyTimeoutMs,
                            &Reply))
        return true;
    std::fprintf(stderr, "power_broadcast: WM_POWERBROADCAST %u was not sent (error %lu)\n",
                 static_cast<unsigned>(Event), GetLastError());
    return false;
}

}  // namespace

int main(int Argc, char** Argv) {
    if (Argc == 2 && std::strcmp(Argv[1], "suspend") == 0) return Broadcast(PBT_APMSUSPEND) ? 0 : 1;
    if (Argc == 2 && std::strcmp(Argv[1], "resume") == 0) {
        // The system sends the automatic resume first, and the one for a present user after it.
        const bool Automatic = Broadcast(PBT_APMRESUMEAUTOMATIC);
        const bool User = Broadcast(PBT_APMRESUMESUSPEND);
        return Automatic && User ? 0 : 1;
    }
    std::fprintf(stderr, "usage: power_broadcast suspend|resume\n");
    return 2;
}
