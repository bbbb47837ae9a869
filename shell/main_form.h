#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "shell/main_loop.h"
#include "shell/tray_icon_windows.h"
#include "ui/form.h"

namespace kovalix {

namespace ui {
class TAction;
class TPopupMenu;
class TTimer;
}  // namespace ui

class TTrayGraph;

struct TMainViewArgs {
    // The shell's notification-icon call for the tray icon; empty: the shell's own (tests record).
    TShellNotifyIcon ShellNotifyIcon;
    // Hides the legacy version's desk band, True when it was shown; empty: the shell's tray desk band.
    std::function<bool()> HideLegacyDeskBand;
};

// The program's hidden main window: its creation is the start-up sequence (usage database, sources,
// settings, first run, monitoring), its one-second timer drives the tick, its destruction is the
// shut-down sequence (the last usage flush, then the sources). Never shown; UI thread only.
//
// Creation throws only when the arbiter cannot be made; every other start-up step reports its own
// failure through the application's exception handler and start-up goes on, so monitoring always
// starts, the icon always shows and the timer always runs.
class TfmMainView : public ui::TForm, private TMainLoopHost {
public:
    explicit TfmMainView(ui::TComponent* Owner, TMainViewArgs Args = {});
    ~TfmMainView() override;

    // Pushes the saved settings into the running program; the settings dialog calls it after saving.
    void ApplySettings();
    // The timer's event: one tick of the main loop.
    void tmReadTimer(TObject* Sender);

    // State for the program's own checks and tests.
    TTrayIcon& TrayIcon() const { return *FTrayIcon; }
    ui::TTimer& ReadTimer() const { return *FTimer; }
    ui::TPopupMenu& MainMenu() const { return *FMenu; }
    const TMainLoop& Loop() const { return FLoop; }
    bool Started() const { return FStarted; }

private:
    void FormCreate();
    void CheckFirstRun();
    void StartMonitoring();
    void ApplicationException(const std::string& Message);
    void WritePendingNow();
    void Resume();
    // Runs one start-up step; a failure is reported and start-up goes on.
    template <class TStep>
    void Optional(TStep&& Run);
    // Hands an error to the application's handler after the current message (never inside a tick).
    void ReportLater(std::exception_ptr Error);

    // TMainLoopHost
    bool IsActiveInstance() override;
    bool SourceFailed() override;
    void SampleSources() override;
    void FlushUsage() override;
    void ResetActiveSources() override;
    const TRateHistory& TotalDown() override;
    const TRateHistory& TotalUp() override;
    void UpdateTrayIcon() override;
    void UpdateTrayGraph() override;
    void ReportError(std::exception_ptr Error) noexcept override;

    TMainViewArgs FArgs;
    TTrayIcon* FTrayIcon = nullptr;  // owned as a component
    ui::TPopupMenu* FMenu = nullptr;
    ui::TAction* FExit = nullptr;
    ui::TTimer* FTimer = nullptr;
    std::unique_ptr<TTrayGraph> FTrayGraph;
    TMainLoop FLoop;
    bool FStarted = false;
    bool FHandlerInstalled = false;
};

}  // namespace kovalix
