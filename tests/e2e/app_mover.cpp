// A program that moves a known amount of data for the end-to-end scenarios of the applications view:
//
//   app_mover PORT RATE SECONDS PIDFILE
//
// Writes its Windows process id to PIDFILE at once (what it prints is seen only once it ended), then
// connects to 127.0.0.1:PORT (an echo server of
// the scenario), sends RATE bytes a second for SECONDS in tenth-second steps and reads each step's echo
// back before the next one, and prints "moved OUT IN" with the bytes it sent and received. Exit code 0
// when everything was echoed, 1 when the connection failed, 2 for a wrong argument.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int Argc, char** Argv) {
    if (Argc != 5) {
        std::fprintf(stderr, "usage: app_mover PORT RATE SECONDS PIDFILE\n");
        return 2;
    }
    const int Port = std::atoi(Argv[1]);
    const long long Rate = std::atoll(Argv[2]);
    const int Seconds = std::atoi(Argv[3]);
    if (Port <= 0 || Port > 65535 || Rate < 10 || Seconds <= 0) return 2;
    {
        // Written under another name and renamed: the reader never sees half a number.
        const std::string Temporary = std::string(Argv[4]) + ".new";
        FILE* File = std::fopen(Temporary.c_str(), "w");
        if (!File) return 2;
        std::fprintf(File, "%lu\n", GetCurrentProcessId());
        std::fclose(File);
        if (!MoveFileExA(Temporary.c_str(), Argv[4], MOVEFILE_REPLACE_EXISTING)) return 2;
    }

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
    for (int I = 0; Ok && I < Seconds * 10; ++I) {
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
    }
    closesocket(S);
    WSACleanup();
    std::printf("moved %lld %lld\n", Out, In);
    std::fflush(stdout);
    return Ok ? 0 : 1;
}
