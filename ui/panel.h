#pragma once

#include <functional>

#include "ui/canvas.h"
#include "ui/window.h"

// Containers and simple painted controls: the panel (bevels, border, caption), the group box, the flow
// panel, the splitter between aligned controls, the paint box, the divider bevel and the image. Also
// the painting helpers the toolkit's own-drawn controls share: a memory DC that reaches the screen in
// one blit, and the background a transparent control shows of its parent.
//
// Events follow ui/component.h. Sizes a caller sets are 96-dpi units (`...Dip`), positions in events
// are client pixels.
namespace kovalix::ui {

// Draws into a compatible memory bitmap covering RectPx (in the target's coordinates, so callers draw
// as if on the target) and copies it to the target in one blit when it goes.
class TBufferedDc {
public:
    TBufferedDc(HDC Target, const TRect& RectPx);
    ~TBufferedDc();
    TBufferedDc(const TBufferedDc&) = delete;
    TBufferedDc& operator=(const TBufferedDc&) = delete;
    HDC Dc() const { return FDc ? FDc : FTarget; }

private:
    HDC FTarget;
    HDC FDc = nullptr;
    HBITMAP FBitmap = nullptr;
    HGDIOBJ FOld = nullptr;
    TRect FRect;
};

// The colour a control with the default colour shows: the first colour set up its parent chain, else
// the button face.
COLORREF EffectiveBackColor(TWindow& Control);
// Fills R (Control's client pixels) of Dc with what a transparent Control shows of its parent: the
// parent's colour, then whatever the parent paints for WM_PRINTCLIENT (a panel's gradient, a group
// box's frame).
void PaintParentBackground(TWindow& Control, HDC Dc, const TRect& R);

enum class TBevelCut : unsigned char { None, Lowered, Raised };
enum class TAlignment : unsigned char { LeftJustify, RightJustify, Center };

// A container with optional bevels, an inner border and a caption. Children lay out inside the bevels
// and the border. Subclasses that paint their own face override PaintContent.
class TPanel : public TControl {
public:
    explicit TPanel(TWindow* Parent);

    TBevelCut BevelOuter() const { return FBevelOuter; }
    void SetBevelOuter(TBevelCut Value);
    TBevelCut BevelInner() const { return FBevelInner; }
    void SetBevelInner(TBevelCut Value);
    int BevelWidth() const { return FBevelWidth; }
    void SetBevelWidth(int Dip);
    // Space between the outer and the inner bevel, which also keeps children off the edge.
    int BorderWidth() const { return FBorderWidth; }
    void SetBorderWidth(int Dip);
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment Value);

    TSize PreferredSizeDip() override;
    TRect ChildAreaPx() override;

protected:
    TCreateArgs CreateArgs() override;
    LRESULT WndProc(UINT Msg, WPARAM W, LPARAM L) override;
    void Paint(HDC Dc, const RECT& Update) override;
    bool EraseBackground() override { return false; }
    void CaptionChanged() override;
    // Background, bevels and caption, onto Dc in client pixels (a memory DC during WM_PAINT, the
    // caller's DC for WM_PRINTCLIENT).
    virtual void PaintContent(HDC Dc, const TRect& ClientPx);
    // The frame each side, in 96-dpi units: bevels and border.
    int FrameDip() const;
    void FrameChanged();

private:
    TBevelCut FBevelOuter = TBevelCut::Raised;
    TBevelCut FBevelInner = TBevelCut::None;
    int FBevelWidth = 1;
    int FBorderWidth = 0;
    TAlignment FAlignment = TAlignment::Center;
};

// The system's group box, its frame and caption painted here: a frame with a caption; children lay
// out inside the frame, below the caption.
class TGroupBox : public TControl {
public:
    explicit TGroupBox(TWindow* Parent);

    TSize PreferredSizeDip() override;
    TRect ChildAreaPx() override;

protected:
    TCreateArgs CreateArgs() override;
    LRESULT WndProc(UINT Msg, WPARAM W, LPARAM L) override;
    void CaptionChanged() override;
    void FontChanged() override;
    // The frame in 96-dpi units: left, top (below the caption), right, bottom.
    TPadding FrameDip();
    // The width the caption needs on the frame line (0 without one), in 96-dpi units.
    int CaptionWidthDip();

private:
    void PaintFrame(HDC Dc);
    int FCaptionHeightDip = 0;  // 0: measure again
};

// A panel that flows its children in rows (or columns) instead of aligning them; with AutoSize it
// takes the height its rows need at its width (or its natural width when nothing fixes the width).
class TFlowPanel : public TPanel {
public:
    explicit TFlowPanel(TWindow* Parent);

    TFlowStyle FlowStyle() const { return FOptions.Style; }
    void SetFlowStyle(TFlowStyle Value);
    bool AutoWrap() const { return FOptions.AutoWrap; }
    void SetAutoWrap(bool Value);

    TSize PreferredSizeDip() override;

protected:
    void LayoutChildren(TSize AreaPx, const TPadding& PaddingPx, std::span<TLayoutItem> Items) override;

private:
    TFlowOptions FOptions;
};

// A bar the user drags to resize the aligned sibling it follows (for a left splitter, the left-aligned
// control just left of it), keeping that control and the space beyond at least MinSize.
class TSplitter : public TControl {
public:
    explicit TSplitter(TWindow* Parent);

    int MinSize = 30;  // Dip
    TNotify OnMoved;   // after a drag that changed the size

protected:
    TCreateArgs CreateArgs() override;
    LRESULT WndProc(UINT Msg, WPARAM W, LPARAM L) override;

private:
    TControl* FindTarget();
    bool Horizontal() const { return Align() == TAlign::Left || Align() == TAlign::Right; }
    void DragTo(int ScreenPos);

    TControl* FTarget = nullptr;
    int FStartPos = 0;
    int FStartSizePx = 0;
    int FMaxSizePx = 0;
    bool FMoved = false;
};

// OnPaint draws onto a canvas over an off-screen bitmap of SizePx that already holds the background
// the box shows of its parent; the bitmap reaches the screen in one blit.
using TCanvasPaintEvent = std::function<void(TObject* Sender, TCanvas& Canvas, TSize SizePx)>;

class TPaintBox : public TControl {
public:
    explicit TPaintBox(TWindow* Parent);

    TCanvasPaintEvent OnPaint;

protected:
    TCreateArgs CreateArgs() override;
    void Paint(HDC Dc, const RECT& Update) override;
    bool EraseBackground() override { return false; }

private:
    TBitmap32 FBuffer;
};

// A caption followed by a horizontal etched rule across the rest of the width (a section heading);
// with AutoSize its height follows the font.
class TDividerBevel : public TControl {
public:
    explicit TDividerBevel(TWindow* Parent);

    TSize PreferredSizeDip() override;

protected:
    TCreateArgs CreateArgs() override;
    void Paint(HDC Dc, const RECT& Update) override;
    bool EraseBackground() override { return false; }
    void CaptionChanged() override;
};

// A picture (premultiplied bitmap) drawn over the parent's background: at its own size (AutoSize
// takes it), centred, or stretched keeping its proportions.
class TImage : public TControl {
public:
    explicit TImage(TWindow* Parent);

    const TBitmap32& Picture() const { return FPicture; }
    void SetPicture(const TBitmap32& Value);
    // Takes the pixels of an icon (the caller keeps and destroys it); false when it has none.
    bool SetIcon(HICON Icon);
    bool Center() const { return FCenter; }
    void SetCenter(bool Value);
    // Scales the picture to fit the control, keeping its aspect ratio.
    bool Proportional() const { return FProportional; }
    void SetProportional(bool Value);

    TSize PreferredSizeDip() override;

protected:
    TCreateArgs CreateArgs() override;
    void Paint(HDC Dc, const RECT& Update) override;
    bool EraseBackground() override { return false; }

private:
    TBitmap32 FPicture;
    bool FCenter = false;
    bool FProportional = false;
};

}  // namespace kovalix::ui
