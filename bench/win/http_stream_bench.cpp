// The speed test's download under wine: 64 MiB from the stand-in measuring service at KOVALIX_SPEED_URL
// (plain HTTP; bench/speed_accuracy.py starts it) through the streamed HTTP session into the null
// stream, against the barest WinHTTP read loop with a 64 KiB buffer over the same bytes. Counters: the
// process's CPU milliseconds per MiB of each (the session reads on an I/O thread of its own, so the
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

void BM_SessionDownload64MiB(TBenchState& State) {
    if (BaseUrl().empty()) return State.Skip("KOVALIX_SPEED_URL names no stand-in");
    THttpSessionOptions Options;
    Options.BaseUrl = BaseUrl();
    double Cpu = 0;
    for (auto _ : State) {
        THttpSession Session(Options);
        TNullStream Stream;
        Stream.OnContinue = [] { return true; };
        THttpTransfer T;
        T.Path = "/__down?measId=1&bytes=" + std::to_string(Bytes);
        T.ReplySink = [&](const char* Data, std::size_t Size) {
            return Stream.Write(Data, static_cast<int64_t>(Size)) == static_cast<int64_t>(Size);
        };
        THttpTransferResult Result;
        std::string Error;
        const double Before = ProcessCpuMs();
        if (!Session.Send(T, Result, Error) || Result.Status != 200 || Result.ReplyBytes != Bytes)
            return State.Fail("the session's download failed: " + Error);
        Cpu += ProcessCpuMs() - Before;
    }
    State.SetCounter("CpuMsPerMiB", Cpu / (64.0 * static_cast<double>(State.Iterations())));
}
KOVALIX_WIN_BENCH(BM_SessionDownload64MiB);

void BM_BareWinHttpDownload64MiB(TBenchState& State) {
    if (BaseUrl().empty()) return State.Skip("KOVALIX_SPEED_URL names no stand-in");
    const std::wstring Url = Utf8ToWide(BaseUrl());
    URL_COMPONENTS Parts{};
    Parts.dwStructSize = sizeof Parts;
    wchar_t Host[256] = {};
    Parts.lpszHostName = Host;
    Parts.dwHostNameLength = 256;
    if (!WinHttpCrackUrl(Url.c_str(), 0, 0, &Parts)) return State.Fail("no URL");
    const std::wstring Path = L"/__down?measId=2&bytes=" + std::to_wstring(Bytes);
    std::vector<char> Buffer(64 * 1024);
    double Cpu = 0;
    for (auto _ : State) {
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
        Cpu += ProcessCpuMs() - Before;
        if (Got != Bytes) return State.Fail("the bare loop read " + std::to_string(Got) + " bytes");
    }
    State.SetCounter("CpuMsPerMiB", Cpu / (64.0 * static_cast<double>(State.Iterations())));
}
KOVALIX_WIN_BENCH(BM_BareWinHttpDownload64MiB);

void SummariseDownload(const TBenchResults& Results) {
    const TBenchResult* Ours = FindResult(Results, "BM_SessionDownload64MiB");
    const TBenchResult* Bare = FindResult(Results, "BM_BareWinHttpDownload64MiB");
    if (!Ours || !Bare) return;
    const auto Cpu = [](const TBenchResult& R) {
        for (const auto& [Name, Value] : R.Counters)
            if (Name == "CpuMsPerMiB") return Value;
        return 0.0;
    };
    if (Cpu(*Bare) > 0)
        std::printf("64 MiB download, CPU per MiB: session %.3f ms, bare WinHTTP loop %.3f ms: %.2fx\n", Cpu(*Ours),
                    Cpu(*Bare), Cpu(*Ours) / Cpu(*Bare));
}
KOVALIX_WIN_BENCH_SUMMARY(SummariseDownload);

}  // namespace
}  // namespace kovalix::bench
