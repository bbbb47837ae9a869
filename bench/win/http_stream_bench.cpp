// The speed test's download under wine: 64 MiB from the stand-in measuring service at KOVALIX_SPEED_URL
// (plain HTTP; bench/speed_accuracy.py starts it) through the streamed HTTP session into the null
// stream, against the barest WinHTTP read loop with a 64 KiB buffer over the same bytes, in turns. Counters:
// the process's CPU milliseconds per MiB of each (the session reads on an I/O thread of its own, so the
// process's time is what both are charged), and the summary their ratio.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winhttp.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/utf.h"
#include "bench/win/win_bench.h"
#include "core/services/speed_test.h"
#include "platform/http.h"

namespace kovalix::bench {
namespace {

constexpr uint64_t Bytes = 64ull * 1024 * 1024;

std::string BaseUrl() {
    const char* Url = std::getenv("KOVALIX_SPEED_URL");
    return Url ? Url : "";
}

double ProcessCpuMs() {
    FILETIME Created, Exited, Kernel, User;
    GetProcessTimes(GetCurrentProcess(), &Created, &Exited, &Kernel, &User);
    const auto Ms = [](FILETIME T) { return (static_cast<uint64_t>(T.dwHighDateTime) << 32 | T.dwLowDateTime) / 1e4; };
    return Ms(Kernel) + Ms(User);
}

// The session's download into the null stream; the process's CPU milliseconds it took, or a negative
// figure with Error.
double SessionDownloadCpuMs(std::string& Error) {
    THttpSessionOptions Options;
    Options.BaseUrl = BaseUrl();
    THttpSession Session(Options);
    TNullStream Stream;
    Stream.OnContinue = [] { return true; };
    THttpTransfer T;
    T.Path = "/__down?measId=1&bytes=" + std::to_string(Bytes);
    T.ReplySink = [&](const char* Data, std::size_t Size) {
        return Stream.Write(Data, static_cast<int64_t>(Size)) == static_cast<int64_t>(Size);
    };
    THttpTransferResult Result;
    const double Before = ProcessCpuMs();
    if (!Session.Send(T, Result, Error) || Result.Status != 200 || Result.ReplyBytes != Bytes) {
        Error = "the session's download failed: " + Error;
        return -1;
    }
    return ProcessCpuMs() - Before;
}

// The barest WinHTTP read loop with a 64 KiB buffer over the same bytes, handles included.
double BareDownloadCpuMs(std::string& Error) {
    const std::wstring Url = Utf8ToWide(BaseUrl());
    URL_COMPONENTS Parts{};
    Parts.dwStructSize = sizeof Parts;
    wchar_t Host[256] = {};
    Parts.lpszHostName = Host;
    Parts.dwHostNameLength = 256;
    if (!WinHttpCrackUrl(Url.c_str(), 0, 0, &Parts)) {
        Error = "no URL";
        return -1;
    }
    const std::wstring Path = L"/__down?measId=2&bytes=" + std::to_wstring(Bytes);
    std::vector<char> Buffer(64 * 1024);
    const double Before = ProcessCpuMs();
    HINTERNET Session = WinHttpOpen(L"bench", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    HINTERNET Connection = WinHttpConnect(Session, Host, Parts.nPort, 0);
    HINTERNET Request = WinHttpOpenRequest(Connection, L"GET", Path.c_str(), nullptr, nullptr, nullptr, 0);
    uint64_t Got = 0;
    if (Request && WinHttpSendRequest(Request, nullptr, 0, nullptr, 0, 0, 0) &&
        WinHttpReceiveResponse(Request, nullptr)) {
        DWORD Read = 0;
        while (WinHttpReadData(Request, Buffer.data(), static_cast<DWORD>(Buffer.size()), &Read) && Read > 0)
            Got += Read;
    }
    for (HINTERNET H : {Request, Connection, Session})
        if (H) WinHttpCloseHandle(H);
    const double Cpu = ProcessCpuMs() - Before;
    if (Got != Bytes) {
        Error = "the bare loop read " + std::to_string(Got) + " bytes";
        return -1;
    }
    return Cpu;
}

// Both downloads in each iteration, taking turns at going first: on a shared machine the load moves
// within seconds, and only pairs taken side by side give a ratio that holds from run to run.
void BM_Download64MiBSessionAgainstBare(TBenchState& State) {
    if (BaseUrl().empty()) return State.Skip("KOVALIX_SPEED_URL names no stand-in");
    double Ours = 0, Bare = 0;
    int64_t Turn = 0;
    for (auto _ : State) {
        std::string Error;
        double Figures[2];
        for (int Step = 0; Step < 2; ++Step) {
            const bool Session = (Step == 0) == (Turn % 2 == 0);
            const double Cpu = Session ? SessionDownloadCpuMs(Error) : BareDownloadCpuMs(Error);
            if (Cpu < 0) return State.Fail(Error);
            Figures[Session ? 0 : 1] = Cpu;
        }
        Ours += Figures[0];
        Bare += Figures[1];
        ++Turn;
    }
    const double MiBs = 64.0 * static_cast<double>(State.Iterations());
    State.SetCounter("SessionCpuMsPerMiB", Ours / MiBs);
    State.SetCounter("BareCpuMsPerMiB", Bare / MiBs);
}
KOVALIX_WIN_BENCH(BM_Download64MiBSessionAgainstBare);

void SummariseDownload(const TBenchResults& Results) {
    const TBenchResult* Both = FindResult(Results, "BM_Download64MiBSessionAgainstBare");
    if (!Both) return;
    double Ours = 0, Bare = 0;
    for (const auto& [Name, Value] : Both->Counters) {
        if (Name == "SessionCpuMsPerMiB") Ours = Value;
        if (Name == "BareCpuMsPerMiB") Bare = Value;
    }
    if (Bare > 0)
        std::printf("64 MiB download, CPU per MiB: session %.3f ms, bare WinHTTP loop %.3f ms: %.2fx\n", Ours, Bare,
                    Ours / Bare);
}
KOVALIX_WIN_BENCH_SUMMARY(SummariseDownload);

}  // namespace
}  // namespace kovalix::bench
