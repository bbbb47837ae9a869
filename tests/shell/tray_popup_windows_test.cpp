// The tray click popup as it shows in a language that widens its windows: placed beside a taskbar at
// each edge of the screen, with the pointer at either end of the taskbar.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "core/lang.h"
#include "shell/form_prep.h"
#include "shell/tray_popup.h"
#include "test_util.h"
#include "tests/shell/program_globals.h"
#include "ui/application.h"
#include "ui_win/ui_test_util.h"

namespace kovalix {
namespace {

class TrayPopupWindowTest : public testing::Test {
protected:
    void SetUp() override {
        ui::Application().Initialize();
        test::BeginProgramGlobals(Dir.Path("Kovalix.db3"), [](const ui::TMessageDlgArgs&) { return ui::mrOk; });
        Language().LoadBuiltIn();
        InstallFormPreparation();
    }
    void TearDown() override {
        TfmTrayClickPopup::MonitorTaskbar = nullptr;
        TfmTrayClickPopup::CursorPos = nullptr;
        test::EndProgramGlobals();
    }

    test::TTempDir Dir;
};

ui::TRect ToRect(const RECT& R) { return {R.left, R.top, R.right, R.bottom}; }

// Pixels between the window and the inner edge of a taskbar along Edge (negative: over it).
int GapToTaskbar(const std::string& Edge, const ui::TRect& Window, const ui::TRect& Bar) {
    if (Edge == "top") return Window.Top - Bar.Bottom;
    if (Edge == "bottom") return Bar.Top - Window.Bottom;
    if (Edge == "left") return Window.Left - Bar.Right;
    return Bar.Left - Window.Right;
}

// The panel lies inside the work area and against the taskbar's inner edge, whichever end of the
// taskbar the pointer is at. Widened by the language after it was placed, it would stick out past the
// screen's edge at one end and over the taskbar at the other.
TEST_F(TrayPopupWindowTest, AWidenedPopupStaysInsideTheWorkAreaAgainstTheTaskbarOnEveryEdge) {
    MONITORINFO Info{};
    Info.cbSize = sizeof Info;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), &Info));
    const ui::TRect Work = ToRect(Info.rcWork), Screen = ToRect(Info.rcMonitor);
    struct TEdge {
        const char* Name;
        ui::TRect Bar;
    };
    const TEdge Edges[] = {
        {"top", {Work.Left, Work.Top, Work.Right, Work.Top + 40}},
        {"bottom", {Work.Left, Work.Bottom - 40, Work.Right, Work.Bottom}},
        {"left", {Work.Left, Work.Top, Work.Left + 60, Work.Bottom}},
        {"right", {Work.Right - 60, Work.Top, Work.Right, Work.Bottom}},
    };
    static ui::TRect Bar, Monitor;
    static ui::TPoint Pointer;
    TfmTrayClickPopup::MonitorTaskbar = [](ui::TRect& Taskbar, ui::TRect& On) {
        Taskbar = Bar;
        On = Monitor;
    };
    TfmTrayClickPopup::CursorPos = [] { return Pointer; };
    Monitor = Screen;
    for (const char* LanguageName : {"German", "Russian"}) {
        Language().SetLanguage(LanguageName);
        ASSERT_GT(Language().WindowScale(), 1.0) << LanguageName;
        for (const TEdge& E : Edges) {
            Bar = E.Bar;
            const ui::TPoint Corners[] = {{Bar.Left + 2, Bar.Top + 2}, {Bar.Right - 2, Bar.Bottom - 2}};
            for (const ui::TPoint& At : Corners) {
                Pointer = At;
                auto* Popup = new TfmTrayClickPopup();
                Popup->Info->Title = Translate("Current transfer rate");
                Popup->Info->SetLineCount(2);
                Popup->Popup();
                const ui::TRect R = Popup->BoundsPx();
                const std::string Where = std::string(LanguageName) + ", " + E.Name + " taskbar, pointer at " +
                                          std::to_string(At.X) + "," + std::to_string(At.Y);
                EXPECT_GT(R.Width(), Popup->Info->PreferredSizePx().Width) << Where << ": widened";
                EXPECT_GE(R.Left, Work.Left) << Where;
                EXPECT_GE(R.Top, Work.Top) << Where;
                EXPECT_LE(R.Right, Work.Right) << Where;
                EXPECT_LE(R.Bottom, Work.Bottom) << Where;
                EXPECT_EQ(GapToTaskbar(E.Name, R, Bar), 0) << Where;
                ui::TWeakRef<ui::TForm> Gone(Popup);
                Popup->Close();
                ASSERT_TRUE(ui::PumpUntil([&] { return !Gone; }));
            }
        }
    }
}

}  // namespace
}  // namespace kovalix
