#include "app/program.h"

#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "base/main_queue.h"
#include "base/utf.h"
#include "core/autostart_windows.h"
#include "core/db.h"
#include "core/formatter.h"
#include "core/install_windows.h"
#include "core/lang.h"
#include "core/multi_sync.h"
#include "core/net/net_selection.h"
#include "core/net/net_util.h"
#include "core/net/upnp.h"
#include "core/services/auto_reports.h"
#include "core/services/email.h"
#include "core/services/notifications.h"
#include "core/services/peer_sync.h"
#include "core/services/quota.h"
#include "core/services/speed_test_auto.h"
#include "core/services/uptime.h"
#include "core/settings.h"
#include "shell/adapter_list.h"
#include "shell/dark_mode.h"
#include "shell/helpers.h"
#include "shell/multimon_tray.h"
#include "shell/taskbar_element.h"
#include "shell/tray_icon.h"
#include "ui/application.h"

namespace kovalix {

namespace {

// ---- Modules -------------------------------------------------------------------------------------------------------

// No module opens the usage database or reads the settings here: the first access belongs to the main
// form's creation.
struct TModule {
    const char* Name;
    void (*Initialize)();
    void (*Finalize)();
};

// Held from the module's initialisation to its finalisation: a setup program sees the program running.
std::unique_ptr<TInstallMutex> InstallMutex;

// The built-in languages are parsed on a thread of their own from the moment the tray icon shows
// (TMainViewArgs::AfterIconShown) while the rest of start-up goes on; the first reader (the stored
// language) waits for the parse inside Language()'s construction. Started earlier, the thread holds
// up the icon under wine: the first top-level window took milliseconds longer while it ran. A parse
// that fails leaves Language() unmade, and the first reader's own try raises the error.
std::thread TranslationsLoader;

void StartTranslations() {
    try {
        TranslationsLoader = std::thread([] {
            try {
                Language();
            } catch (...) {}
        });
    } catch (const std::system_error&) {
        Language();  // no thread to be had: parsed here
    }
}

void JoinTranslations() {
    if (TranslationsLoader.joinable()) TranslationsLoader.join();
}

// The shell, the common dialogs and the Network List Manager need an apartment on this thread. It is
// entered after the tray icon shows (TMainViewArgs::AfterIconShown): entering it makes a window and
// costs the icon milliseconds under wine, while nothing before the icon uses COM.
bool ComEntered = false;

void EnterCom() {
    if (!ComEntered) ComEntered = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
}

void LeaveCom() {
    if (ComEntered) CoUninitialize();
    ComEntered = false;
}

// The one list: initialised top to bottom, finalised bottom to top. The main form is destroyed before
// the first finalisation, so its last usage flush finds the adapter list, the database and every
// service alive. Every service with a thread of its own is stopped here, before the database goes:
// none may outlive the list as a function static (a send under way would hold the hidden process
// until its time-outs).
constexpr TModule Modules[] = {
    {"COM", nullptr, &LeaveCom},                   // entered after the tray icon (EnterCom)
    {"network layer", nullptr, &FinalizeNetUtil},  // before COM ends
    {"translations", nullptr, &JoinTranslations},  // the built-in set, English current; parsed after the icon
    {"value formatter", &LoadLocaleFormatSettings, nullptr},
    // operating-system services: made on first use, freed at exit
    {"usage database", nullptr, &FreeUsageDB},
    // After the database in this list, so stopped before it: the last of the services to go, as the
    // scheduled reports and the notifications send through it. Its sends under way are cancelled.
    {"e-mail", [] { EmailSender(); }, &FreeEmailSender},
    // Its watcher stops here, before the database its known networks are stored in goes.
    {"network selection", nullptr, &FreeNetSelection},
    {"quota", nullptr, &FreeQuota},
    // Its e-mail completions find it gone and drop themselves.
    {"notifications", nullptr, &FreeNotifyHandler},
    {"settings", nullptr, &FreeSettings},
    // The per-application collector (filter driver or stand-in) belongs to the applications source's
    // thread and stops with the adapter list below.
    {"installer mutexes", [] { InstallMutex = std::make_unique<TInstallMutex>(); }, [] { InstallMutex.reset(); }},
    // The gateways' polling threads that read its table end with the adapter list, long before this.
    {"UPnP discovery", nullptr, &FreeUPnPDiscovery},
    {"single-active-instance arbiter", nullptr, &FreeMultiSync},  // made by the main form
    // Its worker stops here, before the arbiter and the usage database it reads go.
    {"connectivity monitor", nullptr, &FreeUptime},
    // Its sockets are aborted and its threads joined here, before the arbiter and the usage database go.
    {"LAN usage sharing", nullptr, &FreePeerSync},
    // The taskbar list, made on first use; the taskbar meter and its tracker stop before it goes.
    {"taskbar layout tracking", nullptr, &FreeMultimonTray},
    // The record of opened theme classes; the redirections themselves stay until the process ends.
    {"dark mode", nullptr, [] { TDarkMode::Free(); }},
    {"tray icon", [] { TTrayIcon::TaskbarCreatedMessage(); }, nullptr},
    // The process lookup and the SVG pictures hold no thread, file or handle: made on first use, freed as
    // statics.
    // Its worker stops and its queued calls are dropped here, before the usage database it stores in goes.
    {"scheduled speed test", nullptr, &FreeAutoSpeedTest},
    {"scheduled reports", nullptr, &FreeAutoReports},  // its runs end before the database goes
    {"logon start", nullptr, &FreeAutoStart},
    {"adapter list", nullptr, &FreeAdapterList},
    // The taskbar meter's registered messages; the meter itself is the main form's.
    {"taskbar meter",
     [] {
         SetRebarSizeMessage();
         TaskbarCreatedMessage();
     },
     nullptr},
};

class TModuleScope {
public:
    TModuleScope() {
        try {
            for (const TModule& M : Modules) {
                if (M.Initialize) M.Initialize();
                ++FInitialized;
            }
        } catch (...) {
            FinalizeAll();
            throw;
        }
    }
    ~TModuleScope() { FinalizeAll(); }
    TModuleScope(const TModuleScope&) = delete;
    TModuleScope& operator=(const TModuleScope&) = delete;

private:
    // Only the modules that came up go down, in reverse order.
    void FinalizeAll() {
        for (; FInitialized > 0; --FInitialized)
            if (Modules[FInitialized - 1].Finalize) Modules[FInitialized - 1].Finalize();
    }

    size_t FInitialized = 0;
};

}  // namespace

bool HasSwitch(const std::vector<std::string>& Args, std::string_view Name) {
    return std::any_of(Args.begin(), Args.end(), [Name](const std::string& Arg) {
        return Arg.size() == Name.size() + 1 && (Arg[0] == '-' || Arg[0] == '/') &&
               Arg.compare(1, Name.size(), Name) == 0;
    });
}

TProgramSwitches ParseProgramSwitches(const std::vector<std::string>& Args) {
    TProgramSwitches S;
    S.Install = HasSwitch(Args, "install");
    S.Uninstall = HasSwitch(Args, "uninstall");
    S.Auto = HasSwitch(Args, "auto");
    return S;
}

std::vector<std::string> CommandLineArguments() {
    std::vector<std::string> Args;
    int Count = 0;
    LPWSTR* Argv = CommandLineToArgvW(GetCommandLineW(), &Count);
    if (!Argv) return Args;
    for (int I = 1; I < Count; ++I) Args.push_back(WideToUtf8(Argv[I]));
    LocalFree(Argv);
    return Args;
}

// TNetFilter shows its own boxes and never raises: whatever happened, the program then ends normally.
bool HandleInstallSwitches(const TProgramSwitches& Switches) {
    if (Switches.Install) {
        TNetFilter::Install();
        return true;
    }
    if (Switches.Uninstall) {
        TNetFilter::Uninstall();
        return true;
    }
    return false;
}

int RunProgram(const std::vector<std::string>& Args, TMainViewArgs ViewArgs) {
    // Libraries come from the program's folder and the system's only, never from the current folder or
    // the path: a file dropped there under a name the program loads must not run inside it.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    const TProgramSwitches Switches = ParseProgramSwitches(Args);
    ui::TApplication& App = ui::Application();
    App.Title = ProductCaption;
    try {
        const TModuleScope ModuleScope;
        if (HandleInstallSwitches(Switches)) return 0;

        App.Initialize();
        ViewArgs.AfterIconShown = [Next = std::move(ViewArgs.AfterIconShown)] {
            StartTranslations();
            EnterCom();
            if (Next) Next();
        };
        // Background mode only lowers this thread's disk and processor priority during a busy logon;
        // a system that refuses it starts the program at normal priority.
        const bool Background =
            Switches.Auto && SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN) != FALSE;
        std::unique_ptr<TfmMainView> Form;
        try {
            Form = std::make_unique<TfmMainView>(nullptr, std::move(ViewArgs));
        } catch (...) {
            if (Background) SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_END);
            throw;
        }
        if (Background) SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_END);

        App.MainForm = Form.get();
        App.Run();
        // Destroyed before any module goes down: the last usage flush, then the sources.
        Form.reset();
        MainQueue().Shutdown();
        return 0;
    } catch (...) {
        App.HandleException(std::current_exception());
        return 1;
    }
}

}  // namespace kovalix
