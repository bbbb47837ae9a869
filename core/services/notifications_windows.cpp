// The run-file action on Windows: waves through PlaySound, the other sound types through the media
// control interface, programs through CreateProcess.
// mmsystem.h needs windows.h first.
// clang-format off
#include <windows.h>
#include <mmsystem.h>
// clang-format on

#include "base/utf.h"
#include "core/services/notifications.h"

namespace kovalix {

namespace {

class TWindowsNotifySystem final : public TNotifySystem {
public:
    ~TWindowsNotifySystem() override {
        if (FMediaOpen) mciSendStringW(L"close kovalix_notify", nullptr, 0, nullptr);
    }

    void PlayWave(const std::string& FileName) override {
        // SND_NODEFAULT: a file that is missing or no wave stays silent instead of the system's beep.
        PlaySoundW(Utf8ToWide(FileName).c_str(), nullptr, SND_FILENAME | SND_ASYNC | SND_NODEFAULT);
    }

    void PlayMedia(const std::string& FileName) override {
        // One device at a time: a notification that comes while the last sound still plays replaces it.
        if (FMediaOpen) mciSendStringW(L"close kovalix_notify", nullptr, 0, nullptr);
        // The media player device decodes every listed type the system has a decoder for; "play"
        // without "wait" returns at once and the device plays on its own threads.
        const std::wstring Open = L"open \"" + Utf8ToWide(FileName) + L"\" type mpegvideo alias kovalix_notify";
        FMediaOpen = mciSendStringW(Open.c_str(), nullptr, 0, nullptr) == 0;
        if (FMediaOpen) mciSendStringW(L"play kovalix_notify", nullptr, 0, nullptr);
    }

    void StartProgram(const std::string& Program, const std::vector<std::string>& Arguments) override {
        std::vector<std::string> Words{Program};
        Words.insert(Words.end(), Arguments.begin(), Arguments.end());
        std::wstring Line = Utf8ToWide(JoinCommandLine(Words));
        STARTUPINFOW Startup{};
        Startup.cb = sizeof(Startup);
        PROCESS_INFORMATION Info{};
        // Started with this process's token, in this session: the active instance's logon session.
        if (!CreateProcessW(nullptr, Line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &Startup, &Info))
            return;
        CloseHandle(Info.hThread);
        CloseHandle(Info.hProcess);
    }

private:
    bool FMediaOpen = false;
};

}  // namespace

std::unique_ptr<TNotifySystem> TNotifySystem::CreatePlatform() { return std::make_unique<TWindowsNotifySystem>(); }

}  // namespace kovalix
