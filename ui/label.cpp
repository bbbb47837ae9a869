#include "ui/label.h"

#include <algorithm>
#include <cstdlib>

#include "base/main_queue.h"
#include "base/utf.h"

namespace kovalix::ui {

namespace {

constexpr COLORREF LinkBlue = RGB(0, 102, 204);

// Some colour schemes (wine's default among them) give the hot-light colour a grey that vanishes on
// the button face: links then take the usual blue.
bool Readable(COLORREF Text, COLORREF Back) {
    const auto Luma = [](COLORREF C) { return 299 * GetRValue(C) + 587 * GetGValue(C) + 114 * GetBValue(C); };
    return std::abs(Luma(Text) - Luma(Back)) >= 80 * 1000;
}

}  // namespace

TLabel::TLabel(TWindow* Parent) : TControl(Parent) {
    SetBoundsDip(0, 0, 65, 15);
    SetAutoSize(true);
}

TCreateArgs TLabel::CreateArgs() { return {}; }

void TLabel::SetWordWrap(bool Value) {
    if (FWordWrap == Value) return;
    FWordWrap = Value;
    AdjustSize();
    Invalidate();
}

void TLabel::SetAlignment(TAlignment Value) {
    FAlignment = Value;
    Invalidate();
}

void TLabel::SetLayout(TTextLayout Value) {
    FLayout = Value;
    Invalidate();
}

void TLabel::SetLink(bool Value) {
    if (FLink == Value) return;
    FLink = Value;
    SetCursor(Value ? TCursor::HandPoint : TCursor::Default);
    Invalidate();
}

void TLabel::SetEnabled(bool Value) {
    TControl::SetEnabled(Value);
    Invalidate();
}

void TLabel::CaptionChanged() {
    TControl::CaptionChanged();
    Invalidate();
}

void TLabel::FontChanged() {
    TControl::FontChanged();
    Invalidate();
}

TControlFont TLabel::DrawFont() {
    TControlFont F = EffectiveFont();
    if (FLink) F.Underline = true;
    return F;
}

int TLabel::BreakWidthPx(HFONT Font, const std::wstring& Text, UINT Flags, int WidthPx) {
    int Break = std::max(1, WidthPx);
    for (int Try = 0; Try < 4; ++Try) {
        const int Painted = DrawnTextExtentPx(Font, Text, Flags | DT_WORDBREAK, Break).Width;
        // Met, or a word wider than the label that no narrower break would help.
        if (Painted <= WidthPx || Painted - WidthPx >= Break) break;
        Break -= Painted - WidthPx;
    }
    return Break;
}

TSize TLabel::PreferredSizeDip() {
    if (!FWordWrap) return TextExtentDip(Caption());
    // A wrapped label keeps the width it has (from its design or its alignment) and grows downwards.
    FMeasuredWidthDip = Width();
    const std::wstring W = Utf8ToWide(Caption().empty() ? std::string(" ") : Caption());
    const int Break = BreakWidthPx(FontHandle(EffectiveFont(), DefaultDpi), W, DT_NOPREFIX, std::max(1, Width()));
    return {Width(), TextExtentDip(Caption(), true, Break).Height};
}

void TLabel::Resized() {
    TControl::Resized();
    // The parent's arrangement just gave a wrapped label a new width, after measuring it at the old one:
    // measure again once that arrangement is over.
    if (!FWordWrap || !AutoSize() || Width() == FMeasuredWidthDip || FRemeasureQueued) return;
    FRemeasureQueued = true;
    MainQueue().Queue(this, [this] {
        FRemeasureQueued = false;
        AdjustSize();
    });
}

LRESULT TLabel::WndProc(UINT Msg, WPARAM W, LPARAM L) {
    // A static text: never focused by Tab or a click, and the dialog manager finds its "&" mnemonic
    // and focuses the control after it.
    if (Msg == WM_GETDLGCODE) return DLGC_STATIC;
    return TControl::WndProc(Msg, W, L);
}

void TLabel::Paint(HDC Dc, const RECT&) {
    const TRect Client = ClientRectPx();
    TBufferedDc Buffer(Dc, Client);
    HDC B = Buffer.Dc();
    if (Color() == clDefault || Color() == clNone) {
        PaintParentBackground(*this, B, Client);
    } else {
        const RECT All{Client.Left, Client.Top, Client.Right, Client.Bottom};
        FillRect(B, &All, SolidBrush(ResolveColor(Color(), SystemColor(COLOR_BTNFACE))));
    }
    if (Caption().empty()) return;
    const TControlFont Font = DrawFont();
    HGDIOBJ Old = SelectObject(B, FontHandle(Font, Dpi()));
    SetBkMode(B, TRANSPARENT);
    COLORREF Text = ResolveColor(Font.Color, SystemColor(FLink ? COLOR_HOTLIGHT : COLOR_BTNTEXT));
    if (FLink && Font.Color == clDefault && !Readable(Text, EffectiveBackColor(*this))) Text = LinkBlue;
    if (!Enabled()) Text = SystemColor(COLOR_GRAYTEXT);
    SetTextColor(B, Text);
    // Measure with the flags TextExtentDip uses, then place the block by Alignment and Layout.
    const std::wstring W = Utf8ToWide(Caption());
    UINT Flags = ShowAccelChar ? 0 : DT_NOPREFIX;
    if (FWordWrap) Flags |= DT_WORDBREAK;
    // Wrapped lines are broken narrower where they would paint past the edge, and the narrower block
    // is placed by Alignment.
    const int Break = FWordWrap ? BreakWidthPx(FontHandle(Font, Dpi()), W, Flags, Client.Width()) : Client.Width();
    int Left = Client.Left;
    if (FAlignment == TAlignment::Center) Left += (Client.Width() - Break) / 2;
    if (FAlignment == TAlignment::RightJustify) Left += Client.Width() - Break;
    RECT Box{Left, Client.Top, Left + Break, Client.Top};
    if (!FWordWrap) Box.right = Box.left;
    DrawTextW(B, W.c_str(), static_cast<int>(W.size()), &Box, Flags | DT_CALCRECT);
    const int TextHeight = Box.bottom - Box.top;
    int Top = Client.Top;
    if (FLayout == TTextLayout::Center) Top += (Client.Height() - TextHeight) / 2;
    if (FLayout == TTextLayout::Bottom) Top += Client.Height() - TextHeight;
    RECT Draw{FWordWrap ? Left : Client.Left, Top, FWordWrap ? Left + Break : Client.Right, Top + TextHeight};
    Flags |= FAlignment == TAlignment::Center ? DT_CENTER : FAlignment == TAlignment::RightJustify ? DT_RIGHT : DT_LEFT;
    DrawTextW(B, W.c_str(), static_cast<int>(W.size()), &Draw, Flags);
    SelectObject(B, Old);
}

}  // namespace kovalix::ui
