// A program that moves a known amount of data for the end-to-end scenarios of the applications view:
//
//   app_mover PORT RATE SECONDS PIDFILE TOTALSFILE
//
// Writes its Windows process id to PIDFILE at once (what it prints is seen only once it ended), then
// connects to 127.0.0.1:PORT (an echo server of
// the scenario), sends RATE bytes a second for SECONDS in tenth-second steps and reads each step's echo
// back before the next one, and prints "moved OUT IN" with the bytes it sent and received. After each
// step TOTALSFILE holds "IN OUT" so far (the test kit books from it what the process really moved, however
// a busy machine paces it). It ends early once TOTALSFILE.stop exists, so a scenario can keep it moving
// for as long as its own checks take. Exit code 0 when everything was echoed, 1 when the connection
// failed, 2 for a wrong argument.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Written under another name and renamed: the reader never sees half a number.
bool WriteAtomically(const char* FileName, const std::string& Text) {
    const std::string Temporary = std::string(FileName) + ".new";
    FILE* File = std::fopen(Temporary.c_str(), "w");
    if (!File) return false;
    std::fputs(Text.c_str(), File);
    std::fclose(File);
    return MoveFileExA(Temporary.c_str(), FileName, MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace

int main(int Argc, char** Argv) {
    if (Argc != 6) {
        std::fprintf(stderr, "usage: app_mover PORT RATE SECONDS PIDFILE TOTALSFILE\n");
        return 2;
    }
    const int Port = std::atoi(Argv[1]);
    const long long Rate = std::atoll(Argv[2]);
    const int Seconds = std::atoi(Argv[3]);
    if (Port <= 0 || Port > 65535 || Rate < 10 || Seconds <= 0) return 2;
    if (!WriteAtomically(Argv[5], "0 0\n") || !WriteAtomically(Argv[4], std::to_string(GetCurrentProcessId()) + "\n"))
        return 2;

    WSADATA Data;
    if (WSAStartup(MAKEWORD(2, 2), &Data) != 0) return 1;
    SOCKET S = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_port = htons(static_cast<u_short>(Port));
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (S == INVALID_SOCKET || connect(S, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0) {
        std::fprintf(stderr, "app_mover: no connection (error %d)\n", WSAGetLastError());
        return 1;
    }
    const size_t Step = static_cast<size_t>(Rate / 10);
    std::vector<char> Buffer(Step, 'k');
    long long Out = 0, In = 0;
    const ULONGLONG Start = GetTickCount64();
    bool Ok = true;
    const std::string Stop = std::string(Argv[5]) + ".stop";
    for (int I = 0; Ok && I < Seconds * 10 && GetFileAttributesA(Stop.c_str()) == INVALID_FILE_ATTRIBUTES; ++I) {
        // Paced from the start, so a late step does not stretch the whole run.
        const ULONGLONG Due = Start + static_cast<ULONGLONG>(I) * 100;
        const ULONGLONG Now = GetTickCount64();
        if (Due > Now) Sleep(static_cast<DWORD>(Due - Now));
        for (size_t Sent = 0; Ok && Sent < Step;) {
            const int N = send(S, Buffer.data() + Sent, static_cast<int>(Step - Sent), 0);
            Ok = N > 0;
            if (Ok) Sent += static_cast<size_t>(N);
        }
        if (Ok) Out += static_cast<long long>(Step);
        for (size_t Got = 0; Ok && Got < Step;) {
            const int N = recv(S, Buffer.data(), static_cast<int>(Step - Got), 0);
            Ok = N > 0;
            if (Ok) Got += static_cast<size_t>(N);
        }
        if (Ok) In += static_cast<long long>(Step);
        WriteAtomically(Argv[5], std::to_string(In) + " " + std::to_string(Out) + "\n");
    }
    closesocket(S);
    WSACleanup();
    std::printf("moved %lld %lld\n", Out, In);
    std::fflush(stdout);
    return Ok ? 0 : 1;
}
