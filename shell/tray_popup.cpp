/*
 * Builds the tray click popup: a TPopupInfo paint box whose lines its owner refills through
 * OnPrepare and OnGetLine and which PaintPopupInfo draws, inside a borderless stay-on-top form
 * that is in the static live list from construction to destruction. Popup refreshes the lines,
 * sizes the form to them and gathers the shell's taskbar, the per-monitor taskbar hook, the
 * pointer and the matching work area into one TPopupPlacement. It then shows the form where
 * PlaceTrayPopup puts it. Tick runs once a second; the eleventh call closes the form, which frees
 * itself.
 */
#include "shell/tray_popup.h"

#include <windows.h>
#include <shellapi.h>

#include <memory>

#include "core/settings.h"
#include "shell/form_prep.h"
#include "ui/application.h"

namespace kovalix {

namespace {

// Any edge value other than the four ABE_ sides gives None, and PlaceTrayPopup then leaves the
// panel at the pointer.
TTaskbarEdge EdgeOfAppBar(UINT Edge) {
    switch (Edge) {
        case ABE_LEFT:
            return TTaskbarEdge::Left;
        case ABE_TOP:
            return TTaskbarEdge::Top;
        case ABE_RIGHT:
            return TTaskbarEdge::Right;
        case ABE_BOTTOM:
            return TTaskbarEdge::Bottom;
        default:
            return TTaskbarEdge::None;
    }
}

// The work area of the monitor that holds Taskbar, or else the pointer.
ui::TRect WorkAreaFor(const ui::TRect& Taskbar, ui::TPoint Pointer) {
    HMONITOR Monitor = nullptr;
    // An empty taskbar rectangle, or one on no monitor (MONITOR_DEFAULTTONULL), falls through to
    // the monitor nearest the pointer.
    if (Taskbar.Width() > 0 && Taskbar.Height() > 0) {
        const RECT R{Taskbar.Left, Taskbar.Top, Taskbar.Right, Taskbar.Bottom};
        Monitor = MonitorFromRect(&R, MONITOR_DEFAULTTONULL);
    }
    if (!Monitor) Monitor = MonitorFromPoint({Pointer.X, Pointer.Y}, MONITOR_DEFAULTTONEAREST);
    MONITORINFO Info{};
    Info.cbSize = sizeof Info;
    // An empty rectangle here makes PlaceTrayPopup skip its clamping to the work area.
    if (!Monitor || !GetMonitorInfoW(Monitor, &Info)) return {};
    return {Info.rcWork.left, Info.rcWork.top, Info.rcWork.right, Info.rcWork.bottom};
}

}  // namespace

TPopupInfo::TPopupInfo(ui::TWindow* Parent) : ui::TPaintBox(Parent) {
    OnPaint = [this](TObject*, ui::TCanvas& Canvas, ui::TSize SizePx) {
        PaintPopupInfo(Canvas, SizePx, Title, Lines, Style);
    };
}

void TPopupInfo::SetLineCount(int Count) {
    // Appends rather than resizes: a second call adds Count more lines to those already there.
    for (int I = 0; I < Count; ++I) Lines.emplace_back();
}

void TPopupInfo::Refresh() {
    if (!OnGetLine) return;
    // The context lives for this refresh only.
    const std::any Context = OnPrepare ? OnPrepare() : std::any();
    for (std::size_t I = 0; I < Lines.size(); ++I) {
        // Each line starts from a default TPopupLine, so a handler that fills nothing leaves that
        // line blank rather than showing the previous refresh.
        Lines[I] = TPopupLine();
        OnGetLine(Context, static_cast<int>(I), Lines[I]);
    }
    Invalidate();
}

ui::TSize TPopupInfo::PreferredSizePx() {
    // Measured on a canvas of its own: the text metrics are those the painting uses.
    ui::TBitmap32 Scratch(1, 1);
    // The 1x1 bitmap only provides a canvas for measuring; nothing is drawn on it.
    const std::unique_ptr<ui::TCanvas> Canvas = ui::CreateCanvas(Scratch);
    return MeasurePopupInfo(*Canvas, Title, static_cast<int>(Lines.size()), Style);
}

TfmTrayClickPopup::TfmTrayClickPopup() : ui::TForm(nullptr) {
    Name = "fmTrayClickPopup";
    SetBorderStyle(ui::TBorderStyle::None);
    SetFormStyle(ui::TFormStyle::StayOnTop);
    SetShowInTaskBar(ui::TShowInTaskBar::Never);
    Info = new TPopupInfo(this);
    Info->Name = "Info";
    Info->SetAlign(ui::TAlign::Client);
    const TSettings& Values = Settings();
    Info->Style.BackColor = ColorToRGB(Values.BackColor);
    Info->Style.TextColor = ColorToRGB(Values.TextColor);
    Info->Style.GradientColor = ColorToRGB(Values.GradientColor);
    Info->Style.EnableGradient = Values.EnableGradient;
    Info->Style.FontName = Values.FontName;
    Info->Style.Dpi = ui::Screen().PixelsPerInch(false);
    // Points to pixels: 9 pt at 96 dpi gives 9 x 96 / 72 = 12 px; a size of zero or less falls
    // back to 12 px.
    Info->Style.FontPx = static_cast<float>(Values.FontSize) * static_cast<float>(Info->Style.Dpi) / 72.0f;
    if (Info->Style.FontPx <= 0) Info->Style.FontPx = 12;
    Info->OnClick = [this](TObject*) { Close(); };
    // Free deletes the form on close, and the destructor then takes it off the live list.
    OnClose = [](TObject*, ui::TCloseAction& Action) { Action = ui::TCloseAction::Free; };
    FLive.push_back(this);
}

TfmTrayClickPopup::~TfmTrayClickPopup() { std::erase(FLive, this); }

void TfmTrayClickPopup::Tick() {
    // Ticks 1 to 10 refresh the lines; tick 11 closes the form.
    ++Refreshes;
    if (Refreshes <= 10)
        Info->Refresh();
    else
        Close();
}

void TfmTrayClickPopup::Popup() {
    Info->Refresh();
    // Sized and prepared now rather than at the first show: the language's widening must come before
    // the placement, or it grows the placed window about its centre, off the screen and over the taskbar.
    const ui::TSize Preferred = Info->PreferredSizePx();
    SetBoundsPx(ui::TRect::FromPointSize(BoundsPx().TopLeft(), Preferred));
    PrepareForm(*this);
    TPopupPlacement Place;
    // Read after PrepareForm so that the placement uses the widened size.
    Place.Window = BoundsPx().Size();
    APPBARDATA Bar{};
    Bar.cbSize = sizeof Bar;
    // Only a successful shell answer fills ShellTaskbar and ShellEdge.
    if (SHAppBarMessage(ABM_GETTASKBARPOS, &Bar)) {
        Place.ShellTaskbar = {Bar.rc.left, Bar.rc.top, Bar.rc.right, Bar.rc.bottom};
        Place.ShellEdge = EdgeOfAppBar(Bar.uEdge);
    }
    if (MonitorTaskbar) MonitorTaskbar(Place.MonitorTaskbar, Place.Monitor);
    if (CursorPos) {
        Place.Pointer = CursorPos();
    } else {
        POINT P{};
        GetCursorPos(&P);
        Place.Pointer = {P.x, P.y};
    }
    // The per-monitor taskbar picks the work area when it is known; otherwise the shell's taskbar
    // does, and failing both, the pointer's monitor.
    const bool OwnTaskbar = Place.MonitorTaskbar.Width() > 0 && Place.MonitorTaskbar.Height() > 0;
    Place.WorkArea = WorkAreaFor(OwnTaskbar ? Place.MonitorTaskbar : Place.ShellTaskbar, Place.Pointer);
    const ui::TPoint At = PlaceTrayPopup(Place);
    SetBoundsPx(ui::TRect::FromPointSize(At, Place.Window));
    Show();
}

}  // namespace kovalix
