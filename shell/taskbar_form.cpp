#include "shell/taskbar_form.h"

#include <windowsx.h>

#include <cmath>
#include <cstring>

#include "core/formatter.h"
#include "core/os_util.h"
#include "core/settings.h"
#include "shell/adapter_list.h"
#include "shell/histogram_view.h"
#include "ui/application.h"
#include "ui/bitmap_windows.h"
#include "ui/timer.h"

namespace kovalix {

namespace {

// The tick at which a new meter hands its picture over a row short once (see Redraw).
constexpr int SurfaceRenewalTick = 2;

}  // namespace

TfmTaskbar::TfmTaskbar(HWND Taskbar, bool Vertical)
    : ui::TForm(nullptr), FVertical(Vertical), FGraph(std::make_unique<THistogramView>()) {
    Name = "fmTaskbar";
    SetBorderStyle(ui::TBorderStyle::None);
    SetShowInTaskBar(ui::TShowInTaskBar::Never);
    SetForeignParent(Taskbar);
    // Before Windows 10 a layered child cannot exist: the meter paints itself with its background.
    FPerPixel = OSUtilInstance().IsWindows10OrLater();
    SetPerPixelAlpha(FPerPixel);
    FAnchor = Settings().TaskAnchor;
    SetClientSizeDip(212, 44);
    Constraints.MinWidth = 20;
    Constraints.MinHeight = 20;
    FHoverTimer = new ui::TTimer(this);
    FHoverTimer->SetInterval(250);
    FHoverTimer->OnTimer = [this](TObject*) { HoverTick(); };
    OnClick = [this](TObject*) {
        FHover.Clicked = true;
        if (OnTrayClick) OnTrayClick();
    };
    OnContextPopup = [this](TObject*, ui::TPoint ScreenPx, bool& Handled) {
        FHover.Clicked = true;
        Handled = true;
        if (OnMenu) OnMenu(ScreenPx);
    };
    ApplySettings();
}

TfmTaskbar::~TfmTaskbar() = default;

void TfmTaskbar::ApplySettings() {
    FGraph->ApplySettings(Settings());
    FGraph->TickInterval = 0;
    FGraph->ShowGrid = false;
    FGraph->ShowBaseline = false;
    FGraph->ShowLegend = false;
    FGraph->DrawBackground = false;
    Redraw();
}

void TfmTaskbar::Tick() {
    if (FTicks < SurfaceRenewalTick) ++FTicks;
    if (FGraphVisible) {
        TExportedHistory Down, Up;
        AdapterList().TotalDown.Export(Down);
        AdapterList().TotalUp.Export(Up);
        FGraph->SetData(Down, Up);
    }
    if (HandleAllocated()) {
        POINT P{Cursor().X, Cursor().Y};
        ScreenToClient(Handle(), &P);
        const ui::TSize Client = ClientSizePx();
        if (P.x < 0 || P.y < 0 || P.x >= Client.Width || P.y >= Client.Height) FInGrip = false;
    }
    Redraw();
}

ui::TPoint TfmTaskbar::Cursor() const {
    if (CursorPos) return CursorPos();
    POINT P{};
    GetCursorPos(&P);
    return {P.x, P.y};
}

TMeterStyle TfmTaskbar::Style() {
    const TSettings& Values = Settings();
    TMeterStyle S;
    if (!Values.FontName.empty() && Values.FontName != "default") S.FontName = Values.FontName;
    const int Points = Values.FontSize > 0 ? Values.FontSize : 9;
    S.FontPx = std::round(static_cast<float>(Points) * static_cast<float>(Dpi()) / 72.0f);
    S.RecvColor = ColorToRGB(Values.RecvColor);
    S.SendColor = ColorToRGB(Values.SendColor);
    S.BackColor = ColorToRGB(Values.BackColor);
    S.GradientColor = ColorToRGB(Values.GradientColor);
    S.EnableGradient = Values.EnableGradient;
    S.Transparent = Values.Transparent && FPerPixel;
    S.Vertical = FVertical;
    S.TaskAnchor = FAnchor;
    S.DisplayOrder = Values.DisplayOrder;
    S.LineType = Values.LineType;
    S.InGrip = FInGrip;
    return S;
}

void TfmTaskbar::Redraw() {
    if (!HandleAllocated()) return;
    const ui::TSize Client = ClientSizePx();
    if (Client.Width <= 0 || Client.Height <= 0) return;
    const std::string Down = Formatter().FormatSpeed(AdapterList().TotalDown.Average(), "\u25BC");
    const std::string Up = Formatter().FormatSpeed(AdapterList().TotalUp.Average(), "\u25B2");
    const TMeterLayout Layout = ComposeMeter(FPicture, Client, Down, Up, Style(), FGraph.get(), Dpi());
    FGraphVisible = Layout.GraphVisible;
    if (!FPerPixel) {
        Invalidate();
        return;
    }
    FLayered = FPicture;
    PrepareLayeredMeter(FLayered);
    // Wine makes a layered window's X window and its drawing surface in the first UpdateLayeredWindow,
    // on two X connections. A busy X server can take the surface's requests first: that surface then
    // never reaches the screen, and is kept (every later picture lost) until the window changes size.
    // So once the window has stood a tick, the picture goes over a row short, then whole: a new surface.
    if (!FSurfaceRenewed && FTicks >= SurfaceRenewalTick && FLayered.Height() > 1) {
        FSurfaceRenewed = true;
        ui::TBitmap32 Short(FLayered.Width(), FLayered.Height() - 1);
        std::memcpy(Short.Bits(), FLayered.Bits(), sizeof(uint32_t) * Short.Width() * Short.Height());
        FRenewing = true;
        UpdateLayered(Short);  // a failure shows in the whole picture's hand-over below
    }
    const bool Updated = UpdateLayered(FLayered);
    FRenewing = false;
    if (!Updated) {
        const DWORD Error = GetLastError();
        throw EOSError("Updating the taskbar meter failed (" + std::to_string(Error) + ")", Error);
    }
}

void TfmTaskbar::Paint(HDC Dc, const RECT&) {
    if (!FPerPixel && !FPicture.IsEmpty()) ui::PaintBitmapBlended(Dc, FPicture, {0, 0});
}

void TfmTaskbar::Resized() {
    ui::TForm::Resized();
    // The renewal's size bounce is no change of the meter's size: the element must not follow it.
    if (FRenewing) return;
    if (OnResized) OnResized(this);
    Redraw();
}

void TfmTaskbar::HoverTick() {
    if (!HandleAllocated()) return;
    const ui::TPoint At = Cursor();
    POINT P{At.X, At.Y};
    ScreenToClient(Handle(), &P);
    const ui::TSize Client = ClientSizePx();
    const bool Inside = P.x >= 0 && P.y >= 0 && P.x < Client.Width && P.y < Client.Height;
    switch (FHover.Tick(Inside, At, FInGrip, Settings().TrayHover)) {
        case TMeterHover::TAction::Open:
            if (OnPopupOpen) OnPopupOpen();
            break;
        case TMeterHover::TAction::Close:
            if (OnPopupClose) OnPopupClose();
            break;
        case TMeterHover::TAction::None:
            break;
    }
}

LRESULT TfmTaskbar::WndProc(UINT Msg, WPARAM W, LPARAM L) {
    switch (Msg) {
        case WM_NCHITTEST: {
            LRESULT Hit = ui::TForm::WndProc(Msg, W, L);
            if (Hit == HTCLIENT) {
                POINT P{GET_X_LPARAM(L), GET_Y_LPARAM(L)};
                ScreenToClient(Handle(), &P);
                const int Edge = MeterHitTest({P.x, P.y}, ClientSizePx(), FVertical, FAnchor);
                if (Edge != mhClient) Hit = Edge;
            }
            const bool Grip = Hit == HTLEFT || Hit == HTRIGHT || Hit == HTTOP;
            if (Grip != FInGrip) {
                FInGrip = Grip;
                Redraw();
            }
            return Hit;
        }
        case WM_EXITSIZEMOVE:
            // The drag is over: the element stores the size.
            if (OnResized) OnResized(nullptr);
            break;
        default:
            break;
    }
    return ui::TForm::WndProc(Msg, W, L);
}

}  // namespace kovalix
