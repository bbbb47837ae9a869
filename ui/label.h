#pragma once

#include "ui/panel.h"
#include "ui/window.h"

// Static text: captions, word-wrapped notes, coloured values and link-styled texts. A label draws
// itself with the same GDI font it measures with, transparently on its parent, and by default sizes
// itself to its caption (a word-wrapped one keeps its width and takes the height its lines need).
//
// Events (ui/component.h): OnClick when the user clicks the label.
namespace kovalix::ui {

enum class TTextLayout : unsigned char { Top, Center, Bottom };

class TLabel : public TControl {
public:
    explicit TLabel(TWindow* Parent);

    // "&x" underlines x, and Alt+X focuses the control after the label in tab order.
    bool ShowAccelChar = true;
    bool WordWrap() const { return FWordWrap; }
    void SetWordWrap(bool Value);
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment Value);
    TTextLayout Layout() const { return FLayout; }
    void SetLayout(TTextLayout Value);
    // Link style: underlined, in the system's hot-light colour unless the font has a colour of its
    // own, with the hand cursor. Clearing it restores the default cursor.
    bool Link() const { return FLink; }
    void SetLink(bool Value);

    void SetEnabled(bool Value) override;
    TSize PreferredSizeDip() override;

protected:
    TCreateArgs CreateArgs() override;
    LRESULT WndProc(UINT Msg, WPARAM W, LPARAM L) override;
    void Paint(HDC Dc, const RECT& Update) override;
    bool EraseBackground() override { return false; }
    void Resized() override;
    void CaptionChanged() override;
    void FontChanged() override;

private:
    TControlFont DrawFont();
    // The width to break the wrapped caption at in Font so that its lines paint within WidthPx: GDI
    // breaks by advances, and a line whose pixels reach past its advances (DrawnTextExtentPx) would
    // be cut at the edge.
    int BreakWidthPx(HFONT Font, const std::wstring& Text, UINT Flags, int WidthPx);

    bool FWordWrap = false;
    TAlignment FAlignment = TAlignment::LeftJustify;
    TTextLayout FLayout = TTextLayout::Top;
    bool FLink = false;
    int FMeasuredWidthDip = -1;  // the width the last word-wrapped measurement used
    bool FRemeasureQueued = false;
};

}  // namespace kovalix::ui
