#pragma once

// The test taskbar program (tests/e2e/test_taskbar.cpp) driven from a window test under wine, and a
// Windows 11 layout tracker's backend over it.
#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/utf.h"
#include "shell/taskbar_automation.h"
#include "ui_win/ui_test_util.h"

namespace kovalix::test {

inline constexpr int Thickness = 40, NotifyLength = 200, DynamicLength = 100, StartLength = 60;

// The test taskbar program, started with its log in Dir and stopped at the end.
class TTestTaskbar {
public:
    TTestTaskbar(const std::string& LogFile, const std::wstring& Args) : FLog(LogFile) {
        wchar_t Path[MAX_PATH];
        std::wstring Exe(Path, GetModuleFileNameW(nullptr, Path, MAX_PATH));
        Exe = Exe.substr(0, Exe.find_last_of(L"\\/") + 1) + L"test_taskbar.exe";
        std::wstring Line = L"\"" + Exe + L"\" --log \"" + Utf8ToWide(LogFile) + L"\" " + Args;
        STARTUPINFOW Startup{};
        Startup.cb = sizeof Startup;
        if (!CreateProcessW(Exe.c_str(), Line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &Startup,
                            &FProcess))
            return;
        WaitForLines("created", 1);
    }
    ~TTestTaskbar() {
        if (!FProcess.hProcess) return;
        Post(9);
        if (WaitForSingleObject(FProcess.hProcess, 5000) != WAIT_OBJECT_0) TerminateProcess(FProcess.hProcess, 1);
        CloseHandle(FProcess.hProcess);
        CloseHandle(FProcess.hThread);
    }
    bool Started() const { return FProcess.hProcess != nullptr && Window() != nullptr; }

    // Its taskbar window now (a remade one is another window).
    HWND Window() const {
        TFind Find{FProcess.dwProcessId, nullptr};
        EnumWindows(&FindTaskbar, reinterpret_cast<LPARAM>(&Find));
        return Find.Found;
    }
    HWND Child(const wchar_t* Class) const { return FindWindowExW(Window(), nullptr, Class, nullptr); }
    // To its thread: it takes commands also while it has no taskbar.
    void Post(UINT Command, WPARAM W = 0) const { PostThreadMessageW(FProcess.dwThreadId, WM_APP + Command, W, 0); }

    std::vector<std::string> Lines(const std::string& Prefix) const {
        std::ifstream In(FLog);
        std::vector<std::string> Found;
        for (std::string Line; std::getline(In, Line);)
            if (Line.rfind(Prefix, 0) == 0) Found.push_back(Line);
        return Found;
    }
    // The limit only ends a hang: a start under wine on a busy machine takes seconds.
    bool WaitForLines(const std::string& Prefix, std::size_t Count) const {
        return ui::PumpUntil([&] { return Lines(Prefix).size() >= Count; }, 60000);
    }

private:
    struct TFind {
        DWORD Pid;
        HWND Found;
    };
    static BOOL CALLBACK FindTaskbar(HWND W, LPARAM L) {
        auto& F = *reinterpret_cast<TFind*>(L);
        DWORD Pid = 0;
        GetWindowThreadProcessId(W, &Pid);
        wchar_t Class[64] = {};
        GetClassNameW(W, Class, 64);
        if (Pid == F.Pid && std::wstring(Class) == L"Shell_TrayWnd") F.Found = W;
        return F.Found == nullptr;
    }

    std::string FLog;
    PROCESS_INFORMATION FProcess{};
};

inline RECT ScreenRect(HWND W) {
    RECT R{};
    GetWindowRect(W, &R);
    return R;
}

// Not Windows 11: the tracker is ready at once and never has a layout.
class TNoAutomation : public TAutomationBackend {
public:
    bool Supported() override { return false; }
    void Open() override {}
    void Close() noexcept override {}
    bool RefreshTaskbars() override { return false; }
    TTaskbarTarget FindTaskbar(const std::string&) override { throw ETaskbarException(); }
    bool Read(const TTaskbarTarget&, TTaskbarRead&) override { return false; }
};

// A Windows 11 layout over a taskbar window (the test taskbar, or a secondary one): Start at StartLeft,
// the last application button ending at LastAppRight. The first FramelessPasses reads find no frame,
// as while the shell is still starting.
class TFakeWindows11 : public TAutomationBackend {
public:
    TFakeWindows11(HWND Taskbar, int StartLeft, int LastAppRight, int FramelessPasses = 0, bool Primary = true)
        : FTaskbar(Taskbar),
          FStartLeft(StartLeft),
          FLastAppRight(LastAppRight),
          FFramelessPasses(FramelessPasses),
          FPrimary(Primary) {}
    bool Supported() override { return true; }
    void Open() override {}
    void Close() noexcept override {}
    bool RefreshTaskbars() override { return true; }
    TTaskbarTarget FindTaskbar(const std::string&) override {
        return {reinterpret_cast<uintptr_t>(FTaskbar), FPrimary};
    }
    bool Read(const TTaskbarTarget&, TTaskbarRead& Out) override {
        const RECT T = ScreenRect(FTaskbar);
        Out.TaskbarRect = {T.left, T.top, T.right, T.bottom};
        if (FFramelessPasses > 0) {
            --FFramelessPasses;
            return false;
        }
        Out.TrayRect = {T.right - NotifyLength, T.top, T.right, T.bottom};
        Out.Buttons = {TTaskbarButton{TButtonKind::bkStart, {FStartLeft, T.top, FStartLeft + 40, T.bottom}},
                       TTaskbarButton{TButtonKind::bkApp, {FStartLeft + 40, T.top, FStartLeft + 80, T.bottom}},
                       TTaskbarButton{TButtonKind::bkApp, {FLastAppRight - 80, T.top, FLastAppRight - 40, T.bottom}},
                       TTaskbarButton{TButtonKind::bkApp, {FLastAppRight - 40, T.top, FLastAppRight, T.bottom}}};
        return true;
    }

private:
    HWND FTaskbar;
    int FStartLeft, FLastAppRight;
    int FFramelessPasses;  // the tracker's thread only
    bool FPrimary;
};

}  // namespace kovalix::test
