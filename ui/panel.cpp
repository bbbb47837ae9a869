/*
 * Supplies the shared painting helpers and the containers and painted controls built on them.
 * TBufferedDc gathers a control's drawing in a memory bitmap and copies it out in one blit when it
 * is destroyed. PaintParentBackground fills a control with its parent's colour and then asks the
 * parent to paint itself there through WM_PRINTCLIENT; TPanel and TGroupBox answer that message,
 * so they show through the controls placed on them. Each control paints its whole client area on
 * every WM_PAINT, whatever the update rectangle. Setters that change the frame or the layout
 * options invalidate, realign and re-run AutoSize, because ChildAreaPx and PreferredSizeDip both
 * depend on those values.
 */
#include "ui/panel.h"

#include <uxtheme.h>
#include <vssym32.h>
#include <windowsx.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "base/utf.h"
#include "ui/bitmap_windows.h"

namespace kovalix::ui {

namespace {

// Two-colour 3D frame of Width pixels, shrinking R by it.
void Frame3D(HDC Dc, TRect& R, COLORREF TopLeft, COLORREF BottomRight, int Width) {
    // Each pass draws a one-pixel ring and steps inward. Top and Left stop one pixel short, so the
    // bottom-right colour owns the two far corners. With Width 2, a 10x10 rectangle leaves R at
    // 6x6; the loop stops early once R is empty.
    for (int I = 0; I < Width && !R.IsEmpty(); ++I) {
        const RECT Top{R.Left, R.Top, R.Right - 1, R.Top + 1};
        const RECT Left{R.Left, R.Top, R.Left + 1, R.Bottom - 1};
        const RECT Bottom{R.Left, R.Bottom - 1, R.Right, R.Bottom};
        const RECT Right{R.Right - 1, R.Top, R.Right, R.Bottom};
        FillRect(Dc, &Top, SolidBrush(TopLeft));
        FillRect(Dc, &Left, SolidBrush(TopLeft));
        FillRect(Dc, &Bottom, SolidBrush(BottomRight));
        FillRect(Dc, &Right, SolidBrush(BottomRight));
        R = R.Inflate(-1, -1);
    }
}

// Raised puts the highlight on top and left with the shadow on bottom and right; Lowered swaps the
// two colours. None draws nothing and leaves R as it is.
void Bevel(HDC Dc, TRect& R, TBevelCut Cut, int Width) {
    if (Cut == TBevelCut::None) return;
    const COLORREF Light = SystemColor(COLOR_BTNHIGHLIGHT);
    const COLORREF Shadow = SystemColor(COLOR_BTNSHADOW);
    if (Cut == TBevelCut::Raised)
        Frame3D(Dc, R, Light, Shadow, Width);
    else
        Frame3D(Dc, R, Shadow, Light, Width);
}

}  // namespace

// ---- painting helpers ---------------------------------------------------------------------------

TBufferedDc::TBufferedDc(HDC Target, const TRect& RectPx) : FTarget(Target), FRect(RectPx) {
    // With an empty rectangle FDc stays null, so Dc() hands back the target and the destructor
    // does nothing.
    if (RectPx.IsEmpty()) return;
    FDc = CreateCompatibleDC(Target);
    FBitmap = FDc ? CreateCompatibleBitmap(Target, RectPx.Width(), RectPx.Height()) : nullptr;
    if (!FBitmap) {  // out of GDI resources: draw straight onto the target
        if (FDc) DeleteDC(FDc);
        FDc = nullptr;
        return;
    }
    FOld = SelectObject(FDc, FBitmap);
    // The negative origin lets callers keep using target coordinates: a point at RectPx.Left lands
    // on bitmap column 0.
    SetViewportOrgEx(FDc, -RectPx.Left, -RectPx.Top, nullptr);
}

TBufferedDc::~TBufferedDc() {
    if (!FDc) return;
    // The origin is reset so that the source rectangle at 0,0 means the bitmap's own first pixel.
    // The old bitmap is selected back in before it is deleted.
    SetViewportOrgEx(FDc, 0, 0, nullptr);
    BitBlt(FTarget, FRect.Left, FRect.Top, FRect.Width(), FRect.Height(), FDc, 0, 0, SRCCOPY);
    SelectObject(FDc, FOld);
    DeleteObject(FBitmap);
    DeleteDC(FDc);
}

COLORREF EffectiveBackColor(TWindow& Control) {
    // The walk starts at the control itself. Both clDefault and clNone count as unset and pass the
    // question on to the parent.
    for (TWindow* W = &Control; W; W = W->Parent())
        if (W->Color() != clDefault && W->Color() != clNone)
            return ResolveColor(W->Color(), SystemColor(COLOR_BTNFACE));
    return SystemColor(COLOR_BTNFACE);
}

void PaintParentBackground(TWindow& Control, HDC Dc, const TRect& R) {
    const RECT Area{R.Left, R.Top, R.Right, R.Bottom};
    TWindow* Parent = Control.Parent();
    FillRect(Dc, &Area, SolidBrush(Parent ? EffectiveBackColor(*Parent) : SystemColor(COLOR_BTNFACE)));
    // The flat fill stays as the result when there is no parent, or when either window has no
    // handle to map coordinates with.
    if (!Parent || !Parent->HandleAllocated() || !Control.HandleAllocated()) return;
    // The parent paints in its own client coordinates: shift the origin to where this control sits.
    POINT Origin{0, 0};
    MapWindowPoints(Control.Handle(), Parent->Handle(), &Origin, 1);
    const int Saved = SaveDC(Dc);
    // The clip keeps the parent's painting inside R. RestoreDC afterwards undoes both the clip and
    // the origin shift.
    IntersectClipRect(Dc, Area.left, Area.top, Area.right, Area.bottom);
    POINT Old;
    OffsetViewportOrgEx(Dc, -Origin.x, -Origin.y, &Old);
    SendMessageW(Parent->Handle(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(Dc), PRF_CLIENT);
    RestoreDC(Dc, Saved);
}

// ---- TPanel -------------------------------------------------------------------------------------

TPanel::TPanel(TWindow* Parent) : TControl(Parent) { SetBoundsDip(0, 0, 185, 41); }

TCreateArgs TPanel::CreateArgs() {
    TCreateArgs Args;
    Args.Style |= WS_CLIPCHILDREN;
    // Without WS_CLIPCHILDREN, painting the panel's face would paint over its children.
    Args.ExStyle |= WS_EX_CONTROLPARENT;  // Tab and the arrow keys walk into the children
    return Args;
}

// Example: Raised outer, Lowered inner, BevelWidth 2 and BorderWidth 3 give 2+3+2 = 7 on each
// side.
int TPanel::FrameDip() const {
    return (FBevelOuter != TBevelCut::None ? FBevelWidth : 0) + FBorderWidth +
           (FBevelInner != TBevelCut::None ? FBevelWidth : 0);
}

// Realign is needed because ChildAreaPx shrinks by the frame, and AdjustSize because
// PreferredSizeDip adds it.
void TPanel::FrameChanged() {
    Invalidate();
    Realign();
    AdjustSize();
}

void TPanel::SetBevelOuter(TBevelCut Value) {
    if (FBevelOuter == Value) return;
    FBevelOuter = Value;
    FrameChanged();
}

void TPanel::SetBevelInner(TBevelCut Value) {
    if (FBevelInner == Value) return;
    FBevelInner = Value;
    FrameChanged();
}

void TPanel::SetBevelWidth(int Dip) {
    // A width below 1 is raised to 1; whether any bevel shows is decided by the cut alone.
    Dip = std::max(1, Dip);
    if (FBevelWidth == Dip) return;
    FBevelWidth = Dip;
    FrameChanged();
}

void TPanel::SetBorderWidth(int Dip) {
    Dip = std::max(0, Dip);
    if (FBorderWidth == Dip) return;
    FBorderWidth = Dip;
    FrameChanged();
}

void TPanel::SetAlignment(TAlignment Value) {
    FAlignment = Value;
    Invalidate();
}

void TPanel::CaptionChanged() {
    TControl::CaptionChanged();
    Invalidate();
}

TRect TPanel::ChildAreaPx() {
    // The max calls keep the rectangle from inverting. On a client 10 pixels wide with an inset of
    // 7, Right would be 3, so it becomes 7 and the width is 0.
    const int Inset = Scale(FrameDip());
    const TRect R = ClientRectPx().Inflate(-Inset, -Inset);
    return {R.Left, R.Top, std::max(R.Left, R.Right), std::max(R.Top, R.Bottom)};
}

TSize TPanel::PreferredSizeDip() {
    if (Controls().empty()) {
        // With no children and no caption there is nothing to measure, so the current size is
        // kept.
        if (Caption().empty()) return BoundsDip().Size();
        const TSize Text = TextExtentDip(Caption());
        // Example: a caption measuring 40x15 with a frame of 1 gives 40+2+8 = 50 by 15+2+8 = 25.
        return {Text.Width + 2 * FrameDip() + 8, Text.Height + 2 * FrameDip() + 8};
    }
    const TSize Inner = TControl::PreferredSizeDip();
    return {Inner.Width + 2 * FrameDip(), Inner.Height + 2 * FrameDip()};
}

LRESULT TPanel::WndProc(UINT Msg, WPARAM W, LPARAM L) {
    if (Msg == WM_PRINTCLIENT) {
        // This draws straight onto the caller's DC without a buffer, so children using
        // PaintParentBackground receive the panel's real face.
        PaintContent(reinterpret_cast<HDC>(W), ClientRectPx());
        return 0;
    }
    return TControl::WndProc(Msg, W, L);
}

// The update rectangle is ignored; the whole client area is buffered and repainted every time.
void TPanel::Paint(HDC Dc, const RECT&) {
    const TRect Client = ClientRectPx();
    TBufferedDc Buffer(Dc, Client);
    PaintContent(Buffer.Dc(), Client);
}

void TPanel::PaintContent(HDC Dc, const TRect& ClientPx) {
    const RECT All{ClientPx.Left, ClientPx.Top, ClientPx.Right, ClientPx.Bottom};
    FillRect(Dc, &All, SolidBrush(EffectiveBackColor(*this)));
    TRect R = ClientPx;
    const int Bw = Scale(FBevelWidth);
    // Each bevel shrinks R, and the border lies between the two bevels, so the caption only gets
    // what is left inside all three.
    Bevel(Dc, R, FBevelOuter, Bw);
    R = R.Inflate(-Scale(FBorderWidth), -Scale(FBorderWidth));
    Bevel(Dc, R, FBevelInner, Bw);
    if (Caption().empty() || R.IsEmpty()) return;
    const TControlFont Font = EffectiveFont();
    HGDIOBJ Old = SelectObject(Dc, FontHandle(Font, Dpi()));
    SetBkMode(Dc, TRANSPARENT);
    // When the control is disabled, the font colour is replaced by the system grey text colour.
    SetTextColor(Dc, Enabled() ? ResolveColor(Font.Color, SystemColor(COLOR_BTNTEXT)) : SystemColor(COLOR_GRAYTEXT));
    RECT Text{R.Left, R.Top, R.Right, R.Bottom};
    const UINT Align = FAlignment == TAlignment::Center         ? DT_CENTER
                       : FAlignment == TAlignment::RightJustify ? DT_RIGHT
                                                                : DT_LEFT;
    const std::wstring W = Utf8ToWide(Caption());
    // With DT_NOPREFIX an ampersand shows as itself. A caption too wide for R ends in an ellipsis.
    DrawTextW(Dc, W.c_str(), static_cast<int>(W.size()), &Text,
              Align | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    SelectObject(Dc, Old);
}

// ---- TGroupBox ----------------------------------------------------------------------------------

TGroupBox::TGroupBox(TWindow* Parent) : TControl(Parent) { SetBoundsDip(0, 0, 185, 105); }

TCreateArgs TGroupBox::CreateArgs() {
    TCreateArgs Args;
    // The window is the system button class in group-box style, but its drawing is replaced by the
    // messages handled below.
    Args.ClassName = WC_BUTTONW;
    Args.Style |= BS_GROUPBOX | WS_CLIPCHILDREN;
    Args.ExStyle |= WS_EX_CONTROLPARENT;
    return Args;
}

LRESULT TGroupBox::WndProc(UINT Msg, WPARAM W, LPARAM L) {
    switch (Msg) {
        case WM_ERASEBKGND: {
            // Only frame and caption are painted; with the parent clipping its children nothing else
            // would paint the inside.
            const RECT R{0, 0, ClientSizePx().Width, ClientSizePx().Height};
            // Returning 1 tells Windows that the background has been erased.
            FillRect(reinterpret_cast<HDC>(W), &R, BackgroundBrush());
            return 1;
        }
        case WM_PAINT: {
            PAINTSTRUCT Ps;
            // Only the frame and the caption are drawn here, on top of what WM_ERASEBKGND has
            // already filled.
            const HDC Dc = BeginPaint(FHandle, &Ps);
            PaintFrame(Dc);
            EndPaint(FHandle, &Ps);
            return 0;
        }
        case WM_PRINTCLIENT: {
            const RECT R{0, 0, ClientSizePx().Width, ClientSizePx().Height};
            // WM_PRINTCLIENT has no erase step of its own, so the fill is done here before the
            // frame.
            FillRect(reinterpret_cast<HDC>(W), &R, BackgroundBrush());
            PaintFrame(reinterpret_cast<HDC>(W));
            return 0;
        }
        case WM_SETTEXT:
        case WM_ENABLE:
        case WM_SETFONT:
        case WM_UPDATEUISTATE: {
            // The class may paint these changes at once, its own way: paint ours over it.
            const LRESULT Result = TControl::WndProc(Msg, W, L);
            // The full invalidate with erase brings the control back to this class's own drawing.
            InvalidateRect(FHandle, nullptr, TRUE);
            return Result;
        }
        default:
            return TControl::WndProc(Msg, W, L);
    }
}

// The frame and caption as the class draws them (the theme's frame, the parent's colours for the
// text), except for the gap in the frame line: the class leaves the caption the width GDI measures,
// and where text paints wider than that (Cyrillic under wine) the line ran into its last letters.
void TGroupBox::PaintFrame(HDC Dc) {
    const TSize Client = ClientSizePx();
    const HFONT Font = FontHandle(EffectiveFont(), Dpi());
    const HGDIOBJ OldFont = SelectObject(Dc, Font);
    TEXTMETRICW Tm{};
    GetTextMetricsW(Dc, &Tm);
    const std::wstring Text = Utf8ToWide(Caption());
    // The frame's top edge sits at half the text height less one, so the line passes through the
    // caption's middle. Without a caption it starts at 0.
    RECT Frame{0, Text.empty() ? 0 : std::max(0, static_cast<int>(Tm.tmHeight) / 2 - 1), Client.Width, Client.Height};
    const int TextLeft = Scale(8);
    const TSize Extent = Text.empty() ? TSize{} : DrawnTextExtentPx(Font, Text, DT_SINGLELINE);
    const int Saved = SaveDC(Dc);
    // The excluded band reaches two scaled pixels past each side of the drawn text, so neither the
    // themed frame nor the etched edge crosses the caption.
    if (!Text.empty()) ExcludeClipRect(Dc, TextLeft - Scale(2), 0, TextLeft + Extent.Width + Scale(2), Extent.Height);
    const bool Enabled = IsWindowEnabled(FHandle);
    const HTHEME Theme = OpenThemeData(FHandle, L"BUTTON");
    if (!Theme ||
        FAILED(DrawThemeBackground(Theme, Dc, BP_GROUPBOX, Enabled ? GBS_NORMAL : GBS_DISABLED, &Frame, nullptr)))
        DrawEdge(Dc, &Frame, EDGE_ETCHED, BF_RECT);
    if (Theme) CloseThemeData(Theme);
    // The exclusion is undone here, before the caption is drawn into the gap it left.
    RestoreDC(Dc, Saved);
    if (!Text.empty()) {
        SetTextColor(Dc, SystemColor(Enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
        // The parent's colour handler may change the text colour and other DC settings. The mode
        // is set to transparent after it, so the caption never paints a box behind its letters.
        SendMessageW(GetParent(FHandle), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(Dc),
                     reinterpret_cast<LPARAM>(FHandle));
        SetBkMode(Dc, TRANSPARENT);
        // Access-key underlines are hidden whenever the window's UI state says so. Without
        // DT_NOPREFIX the ampersand is still read as a prefix.
        const bool HideAccel = (SendMessageW(FHandle, WM_QUERYUISTATE, 0, 0) & UISF_HIDEACCEL) != 0;
        RECT R{TextLeft, 0, TextLeft + Extent.Width, Extent.Height};
        DrawTextW(Dc, Text.c_str(), static_cast<int>(Text.size()), &R,
                  DT_SINGLELINE | DT_NOCLIP | (HideAccel ? DT_HIDEPREFIX : 0));
    }
    SelectObject(Dc, OldFont);
}

TPadding TGroupBox::FrameDip() {
    // The height is measured from "0", not from the caption, so the top inset is the same with or
    // without a caption. The cached value is used until FontChanged clears it.
    if (FCaptionHeightDip == 0) FCaptionHeightDip = TextExtentDip("0").Height;
    // The frame line runs through the middle of the caption; keep children below the caption.
    return {6, FCaptionHeightDip + 4, 6, 6};
}

TRect TGroupBox::ChildAreaPx() {
    const TPadding F = FrameDip();
    const TRect C = ClientRectPx();
    // The far edges are clamped just as in TPanel::ChildAreaPx, so the child area never inverts on
    // a small box.
    return {C.Left + Scale(F.Left), C.Top + Scale(F.Top), std::max(C.Left + Scale(F.Left), C.Right - Scale(F.Right)),
            std::max(C.Top + Scale(F.Top), C.Bottom - Scale(F.Bottom))};
}

void TGroupBox::CaptionChanged() {
    TControl::CaptionChanged();
    Invalidate();
}

void TGroupBox::FontChanged() {
    // The cache is cleared first so that the next FrameDip measures the new font. Realign then
    // moves the children to the new top inset.
    FCaptionHeightDip = 0;
    TControl::FontChanged();
    Realign();
}

// The 16 matches the 8-unit caption offset used in PaintFrame, taken once on each side.
int TGroupBox::CaptionWidthDip() { return Caption().empty() ? 0 : TextExtentDip(Caption()).Width + 16; }

TSize TGroupBox::PreferredSizeDip() {
    const TPadding F = FrameDip();
    const TSize Inner = Controls().empty() ? TSize{} : TControl::PreferredSizeDip();
    // Example: with no children and a caption height of 15, the result is max(12, caption width)
    // by 0+19+6 = 25.
    return {std::max(Inner.Width + F.Left + F.Right, CaptionWidthDip()), Inner.Height + F.Top + F.Bottom};
}

// ---- TFlowPanel ---------------------------------------------------------------------------------

TFlowPanel::TFlowPanel(TWindow* Parent) : TPanel(Parent) {}

void TFlowPanel::SetFlowStyle(TFlowStyle Value) {
    if (FOptions.Style == Value) return;
    FOptions.Style = Value;
    // Both the layout and the preferred size depend on FOptions, so both are run again.
    Realign();
    AdjustSize();
}

void TFlowPanel::SetAutoWrap(bool Value) {
    if (FOptions.AutoWrap == Value) return;
    FOptions.AutoWrap = Value;
    Realign();
    AdjustSize();
}

void TFlowPanel::LayoutChildren(TSize AreaPx, const TPadding& PaddingPx, std::span<TLayoutItem> Items) {
    FlowLayout(AreaPx, PaddingPx, FOptions, Items);
}

TSize TFlowPanel::PreferredSizeDip() {
    // The items are built the same way the layout builds them, with auto-size children measured at
    // their preferred size.
    std::vector<TLayoutItem> Items;
    for (TControl* Child : Controls()) {
        TLayoutItem Item = Child->LayoutItem();
        if (Item.AutoSize) Item.PreferredSize = Child->PreferredSizeDip();
        Item.Visible = Child->Visible();
        Items.push_back(Item);
    }
    // Rows wrap at the width the parent gives; a panel nothing stretches keeps its items on one row.
    const bool Rows = FOptions.Style <= TFlowStyle::RightLeftBottomTop;
    const bool Fixed = Rows ? (Align() == TAlign::Top || Align() == TAlign::Bottom || Align() == TAlign::Client ||
                               (Anchors().Has(TAnchor::Left) && Anchors().Has(TAnchor::Right)))
                            : (Align() == TAlign::Left || Align() == TAlign::Right || Align() == TAlign::Client ||
                               (Anchors().Has(TAnchor::Top) && Anchors().Has(TAnchor::Bottom)));
    const int Frame = 2 * FrameDip();
    // A quarter of INT_MAX counts as unbounded while still leaving room for the flow code to add
    // sizes without overflow.
    TSize Room{INT_MAX / 4, INT_MAX / 4};
    // Only the axis the parent stretches is bounded, less the frame on both sides. Example: a
    // width of 200 with a frame of 1 gives 198 units of room.
    if (Fixed && Rows) Room.Width = std::max(0, Width() - Frame);
    if (Fixed && !Rows) Room.Height = std::max(0, Height() - Frame);
    const TSize Inner = FlowPreferredClientSize(Room, Padding, FOptions, Items);
    return {Inner.Width + Frame, Inner.Height + Frame};
}

// ---- TSplitter ----------------------------------------------------------------------------------

TSplitter::TSplitter(TWindow* Parent) : TControl(Parent) {
    SetBoundsDip(0, 0, 5, 100);
    // The default bar is 5x100 and left-aligned, which makes the splitter resize the left-aligned
    // neighbour touching its left side.
    SetAlign(TAlign::Left);
}

TCreateArgs TSplitter::CreateArgs() { return {}; }

TControl* TSplitter::FindTarget() {
    // The aligned sibling on the near side whose edge touches (or comes closest to) this one.
    TControl* Best = nullptr;
    int BestGap = INT_MAX;
    const TRect Me = BoundsPx();
    for (TControl* C : Parent()->Controls()) {
        // Only visible siblings with the same Align are considered. For Client or None no gap is
        // ever computed, so no target is found and the drag does nothing.
        if (C == this || !C->Visible() || C->Align() != Align()) continue;
        const TRect R = C->BoundsPx();
        int Gap = INT_MAX;
        switch (Align()) {
            case TAlign::Left:
                Gap = Me.Left - R.Right;
                break;
            case TAlign::Right:
                Gap = R.Left - Me.Right;
                break;
            case TAlign::Top:
                Gap = Me.Top - R.Bottom;
                break;
            case TAlign::Bottom:
                Gap = R.Top - Me.Bottom;
                break;
            default:
                break;
        }
        // A negative gap means the sibling lies on the far side and is skipped. When two gaps are
        // equal, the sibling met first in Controls() wins.
        if (Gap >= 0 && Gap < BestGap) {
            BestGap = Gap;
            Best = C;
        }
    }
    return Best;
}

void TSplitter::DragTo(int ScreenPos) {
    if (!FTarget) return;
    int Delta = ScreenPos - FStartPos;
    // For a right- or bottom-aligned splitter the target lies beyond it, so moving toward smaller
    // coordinates grows the target. Dragging 20 pixels left widens a right-aligned target by 20.
    if (Align() == TAlign::Right || Align() == TAlign::Bottom) Delta = -Delta;
    const int MinPx = Scale(MinSize);
    // Example: a start size of 100, a drag of +50 and a maximum of 120 give 120. A drag of -90
    // with a minimum of 30 gives 30.
    const int NewPx = std::max(MinPx, std::min(FStartSizePx + Delta, FMaxSizePx));
    const int Current = Horizontal() ? FTarget->BoundsPx().Width() : FTarget->BoundsPx().Height();
    if (NewPx == Current) return;
    FMoved = true;
    if (Horizontal())
        FTarget->SetWidth(Unscale(NewPx));
    else
        FTarget->SetHeight(Unscale(NewPx));
    // Update makes the parent repaint during the drag, without waiting for the next idle paint.
    Parent()->Update();
}

LRESULT TSplitter::WndProc(UINT Msg, WPARAM W, LPARAM L) {
    switch (Msg) {
        case WM_SETCURSOR:
            if (LOWORD(L) == HTCLIENT) {
                ::SetCursor(CursorHandle(Horizontal() ? TCursor::SizeWE : TCursor::SizeNS));
                return TRUE;
            }
            break;
        case WM_LBUTTONDOWN: {
            // The target and the drag limits are fixed at press time and reused for every later
            // mouse move.
            FTarget = FindTarget();
            FMoved = false;
            if (FTarget) {
                POINT P{GET_X_LPARAM(L), GET_Y_LPARAM(L)};
                ClientToScreen(FHandle, &P);
                FStartPos = Horizontal() ? P.x : P.y;
                const TRect Target = FTarget->BoundsPx();
                FStartSizePx = Horizontal() ? Target.Width() : Target.Height();
                // Room to grow: what the other aligned controls leave free, keeping MinSize of it.
                const TRect Area = Parent()->ChildAreaPx();
                int Taken = 0;
                for (TControl* C : Parent()->Controls()) {
                    if (!C->Visible()) continue;
                    // Taken also counts the target and the splitter itself, so Free is the space
                    // no aligned control holds.
                    if (Horizontal() && (C->Align() == TAlign::Left || C->Align() == TAlign::Right))
                        Taken += C->BoundsPx().Width();
                    if (!Horizontal() && (C->Align() == TAlign::Top || C->Align() == TAlign::Bottom))
                        Taken += C->BoundsPx().Height();
                }
                const int Free = (Horizontal() ? Area.Width() : Area.Height()) - Taken;
                // Example: area 600, taken 300 (target 200, splitter 5, others 95) and MinSize 30
                // pixels give a maximum of 200+300-30 = 470. The maximum never drops below the
                // start size.
                FMaxSizePx = std::max(FStartSizePx, FStartSizePx + Free - Scale(MinSize));
            }
            break;
        }
        case WM_MOUSEMOVE:
            // Moves are followed only while the left button is down and this window holds the
            // capture.
            if ((W & MK_LBUTTON) && GetCapture() == FHandle && FTarget) {
                POINT P{GET_X_LPARAM(L), GET_Y_LPARAM(L)};
                ClientToScreen(FHandle, &P);
                DragTo(Horizontal() ? P.x : P.y);
            }
            break;
        case WM_LBUTTONUP:
        case WM_CAPTURECHANGED:
            if (FTarget && FMoved) {
                // The target is cleared before OnMoved runs, so a capture change caused inside the
                // handler cannot fire OnMoved again.
                FTarget = nullptr;
                FMoved = false;
                if (OnMoved) OnMoved(this);
            }
            FTarget = nullptr;
            break;
        default:
            break;
    }
    // Every message still reaches TControl, including the ones handled above that only break.
    return TControl::WndProc(Msg, W, L);
}

// ---- TPaintBox ----------------------------------------------------------------------------------

TPaintBox::TPaintBox(TWindow* Parent) : TControl(Parent) { SetBoundsDip(0, 0, 105, 105); }

TCreateArgs TPaintBox::CreateArgs() { return {}; }

void TPaintBox::Paint(HDC Dc, const RECT&) {
    const TSize Size = ClientSizePx();
    // A zero-sized box paints nothing; the buffer's size and contents are left as they were.
    if (Size.Width <= 0 || Size.Height <= 0) return;
    // The parent's background goes through a DIB section so that GDI can paint it; the canvas then
    // draws over those pixels, made opaque.
    std::uint32_t* Bits = nullptr;
    HDC Mem = CreateCompatibleDC(Dc);
    // The top-down DIB lays its rows out in the same order as FBuffer, so the copy below can be
    // flat.
    HBITMAP Dib = Mem ? CreateTopDownDib(Size, Bits) : nullptr;
    if (FBuffer.Size() != Size) FBuffer.SetSize(Size.Width, Size.Height);
    if (Dib) {
        HGDIOBJ Old = SelectObject(Mem, Dib);
        PaintParentBackground(*this, Mem, TRect::FromSize(Size));
        // GdiFlush makes sure the batched GDI drawing has reached the DIB bits before they are
        // read.
        GdiFlush();
        const std::uint32_t* Src = Bits;
        std::uint32_t* Dst = FBuffer.Bits();
        const size_t Count = static_cast<size_t>(Size.Width) * Size.Height;
        // The alpha byte is forced to opaque because GDI output does not fill it.
        for (size_t I = 0; I < Count; ++I) Dst[I] = Src[I] | 0xFF000000u;
        SelectObject(Mem, Old);
    } else {
        // When the DIB cannot be made, the buffer gets a flat fill of the background colour
        // instead of the parent's painting.
        FBuffer.Fill(TColorA::From(EffectiveBackColor(*this)));
    }
    if (Dib) DeleteObject(Dib);
    if (Mem) DeleteDC(Mem);
    // The canvas is created only when a handler is set; otherwise the box shows just the parent's
    // background.
    if (OnPaint) {
        std::unique_ptr<TCanvas> Canvas = CreateCanvas(FBuffer);
        OnPaint(this, *Canvas, Size);
    }
    PaintBitmap(Dc, FBuffer, {0, 0});
}

// ---- TDividerBevel ------------------------------------------------------------------------------

TDividerBevel::TDividerBevel(TWindow* Parent) : TControl(Parent) {
    SetBoundsDip(0, 0, 150, 17);
    // AutoSize makes the height follow PreferredSizeDip, which tracks the font.
    SetAutoSize(true);
}

TCreateArgs TDividerBevel::CreateArgs() { return {}; }

void TDividerBevel::CaptionChanged() {
    TControl::CaptionChanged();
    Invalidate();
}

// The width is kept as it is. Measuring "0" when there is no caption gives an empty divider the
// same height as a captioned one.
TSize TDividerBevel::PreferredSizeDip() { return {Width(), TextExtentDip(Caption().empty() ? "0" : Caption()).Height}; }

void TDividerBevel::Paint(HDC Dc, const RECT&) {
    const TRect Client = ClientRectPx();
    TBufferedDc Buffer(Dc, Client);
    HDC B = Buffer.Dc();
    PaintParentBackground(*this, B, Client);
    const TControlFont Font = EffectiveFont();
    HGDIOBJ Old = SelectObject(B, FontHandle(Font, Dpi()));
    int LineLeft = Client.Left;
    if (!Caption().empty()) {
        const std::wstring W = Utf8ToWide(Caption());
        RECT Text{Client.Left, Client.Top, Client.Right, Client.Bottom};
        SetBkMode(B, TRANSPARENT);
        SetTextColor(B, Enabled() ? ResolveColor(Font.Color, SystemColor(COLOR_BTNTEXT)) : SystemColor(COLOR_GRAYTEXT));
        DrawTextW(B, W.c_str(), static_cast<int>(W.size()), &Text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        // Past where the caption's pixels end, which may lie beyond its advances.
        LineLeft += DrawnTextExtentPx(FontHandle(Font, Dpi()), W, DT_SINGLELINE | DT_NOPREFIX).Width + Scale(6);
    }
    // A caption that reaches the right edge leaves no room, and then no rule is drawn.
    if (LineLeft < Client.Right) {
        // Example: a height of 17 puts Y at 8, the shadow row at 7 and the highlight row at 8.
        const int Y = Client.Top + Client.Height() / 2;
        const RECT Shadow{LineLeft, Y - 1, Client.Right, Y};
        const RECT Light{LineLeft, Y, Client.Right, Y + 1};
        FillRect(B, &Shadow, SolidBrush(SystemColor(COLOR_BTNSHADOW)));
        FillRect(B, &Light, SolidBrush(SystemColor(COLOR_BTNHIGHLIGHT)));
    }
    SelectObject(B, Old);
}

// ---- TImage -------------------------------------------------------------------------------------

TImage::TImage(TWindow* Parent) : TControl(Parent) { SetBoundsDip(0, 0, 105, 105); }

TCreateArgs TImage::CreateArgs() { return {}; }

void TImage::SetPicture(const TBitmap32& Value) {
    FPicture = Value;
    // AutoSize follows the picture's size, so the size is worked out again before the repaint.
    AdjustSize();
    Invalidate();
}

bool TImage::SetIcon(HICON Icon) {
    TBitmap32 Bmp;
    // On failure the current picture is left unchanged.
    if (!Icon || !BitmapFromIcon(Icon, Bmp)) return false;
    SetPicture(Bmp);
    return true;
}

void TImage::SetCenter(bool Value) {
    FCenter = Value;
    Invalidate();
}

void TImage::SetProportional(bool Value) {
    FProportional = Value;
    Invalidate();
}

TSize TImage::PreferredSizeDip() {
    if (FPicture.IsEmpty()) return BoundsDip().Size();
    // The picture's pixels are divided by the current scale into 96-dpi units, so that at the
    // control's dpi it shows one image pixel per screen pixel.
    return {Unscale(FPicture.Width()), Unscale(FPicture.Height())};
}

void TImage::Paint(HDC Dc, const RECT&) {
    const TRect Client = ClientRectPx();
    TBufferedDc Buffer(Dc, Client);
    HDC B = Buffer.Dc();
    PaintParentBackground(*this, B, Client);
    // With no picture, the control shows just the parent's background.
    if (FPicture.IsEmpty()) return;
    const TBitmap32* Src = &FPicture;
    TBitmap32 Scaled;
    if (FProportional && (FPicture.Width() > Client.Width() || FPicture.Height() > Client.Height())) {
        // Shrink to fit, keeping the aspect ratio; never blow a picture up.
        const double F =
            std::min(double(Client.Width()) / FPicture.Width(), double(Client.Height()) / FPicture.Height());
        // Example: 400x200 in a 100x100 client gives F = min(0.25, 0.5) = 0.25, so 100x50, placed
        // at (0, 25). The max calls keep each side at least one pixel.
        const int Wd = std::max(1, int(FPicture.Width() * F + 0.5)), Ht = std::max(1, int(FPicture.Height() * F + 0.5));
        Scaled.SetSize(Wd, Ht);
        std::unique_ptr<TCanvas> Canvas = CreateCanvas(Scaled);
        Canvas->DrawBitmap(FPicture, {0, 0, float(Wd), float(Ht)});
        Src = &Scaled;
    }
    TPoint At{0, 0};
    // Otherwise the picture sits at the top left. A centred picture larger than the client gets
    // negative offsets and is cropped on both sides.
    if (FCenter || FProportional) At = {(Client.Width() - Src->Width()) / 2, (Client.Height() - Src->Height()) / 2};
    // The blend lets the parent background show wherever the picture's alpha is below opaque.
    PaintBitmapBlended(B, *Src, At);
}

}  // namespace kovalix::ui
