/*
 * Drives the Windows implementation of the standard controls the way a user or another program
 * would, then checks what the toolkit objects report. Each test builds a TForm, creates controls
 * under it with new and shows it. It then sends window messages straight to the handles with
 * SendMessageW, which handles them before returning, so results can be checked on the next line.
 * Pixel helpers read back what was painted, a thread-wide timer drives the modal common dialogs,
 * and a call-window hook counts the messages a read sends. The timer and the hook keep their state
 * in globals, so only one of each can be pending at a time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cwctype>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/datetime.h"
#include "base/main_queue.h"
#include "base/utf.h"
#include "ui/application.h"
#include "ui/button.h"
#include "ui/clipboard.h"
#include "ui/colour_button.h"
#include "ui/combo_box.h"
#include "ui/date_picker.h"
#include "ui/edit.h"
#include "ui/form.h"
#include "ui/label.h"
#include "ui/panel.h"
#include "ui/radio_group.h"
#include "ui/track_bar.h"
#include "ui_win/ui_test_util.h"

namespace kovalix::ui {
namespace {

// The user's mouse: a press and a release at a point of a control's client area.
void ClickAt(HWND Window, int X, int Y) {
    // The press carries MK_LBUTTON and the release no button flags, as a real click would.
    // MAKELPARAM keeps the low 16 bits of each coordinate, so a negative X such as -5 arrives as
    // 0xFFFB, which a signed read of the low word turns back into -5.
    SendMessageW(Window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(X, Y));
    SendMessageW(Window, WM_LBUTTONUP, 0, MAKELPARAM(X, Y));
}

void ClickCentre(TWindow& Control) {
    // ClientSizePx is in physical pixels, the unit mouse messages carry, so halving it gives the
    // centre at any DPI.
    const TSize S = Control.ClientSizePx();
    ClickAt(Control.Handle(), S.Width / 2, S.Height / 2);
}

void MoveTo(TControl* Control, int LeftDip, int TopDip) {
    // Only the position changes: the current Width() and Height() are passed back as the size.
    Control->SetBoundsDip(LeftDip, TopDip, Control->Width(), Control->Height());
}

void Type(HWND Window, const std::wstring& Text) {
    // Each UTF-16 unit goes as its own WM_CHAR, with a repeat count of 1 in lParam and no
    // WM_KEYDOWN, so only character handling sees it. A character outside the basic plane would go
    // as two messages.
    for (wchar_t C : Text) SendMessageW(Window, WM_CHAR, C, 1);
}

// A control's window rectangle in its parent's client coordinates.
RECT RectInParent(HWND Window) {
    // GetWindowRect gives the whole window in screen coordinates, border included. Mapping from
    // the desktop (nullptr) to the parent converts the RECT's two corners, which is why it is
    // treated as two POINTs.
    RECT R;
    GetWindowRect(Window, &R);
    MapWindowPoints(nullptr, GetParent(Window), reinterpret_cast<POINT*>(&R), 2);
    return R;
}

// Runs Action on the first visible system dialog (class #32770) of this thread once it is open: for
// driving the common dialogs, which run modal loops of their own. A timer polls, because a dialog
// only shows itself once its message queue has emptied; one that never shows is cancelled after
// about four seconds so that a failing test cannot hang.
BOOL CALLBACK FindDialogProc(HWND W, LPARAM L) {
    // L points to a pair: first receives the dialog found, and second says whether hidden dialogs
    // are skipped.
    auto* Search = reinterpret_cast<std::pair<HWND, bool>*>(L);
    // Sixteen units hold the class name and its terminator. A longer name is cut short and so
    // cannot equal the one compared.
    wchar_t Class[16] = {};
    GetClassNameW(W, Class, 16);
    if (lstrcmpW(Class, L"#32770") != 0 || (Search->second && !IsWindowVisible(W))) return TRUE;
    Search->first = W;
    // Returning FALSE stops the enumeration, so the first match in enumeration order wins.
    return FALSE;
}

HWND FindDialog(bool VisibleOnly) {
    std::pair<HWND, bool> Search{nullptr, VisibleOnly};
    // Only top-level windows of the calling thread are enumerated, because the common dialogs
    // these tests open run on the test's own thread.
    EnumThreadWindows(GetCurrentThreadId(), &FindDialogProc, reinterpret_cast<LPARAM>(&Search));
    return Search.first;
}

// Shared between WhenDialogOpens and DialogTimer: the action to run once a dialog shows, and the
// timer ticks left before giving up. Calling WhenDialogOpens again before the first dialog appears
// replaces both.
std::function<void(HWND)> GDialogAction;
int GDialogTicksLeft = 0;

void CALLBACK DialogTimer(HWND, UINT, UINT_PTR Id, DWORD) {
    // The timer fires every 20 ms. Starting from 200, the early return happens on ticks 1 to 199,
    // so the search gives up on the 200th tick, about four seconds in.
    HWND Dialog = FindDialog(true);
    if (!Dialog && --GDialogTicksLeft > 0) return;
    // The timer is killed, and the action moved out and cleared, before the action runs. That way
    // a tick dispatched from a loop the action starts cannot run it twice, and the next
    // WhenDialogOpens can set a new one.
    KillTimer(nullptr, Id);
    std::function<void(HWND)> Action = std::move(GDialogAction);
    GDialogAction = nullptr;
    if (Dialog) {
        Action(Dialog);
    } else if (HWND Hidden = FindDialog(false)) {
        ADD_FAILURE() << "the dialog never showed";
        PostMessageW(Hidden, WM_COMMAND, IDCANCEL, 0);
    }
}

void WhenDialogOpens(std::function<void(HWND)> Action) {
    GDialogAction = std::move(Action);
    GDialogTicksLeft = 200;
    // With no window given, the timer message reaches DialogTimer through whatever loop runs on
    // this thread, including the common dialog's own modal loop. Call this before the step that
    // opens the dialog, because that step does not return until the dialog closes.
    SetTimer(nullptr, 0, 20, &DialogTimer);
}

// ---- labels -------------------------------------------------------------------------------------

TEST(LabelTest, MeasuresItsCaptionTheSameBeforeAndAfterItsHandleExists) {
    TForm Form(nullptr);
    Form.SetClientSizeDip(400, 200);
    // The labels are measured before the form has a handle and again after Show. Both answers must
    // agree, and auto-size must use that same size.
    auto* Short = new TLabel(&Form);
    Short->SetCaption("Hi");
    auto* Long = new TLabel(&Form);
    Long->SetCaption("Hi there, a much longer caption");
    auto* Bold = new TLabel(&Form);
    Bold->SetCaption("Hi there, a much longer caption");
    TControlFont BoldFont;
    BoldFont.Bold = true;
    Bold->SetFont(BoldFont);
    // S and L are in DIPs, so later measurements can be compared with them whatever the form's
    // DPI.
    const TSize S = Short->PreferredSizeDip(), L = Long->PreferredSizeDip();
    EXPECT_GT(S.Width, 0);
    EXPECT_GT(S.Height, 8);
    EXPECT_GT(L.Width, 3 * S.Width);
    EXPECT_EQ(L.Height, S.Height);
    EXPECT_GT(Bold->PreferredSizeDip().Width, L.Width);

    Form.Show();
    EXPECT_EQ(Short->PreferredSizeDip(), S);
    EXPECT_EQ(Short->BoundsDip().Size(), S);  // AutoSize is on by default
    // In pixels, the label's size is its DIP size scaled to the form's DPI.
    EXPECT_EQ(Long->BoundsPx().Size(), ScaleDip(L, Form.Dpi()));
    Short->SetCaption("Hi there");
    // Changing the caption of an auto-sized label resizes it at once.
    EXPECT_GT(Short->Width(), S.Width);
}

TEST(LabelTest, AWordWrappedLabelTakesTheHeightItsLinesNeedAtTheWidthItIsGiven) {
    TForm Form(nullptr);
    Form.SetClientSizeDip(400, 300);
    const std::string Text = "Once you close this window the program keeps running in the notification area.";
    auto* Narrow = new TLabel(&Form);
    Narrow->SetWordWrap(true);
    // The height of 15 is not kept: with word wrap the label keeps the width of 80 and takes the
    // height its wrapped lines need.
    Narrow->SetBoundsDip(10, 100, 80, 15);
    Narrow->SetCaption(Text);
    auto* OneLine = new TLabel(&Form);
    OneLine->SetCaption("Once");
    // A one-word caption gives the height of a single line, for comparison with the wrapped label.
    const int LineHeight = OneLine->PreferredSizeDip().Height;
    EXPECT_EQ(Narrow->PreferredSizeDip().Width, 80);
    // At 80 DIPs wide, the long caption must wrap onto at least four lines.
    EXPECT_GE(Narrow->PreferredSizeDip().Height, 4 * LineHeight);

    // Aligned to the top it is measured at its old width first, then again at the form's width.
    auto* Top = new TLabel(&Form);
    Top->SetWordWrap(true);
    Top->SetAlign(TAlign::Top);
    Top->SetCaption("Once you close this window");
    Form.Show();
    EXPECT_EQ(Narrow->Height(), Narrow->PreferredSizeDip().Height);
    // The measurement at the form's width only arrives after Show returns, so the test waits for
    // it. At 400 DIPs the short caption fits on one line.
    EXPECT_TRUE(PumpUntil([&] { return Top->Height() == LineHeight; })) << Top->Height();
    EXPECT_EQ(Top->Width(), 400);
}

// The column after the rightmost one where a shown control paints black (its text), looked at with the
// window widened by Extra pixels behind the toolkit's back: what it would paint past its own edge
// shows there instead of being cut off.
int InkRightPx(TControl& C, int Extra) {
    // Extra pixels are added to the client width and applied straight to the window with
    // SetWindowPos. A synchronous repaint with erase then makes the control paint into the new
    // room before its pixels are read.
    const HWND Window = C.Handle();
    RECT R;
    GetClientRect(Window, &R);
    const int Width = R.right + Extra, Height = R.bottom;
    SetWindowPos(Window, nullptr, 0, 0, Width, Height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RedrawWindow(Window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    const HDC Dc = GetDC(Window);
    int Right = 0;
    // Columns are scanned left to right, each top to bottom. The break leaves only the current
    // column, so Right ends as one past the rightmost column with any pixel whose red, green and
    // blue are all below 0x60. With no such pixel it stays 0.
    for (int X = 0; X < Width; ++X)
        for (int Y = 0; Y < Height; ++Y) {
            // GetPixel returns CLR_INVALID for a point outside the DC's clip region, and that
            // value is skipped rather than read as a colour.
            const COLORREF P = GetPixel(Dc, X, Y);
            if (P != CLR_INVALID && GetRValue(P) < 0x60 && GetGValue(P) < 0x60 && GetBValue(P) < 0x60) {
                Right = X + 1;
                break;
            }
        }
    ReleaseDC(Window, Dc);
    return Right;
}

TEST(TextFitTest, AnAutoSizedControlHoldsEveryPixelOfItsCaption) {
    // Cyrillic is where wine, without font smoothing, paints wider than GDI measures.
    const char* const Texts[] = {"Автоматически проверять обновления", "Горячая клавиша отчёта",
                                 "Отслеживать сетевой адаптер этого компьютера или удалённый маршрутизатор.",
                                 "Check for updates automatically", "Automatisch nach Aktualisierungen suchen"};
    const std::vector<std::pair<const char*, std::function<TControl*(TForm&)>>> Kinds = {
        {"label", [](TForm& F) { return new TLabel(&F); }},
        {"check box", [](TForm& F) { return new TCheckBox(&F); }},
        {"radio button", [](TForm& F) { return new TRadioButton(&F); }},
        {"group box",
         [](TForm& F) {
             auto* Box = new TGroupBox(&F);
             // Auto-size is switched on here for the group box only; the other kinds are left as
             // created.
             Box->SetAutoSize(true);
             return Box;
         }},
    };
    for (const auto& [Kind, Make] : Kinds) {
        for (const char* Text : Texts) {
            // Each kind and text gets a fresh form, 700 DIPs wide so nothing limits the auto-sized
            // width. The 10 by 10 bounds are only a start that the caption's measured size
            // replaces.
            TForm Form(nullptr);
            Form.SetClientSizeDip(700, 100);
            TControl* C = Make(Form);
            C->SetBoundsDip(8, 8, 10, 10);
            C->SetCaption(Text);
            Form.Show();
            const int Width = C->BoundsPx().Width();
            // Given 60 spare pixels to spill into, the ink may end at the control's pixel width
            // but not beyond it. The failure message names the kind and the text.
            EXPECT_LE(InkRightPx(*C, 60), Width) << Kind << " '" << Text << "'";
        }
    }
}

// The black pixels of a DC's area.
int DarkPixels(HDC Dc, int Width, int Height) {
    // Uses the same darkness test as InkRightPx. CLR_INVALID has 0xFF in all three channels, so a
    // point GetPixel cannot read is never counted.
    int Count = 0;
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X) {
            const COLORREF P = GetPixel(Dc, X, Y);
            if (GetRValue(P) < 0x60 && GetGValue(P) < 0x60 && GetBValue(P) < 0x60) ++Count;
        }
    return Count;
}

TEST(TextFitTest, AWordWrappedLabelBreaksItsLinesWhereTheyPaintWithinItsWidth) {
    // The line twice with a space between: long enough to need exactly two lines at the width
    // found below.
    const std::wstring Line = L"Автоматически проверять обновления", Text = Line + L" " + Line;
    // Every glyph's pixels, drawn on one line with nothing cut: whatever lines the label makes of the
    // text, it shows as many.
    const HDC Screen = GetDC(nullptr);
    // The reference count is drawn off screen: an 800 by 40 bitmap in a memory DC, filled white,
    // using the message font at 96 DPI and a transparent background so only glyph pixels are dark.
    const HDC Mem = CreateCompatibleDC(Screen);
    const HBITMAP Bitmap = CreateCompatibleBitmap(Screen, 800, 40);
    const HGDIOBJ OldBitmap = SelectObject(Mem, Bitmap);
    const HGDIOBJ OldFont = SelectObject(Mem, FontHandle(MessageFont(), 96));
    RECT All{0, 0, 800, 40};
    FillRect(Mem, &All, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetBkMode(Mem, TRANSPARENT);
    DrawTextW(Mem, Text.c_str(), static_cast<int>(Text.size()), &All, DT_SINGLELINE | DT_NOPREFIX);
    const int Glyphs = DarkPixels(Mem, 800, 40);
    // The narrowest width at which GDI breaks the text into its two lines: by advances each fits, its
    // pixels reach further.
    SIZE Advance{};
    // Advance is one line's width and height by GDI's advances. Lines takes the wrapped block's
    // height from DT_CALCRECT and divides it by that line height to count lines.
    GetTextExtentPoint32W(Mem, Line.c_str(), static_cast<int>(Line.size()), &Advance);
    const auto Lines = [&](int Width) {
        RECT R{0, 0, Width, 0};
        DrawTextW(Mem, Text.c_str(), static_cast<int>(Text.size()), &R, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
        return R.bottom / Advance.cy;
    };
    // Starting at one line's advance, the width grows a pixel at a time until GDI breaks the text
    // into two lines, trying at most 20 extra pixels. The label then gets that tightest width,
    // where glyph overhangs are most likely to be cut.
    int Width = Advance.cx;
    while (Lines(Width) > 2 && Width < Advance.cx + 20) ++Width;
    // The original font and bitmap go back into the memory DC before the bitmap and the DC are
    // deleted.
    SelectObject(Mem, OldFont);
    SelectObject(Mem, OldBitmap);
    DeleteObject(Bitmap);
    DeleteDC(Mem);
    ReleaseDC(nullptr, Screen);

    TForm Form(nullptr);
    Form.SetClientSizeDip(400, 200);
    auto* Label = new TLabel(&Form);
    Label->SetWordWrap(true);
    Label->SetBoundsDip(8, 8, Width, 15);
    // The caption is passed as UTF-8, converted from the same wide text measured above.
    Label->SetCaption(WideToUtf8(Text));
    Form.Show();
    // A synchronous repaint, so the label's pixels are current before they are counted.
    RedrawWindow(Label->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    const HDC Dc = GetDC(Label->Handle());
    const int Shown = DarkPixels(Dc, Label->ClientSizePx().Width, Label->ClientSizePx().Height);
    ReleaseDC(Label->Handle(), Dc);
    // More than 500 dark pixels shows the reference drawing really painted text. Equal counts mean
    // no glyph pixel was cut at a line's end or lost below the last line.
    EXPECT_GT(Glyphs, 500);
    EXPECT_EQ(Shown, Glyphs) << "in a label " << Label->Width() << " wide and " << Label->Height() << " high";
}

// Whether, on a control showing a caption at its left followed by a line (a group box's frame, a
// divider's rule), the column after the caption's last black pixel is still background.
bool GapAfterCaption(TControl& C, int Rows) {
    const HWND Window = C.Handle();
    RedrawWindow(Window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    const HDC Dc = GetDC(Window);
    const TSize Size = C.ClientSizePx();
    const COLORREF Back = GetPixel(Dc, Size.Width / 2, Size.Height - 4);  // inside the frame, under the rule
    // TextRight becomes one past the rightmost dark pixel within the top Rows rows, the band
    // holding the caption.
    int TextRight = 0;
    for (int X = 0; X < Size.Width; ++X)
        for (int Y = 0; Y < Rows; ++Y) {
            const COLORREF P = GetPixel(Dc, X, Y);
            if (GetRValue(P) < 0x60 && GetGValue(P) < 0x60 && GetBValue(P) < 0x60) TextRight = X + 1;
        }
    // A TextRight of 40 or less means no caption was found, which fails. Otherwise every pixel of
    // the column just after the caption, within those rows, must match the background sampled
    // above.
    bool Clear = TextRight > 40;
    for (int Y = 0; Y < Rows; ++Y) Clear = Clear && GetPixel(Dc, TextRight, Y) == Back;
    ReleaseDC(Window, Dc);
    return Clear;
}

TEST(TextFitTest, TheLineBesideACaptionStopsShortOfIt) {
    // Two Cyrillic captions and one English one, each shown in a group box and in a divider on a
    // fresh form.
    for (const char* Text :
         {"24-часовой формат времени", "Автоматически проверять обновления", "Hours in 24-hr format"}) {
        TForm Form(nullptr);
        Form.SetClientSizeDip(400, 120);
        auto* Box = new TGroupBox(&Form);
        Box->SetBoundsDip(8, 8, 300, 60);
        Box->SetCaption(Text);
        auto* Divider = new TDividerBevel(&Form);
        Divider->SetBoundsDip(8, 80, 300, 20);
        Divider->SetCaption(Text);
        Form.Show();
        // For the group box only its top ten DIPs, scaled to pixels, are searched, which is the
        // caption's band. The divider is searched over its whole height.
        EXPECT_TRUE(GapAfterCaption(*Box, Box->Scale(10))) << "group box '" << Text << "'";
        EXPECT_TRUE(GapAfterCaption(*Divider, Divider->ClientSizePx().Height)) << "divider '" << Text << "'";
    }
}

TEST(LabelTest, ALinkLabelShowsTheHandAndReportsClicks) {
    TForm Form(nullptr);
    auto* Link = new TLabel(&Form);
    Link->SetCaption("Download");
    int Clicks = 0;
    Link->OnClick = [&](TObject*) { ++Clicks; };
    Link->SetLink(true);
    Form.Show();
    EXPECT_EQ(Link->Cursor(), TCursor::HandPoint);
    // Pressed and released at (3, 3), inside the caption, which counts as one click.
    ClickAt(Link->Handle(), 3, 3);
    EXPECT_EQ(Clicks, 1);
    ClickAt(Link->Handle(), -5, 3);  // released outside: no click
    EXPECT_EQ(Clicks, 1);
    Link->SetLink(false);
    EXPECT_EQ(Link->Cursor(), TCursor::Default);
}

// ---- buttons ------------------------------------------------------------------------------------

// A dialog with an edit, OK (default, mrOk) and Cancel (cancel, mrCancel), shown modally while the
// keys are posted to the focused control.
struct TDialogRun {
    // What one run of RunDialog observed. SeenByOkHandler is the form's ModalResult at the moment
    // OK's OnClick ran, which shows whether the button's ModalResult was applied before the
    // handler.
    TModalResult Result = mrNone;
    int OkClicks = 0;
    int CancelClicks = 0;
    TModalResult SeenByOkHandler = mrNone;
};

// RefuseFirstOk is how many of the first OK clicks are turned down. For those, the handler resets
// the form's result to mrNone so the modal loop goes on.
TDialogRun RunDialog(bool FocusCancel, std::vector<WORD> Keys, int RefuseFirstOk = 0) {
    TDialogRun Run;
    TForm Form(nullptr);
    auto* Edit = new TEdit(&Form);
    auto* Ok = new TButton(&Form);
    Ok->SetCaption("OK");
    Ok->ModalResult = mrOk;
    Ok->SetDefault(true);
    auto* Cancel = new TButton(&Form);
    Cancel->SetCaption("Cancel");
    Cancel->ModalResult = mrCancel;
    Cancel->SetCancel(true);
    Ok->OnClick = [&](TObject*) {
        Run.SeenByOkHandler = Form.ModalResult();
        if (++Run.OkClicks <= RefuseFirstOk) Form.SetModalResult(mrNone);  // validation failed: stay open
    };
    Cancel->OnClick = [&](TObject*) { ++Run.CancelClicks; };
    // ActiveControl picks the control that has the focus when the form opens, and so the one that
    // receives the keys.
    Form.ActiveControl = FocusCancel ? static_cast<TWindow*>(Cancel) : Edit;
    Form.OnShow = [&](TObject*) {
        // The keys are posted from a queued call, with Keys copied into it. Each goes as
        // WM_KEYDOWN to the window focused when the call runs, and posting them all at once queues
        // them in order for the modal loop.
        MainQueue().Queue(nullptr, [&, Keys] {
            for (WORD Key : Keys) PostMessageW(GetFocus(), WM_KEYDOWN, Key, 1);
        });
    };
    Run.Result = Form.ShowModal();
    return Run;
}

TEST(ButtonTest, EnterPressesTheDefaultButtonAndEscTheCancelButtonOfAModalForm) {
    // With the edit focused, Enter goes to the default button.
    const TDialogRun Enter = RunDialog(false, {VK_RETURN});
    EXPECT_EQ(Enter.Result, mrOk);
    EXPECT_EQ(Enter.OkClicks, 1);
    EXPECT_EQ(Enter.SeenByOkHandler, mrOk);  // applied before OnClick runs

    const TDialogRun Esc = RunDialog(false, {VK_ESCAPE});
    EXPECT_EQ(Esc.Result, mrCancel);
    EXPECT_EQ(Esc.CancelClicks, 1);
    EXPECT_EQ(Esc.OkClicks, 0);

    // Enter on a focused push button presses that one, not the default.
    const TDialogRun OnCancel = RunDialog(true, {VK_RETURN});
    EXPECT_EQ(OnCancel.Result, mrCancel);
    EXPECT_EQ(OnCancel.OkClicks, 0);
}

TEST(ButtonTest, AnOkHandlerThatResetsTheModalResultKeepsTheFormOpen) {
    // Worked run: the first Return clicks OK and makes OkClicks 1, which is not more than
    // RefuseFirstOk (1), so the result is reset and the form stays open. The second Return makes
    // OkClicks 2, mrOk stands, and the form closes.
    const TDialogRun Run = RunDialog(false, {VK_RETURN, VK_RETURN}, 1);
    EXPECT_EQ(Run.Result, mrOk);
    EXPECT_EQ(Run.OkClicks, 2);
}

TEST(ButtonTest, TheDefaultRoleMovesBetweenButtonsAndLeavesWithTheButton) {
    TForm Form(nullptr);
    auto* A = new TButton(&Form);
    auto* B = new TButton(&Form);
    // Before Show the default role is only recorded. After Show it appears as BS_DEFPUSHBUTTON in
    // the handle's style.
    A->SetDefault(true);
    Form.Show();
    EXPECT_EQ(Form.DefaultButton, A);
    EXPECT_EQ(GetWindowLongPtrW(A->Handle(), GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    // Making B the default takes the role, and the BS_DEFPUSHBUTTON style, away from A, leaving
    // one default per form.
    B->SetDefault(true);
    EXPECT_FALSE(A->Default());
    EXPECT_EQ(Form.DefaultButton, B);
    EXPECT_EQ(GetWindowLongPtrW(A->Handle(), GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);
    B->SetCancel(true);
    // Deleting B, which was both the default and the cancel button, clears both of the form's
    // pointers to it.
    delete B;
    EXPECT_EQ(Form.DefaultButton, nullptr);
    EXPECT_EQ(Form.CancelButton, nullptr);
    int Clicks = 0;
    A->OnClick = [&](TObject*) { ++Clicks; };
    // A still works after its sibling is gone: the mouse click and Click() each fire OnClick once,
    // for two in all.
    ClickCentre(*A);
    A->Click();
    EXPECT_EQ(Clicks, 2);
}

TEST(ButtonTest, ALinkedActionGivesCaptionAndStateAndRunsWhenThereIsNoOnClick) {
    TForm Form(nullptr);
    TAction Action(&Form);
    Action.SetCaption("Settings...");
    int Runs = 0;
    Action.OnExecute = [&](TObject*) { ++Runs; };
    auto* Button = new TButton(&Form);
    // The button has no OnClick, so a click runs the action's OnExecute. Caption and enabled state
    // come from the action and follow later changes to it.
    Button->SetAction(&Action);
    Form.Show();
    EXPECT_EQ(Button->Caption(), "Settings...");
    ClickCentre(*Button);
    EXPECT_EQ(Runs, 1);
    Action.SetEnabled(false);  // as an idle update would
    EXPECT_FALSE(IsWindowEnabled(Button->Handle()));
    Action.SetCaption("Networks");
    wchar_t Text[32] = {};
    GetWindowTextW(Button->Handle(), Text, 32);
    EXPECT_STREQ(Text, L"Networks");
}

TEST(CheckBoxTest, UserClicksFireChangeThenClickAndCodeFiresOnlyChange) {
    TForm Form(nullptr);
    auto* Box = new TCheckBox(&Form);
    Box->SetCaption("Start automatically");
    std::string Log;
    Box->OnChange = [&](TObject*) { Log += "change "; };
    Box->OnClick = [&](TObject*) { Log += "click "; };
    Box->SetChecked(true);  // before the handle: kept and shown later
    EXPECT_EQ(Log, "change ");
    Form.Show();
    EXPECT_EQ(SendMessageW(Box->Handle(), BM_GETCHECK, 0, 0), BST_CHECKED);

    Log.clear();
    // A user click toggles the state and fires OnChange before OnClick.
    ClickCentre(*Box);
    EXPECT_FALSE(Box->Checked());
    EXPECT_EQ(SendMessageW(Box->Handle(), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(Log, "change click ");

    Log.clear();
    // A change made by code fires only OnChange, and only when the state actually changes.
    Box->SetChecked(true);
    Box->SetChecked(true);  // no change, no event
    EXPECT_EQ(Log, "change ");
    EXPECT_EQ(SendMessageW(Box->Handle(), BM_GETCHECK, 0, 0), BST_CHECKED);

    // With AllowGrayed a click cycles through the third state.
    Box->SetAllowGrayed(true);
    // BM_CLICK clicks as a user would. With AllowGrayed on, checked goes to grayed, then grayed
    // goes to unchecked.
    SendMessageW(Box->Handle(), BM_CLICK, 0, 0);
    EXPECT_EQ(Box->State(), TCheckBoxState::Grayed);
    EXPECT_EQ(SendMessageW(Box->Handle(), BM_GETCHECK, 0, 0), BST_INDETERMINATE);
    SendMessageW(Box->Handle(), BM_CLICK, 0, 0);
    EXPECT_EQ(Box->State(), TCheckBoxState::Unchecked);
}

TEST(RadioButtonTest, CheckingOneUnchecksItsSiblingsButNotThoseOfAnotherParent) {
    TForm Form(nullptr);
    Form.SetClientSizeDip(300, 200);
    // Three radio buttons share the form as parent. Other sits in a panel and so belongs to a
    // separate group.
    TRadioButton* R[3];
    std::string Log;
    for (int I = 0; I < 3; ++I) {
        R[I] = new TRadioButton(&Form);
        R[I]->SetBoundsDip(10, 10 + 25 * I, 100, 20);
        R[I]->SetCaption("Option " + std::to_string(I));
        // Each handler logs its index and whether its button is now checked, so the log shows the
        // order of events.
        R[I]->OnChange = [&, I](TObject*) { Log += std::to_string(I) + (R[I]->Checked() ? "+ " : "- "); };
        R[I]->OnClick = [&, I](TObject*) { Log += "click" + std::to_string(I) + " "; };
    }
    auto* Panel = new TPanel(&Form);
    Panel->SetBoundsDip(150, 10, 120, 60);
    auto* Other = new TRadioButton(Panel);
    // Other and R[0] are both checked before Show, and neither unchecks the other because their
    // parents differ.
    Other->SetChecked(true);
    R[0]->SetChecked(true);
    Form.Show();
    EXPECT_TRUE(Other->Checked());

    Log.clear();
    ClickCentre(*R[1]);
    EXPECT_EQ(Log, "0- 1+ click1 ");  // the sibling first: every handler sees one checked button
    EXPECT_FALSE(R[0]->Checked());
    EXPECT_EQ(SendMessageW(R[0]->Handle(), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(SendMessageW(R[1]->Handle(), BM_GETCHECK, 0, 0), BST_CHECKED);

    Log.clear();
    // A change made by code fires OnChange on the old button, then the new one, but no click.
    // Other, in the panel, stays checked.
    R[2]->SetChecked(true);
    EXPECT_EQ(Log, "1- 2+ ");
    EXPECT_TRUE(Other->Checked());
    // Only the checked button is a tab stop: Tab enters the group at its selection.
    EXPECT_FALSE(GetWindowLongPtrW(R[0]->Handle(), GWL_STYLE) & WS_TABSTOP);
    EXPECT_FALSE(GetWindowLongPtrW(R[1]->Handle(), GWL_STYLE) & WS_TABSTOP);
    EXPECT_TRUE(GetWindowLongPtrW(R[2]->Handle(), GWL_STYLE) & WS_TABSTOP);
}

// ---- radio and check groups ---------------------------------------------------------------------

TEST(RadioGroupTest, ItemsLieInColumnsInsideTheFrameAndOnlyUserSelectionsFireEvents) {
    TForm Form(nullptr);
    Form.SetClientSizeDip(400, 300);
    auto* Group = new TRadioGroup(&Form);
    Group->SetCaption("Graph type");
    Group->SetBoundsDip(10, 10, 300, 120);
    Group->SetItems({"Histogram", "Polyline", "Numeric", "Columns", "Bars"});
    // Five items in two columns fill the first column before the second: items 0 to 2 go in the
    // first, 3 and 4 in the second.
    Group->SetColumns(2);
    int Selections = 0, Clicks = 0;
    Group->OnSelectionChanged = [&](TObject*) { ++Selections; };
    Group->OnClick = [&](TObject*) { ++Clicks; };
    // Selecting by code before Show fires neither OnSelectionChanged nor OnClick.
    Group->SetItemIndex(1);
    Form.Show();
    EXPECT_EQ(Group->ItemIndex(), 1);
    EXPECT_EQ(Selections + Clicks, 0);

    // Three rows in the first column, two in the second, all inside the frame.
    const TRect Area = Group->ChildAreaPx();
    // Each button's window rectangle, border included, is taken in its parent's client pixels and
    // compared with ChildAreaPx.
    for (int I = 0; I < Group->Count(); ++I) {
        const RECT R = RectInParent(Group->Buttons(I)->Handle());
        EXPECT_GE(R.left, Area.Left);
        EXPECT_GE(R.top, Area.Top);
        EXPECT_LE(R.right, Area.Right);
        EXPECT_LE(R.bottom, Area.Bottom);
    }
    // Item 3 heads the second column, level with item 0 and to its right, while item 2 lies below
    // item 1 in the first column.
    EXPECT_EQ(Group->Buttons(3)->BoundsPx().Top, Group->Buttons(0)->BoundsPx().Top);
    EXPECT_GE(Group->Buttons(3)->BoundsPx().Left, Group->Buttons(0)->BoundsPx().Right);
    EXPECT_GT(Group->Buttons(2)->BoundsPx().Top, Group->Buttons(1)->BoundsPx().Top);

    // A user click on a new item fires both events once.
    ClickCentre(*Group->Buttons(3));
    EXPECT_EQ(Group->ItemIndex(), 3);
    EXPECT_EQ(Selections, 1);
    EXPECT_EQ(Clicks, 1);
    ClickCentre(*Group->Buttons(3));  // the selected item again: a click, no new selection
    EXPECT_EQ(Selections, 1);
    EXPECT_EQ(Clicks, 2);

    // Clearing the selection, or renaming an item, by code fires no selection event.
    Group->SetItemIndex(-1);
    EXPECT_EQ(Group->ItemIndex(), -1);
    Group->SetItem(0, "Histogramm");  // renamed in place (translation)
    EXPECT_EQ(Group->Buttons(0)->Caption(), "Histogramm");
    EXPECT_EQ(Selections, 1);

    // One item disabled on its own stays disabled when the group is enabled again.
    Group->SetItemEnabled(2, false);
    // The group's enabled state is applied on top of each item's own, so enabling the group again
    // leaves item 2 disabled and item 1 enabled.
    Group->SetEnabled(false);
    Group->SetEnabled(true);
    EXPECT_FALSE(IsWindowEnabled(Group->Buttons(2)->Handle()));
    EXPECT_TRUE(IsWindowEnabled(Group->Buttons(1)->Handle()));
}

TEST(CheckGroupTest, ReportsTheClickedItemAndKeepsStatesSetByCode) {
    TForm Form(nullptr);
    auto* Group = new TCheckGroup(&Form);
    Group->SetBoundsDip(10, 10, 300, 100);
    Group->SetItems({"Usage Data", "Application Data", "Speed Test Data"});
    Group->SetColumns(2);
    std::vector<int> Clicked;
    // OnItemClick receives the index of the item the user clicked.
    Group->OnItemClick = [&](TObject*, int Index) { Clicked.push_back(Index); };
    // Checking an item by code before Show fires no OnItemClick.
    Group->SetChecked(2, true);
    Form.Show();
    EXPECT_TRUE(Group->Checked(2));
    EXPECT_TRUE(Clicked.empty());
    // Clicking item 1 checks it and leaves item 2's state, set by code, as it was; items are
    // checked independently.
    ClickCentre(*Group->Buttons(1));
    EXPECT_EQ(Clicked, std::vector<int>{1});
    EXPECT_TRUE(Group->Checked(1));
    EXPECT_TRUE(Group->Checked(2));
    EXPECT_FALSE(Group->Checked(0));
}

// ---- containers ---------------------------------------------------------------------------------

TEST(GroupBoxTest, ChildrenLayOutInsideTheFrameBelowTheCaption) {
    TForm Form(nullptr);
    Form.SetClientSizeDip(400, 300);
    auto* Group = new TGroupBox(&Form);
    Group->SetCaption("Notifications");
    Group->SetBoundsDip(10, 10, 200, 120);
    auto* Corner = new TButton(Group);
    Corner->SetBoundsDip(0, 0, 50, 20);
    auto* Bottom = new TPanel(Group);
    Bottom->SetHeight(30);
    Bottom->SetAlign(TAlign::Bottom);
    Form.Show();

    // The caption's height in pixels comes from GetTextMetricsW on the font the group box's handle
    // uses. The old font goes back into the DC before the DC is released.
    HDC Dc = GetDC(Group->Handle());
    HGDIOBJ Old = SelectObject(Dc, reinterpret_cast<HFONT>(SendMessageW(Group->Handle(), WM_GETFONT, 0, 0)));
    TEXTMETRICW Metrics{};
    GetTextMetricsW(Dc, &Metrics);
    SelectObject(Dc, Old);
    ReleaseDC(Group->Handle(), Dc);

    // The button placed at (0, 0) lands below the caption and right of the frame in pixels, while
    // its BoundsDip still reads (0, 0).
    const RECT C = RectInParent(Corner->Handle());
    EXPECT_GE(C.top, Metrics.tmHeight);  // below the caption
    EXPECT_GT(C.left, 0);
    const TSize G = Group->ClientSizePx();
    // The bottom-aligned panel is inset from the frame on the left, right and bottom, and its
    // height of 30 DIPs keeps its scaled pixel value.
    const RECT B = RectInParent(Bottom->Handle());
    EXPECT_GT(B.left, 0);
    EXPECT_LT(B.right, G.Width);
    EXPECT_LT(B.bottom, G.Height);
    EXPECT_EQ(B.bottom - B.top, Form.Scale(30));
    EXPECT_EQ(Corner->BoundsDip().TopLeft(), (TPoint{0, 0}));  // positions stay relative to the inside

    // An auto-size group box wraps its children plus the frame.
    auto* Wrapping = new TGroupBox(&Form);
    Wrapping->SetCaption("Quota summary");
    Wrapping->SetBoundsDip(220, 10, 50, 50);
    auto* Child = new TButton(Wrapping);
    Child->SetBoundsDip(0, 0, 100, 40);
    // Turning auto-size on afterwards grows the 50 by 50 box around its 100 by 40 child plus frame
    // and caption. tmHeight is unscaled so it can be compared with the DIP height.
    Wrapping->SetAutoSize(true);
    EXPECT_GT(Wrapping->Width(), 100);
    EXPECT_GT(Wrapping->Height(), 40 + Form.Unscale(Metrics.tmHeight));
    const RECT W = RectInParent(Child->Handle());
    EXPECT_LE(W.right, Wrapping->ClientSizePx().Width);
    EXPECT_LE(W.bottom, Wrapping->ClientSizePx().Height);
}

TEST(PanelTest, ChildrenStayInsideTheBevelsAndBorder) {
    TForm Form(nullptr);
    Form.SetClientSizeDip(300, 200);
    auto* Panel = new TPanel(&Form);
    Panel->SetAlign(TAlign::Client);
    Panel->SetBevelOuter(TBevelCut::Raised);
    Panel->SetBevelInner(TBevelCut::Lowered);
    Panel->SetBorderWidth(10);
    auto* Fill = new TPanel(Panel);
    Fill->SetAlign(TAlign::Client);
    Form.Show();
    // With BorderWidth 10, the inset of 12 drops to 11 once the inner bevel is removed, so that
    // bevel takes 1 DIP. The client-aligned child fills everything inside the inset.
    const int Inset = Form.Scale(12);
    const TSize P = Panel->ClientSizePx();
    EXPECT_EQ(Fill->BoundsPx(), (TRect{Inset, Inset, P.Width - Inset, P.Height - Inset}));
    Panel->SetBevelInner(TBevelCut::None);
    EXPECT_EQ(Fill->BoundsPx().Left, Form.Scale(11));
}

TEST(FlowPanelTest, ButtonsFlowFromTheRightAndAnAutoSizePanelGrowsWithItsRows) {
    TForm Form(nullptr);
    Form.SetClientSizeDip(400, 300);
    auto* Row = new TFlowPanel(&Form);
    Row->SetBevelOuter(TBevelCut::None);
    // RightLeftTopBottom places the first child at the right. Cancel, created first, ends flush
    // with the panel's right edge, and OK sits to its left.
    Row->SetFlowStyle(TFlowStyle::RightLeftTopBottom);
    Row->SetHeight(31);
    Row->SetAlign(TAlign::Bottom);
    auto* Cancel = new TButton(Row);
    Cancel->SetCaption("Cancel");
    auto* Ok = new TButton(Row);
    Ok->SetCaption("OK");
    TBorderSpacing Left18;
    Left18.Left = 18;
    Cancel->SetBorderSpacing(Left18);
    // Cancel's left spacing of 18 DIPs is the gap between OK's right edge and Cancel's left edge.
    Ok->SetBorderSpacing(Left18);
    Form.Show();
    EXPECT_EQ(Cancel->BoundsPx().Right, Row->ClientSizePx().Width);
    EXPECT_EQ(Ok->BoundsPx().Right + Form.Scale(18), Cancel->BoundsPx().Left);
    EXPECT_EQ(Ok->BoundsPx().Top, Cancel->BoundsPx().Top);

    // Stretched between its anchors it wraps at its width: 75-wide buttons, two to a row.
    auto* Wrapping = new TFlowPanel(&Form);
    Wrapping->SetBevelOuter(TBevelCut::None);
    Wrapping->SetBoundsDip(10, 10, 160, 30);
    Wrapping->SetAnchors(TAnchor::Left | TAnchor::Top | TAnchor::Right);
    TButton* Third = nullptr;
    // Three default-sized buttons. At 75 DIPs each and a width of 160, two buttons (150) fit in a
    // row but three (225) do not.
    for (int I = 0; I < 3; ++I) Third = new TButton(Wrapping);
    Wrapping->SetAutoSize(true);
    // Two rows give a height of 50, so each row is 25 DIPs. The width stays 160 between the
    // anchors.
    EXPECT_EQ(Wrapping->Height(), 50);
    EXPECT_EQ(Wrapping->Width(), 160);
    // A hidden button takes no place in the flow, so the two left fit in one row and the panel
    // shrinks to 25.
    Third->Hide();
    EXPECT_EQ(Wrapping->Height(), 25);
}

TEST(SplitterTest, DraggingResizesTheControlBeforeItWithinMinSize) {
    TForm Form(nullptr);
    Form.SetClientSizeDip(400, 200);
    auto* Tree = new TPanel(&Form);
    Tree->SetWidth(100);
    Tree->SetAlign(TAlign::Left);
    auto* Splitter = new TSplitter(&Form);
    Splitter->SetAlign(TAlign::Left);
    Splitter->MinSize = 30;
    auto* Chart = new TPanel(&Form);
    Chart->SetAlign(TAlign::Client);
    int Moves = 0;
    Splitter->OnMoved = [&](TObject*) { ++Moves; };
    Form.Show();
    // The splitter sits just right of the left-aligned tree, the control it resizes.
    ASSERT_EQ(Splitter->BoundsPx().Left, Tree->BoundsPx().Right);

    // Mouse positions are screen points, given to the splitter in its client coordinates of the moment.
    const auto Drag = [&](int FromX, int ToX) {
        // FromX is in the splitter's client coordinates. The target is worked out in screen points
        // and converted back to client coordinates just before each message.
        POINT Start{FromX, 5};
        ClientToScreen(Splitter->Handle(), &Start);
        SendMessageW(Splitter->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(FromX, 5));
        POINT P{Start.x + ToX - FromX, Start.y};
        ScreenToClient(Splitter->Handle(), &P);
        SendMessageW(Splitter->Handle(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(P.x, P.y));
        // Converted again after the move message, because by then the splitter sits at its new
        // place and the same screen point has different client coordinates.
        POINT Q{Start.x + ToX - FromX, Start.y};
        ScreenToClient(Splitter->Handle(), &Q);
        SendMessageW(Splitter->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(Q.x, Q.y));
    };
    const int Width0 = Tree->BoundsPx().Width();
    // Worked drag: moving 50 DIPs' worth of pixels to the right widens the tree by exactly that
    // and fires OnMoved once, and the chart then starts at the splitter's right edge.
    Drag(2, 2 + Form.Scale(50));
    EXPECT_EQ(Tree->BoundsPx().Width(), Width0 + Form.Scale(50));
    EXPECT_EQ(Chart->BoundsPx().Left, Splitter->BoundsPx().Right);
    EXPECT_EQ(Moves, 1);
    // A drag far to the left is held at MinSize, so the tree keeps 30 DIPs.
    Drag(2, -1000);
    EXPECT_EQ(Tree->BoundsPx().Width(), Form.Scale(30));
    Drag(2, 5000);  // the chart keeps MinSize too
    EXPECT_EQ(Chart->BoundsPx().Width(), Form.Scale(30));
    // One OnMoved per drag, clamped or not: three drags give three events.
    EXPECT_EQ(Moves, 3);
}

TEST(PaintBoxTest, PaintsThroughACanvasOverTheParentsBackground) {
    TForm Form(nullptr);
    Form.SetColor(MakeColor(0, 128, 0));
    auto* Box = new TPaintBox(&Form);
    Box->SetBoundsDip(10, 10, 40, 30);
    TSize Seen;
    // OnPaint receives a canvas and the client size in pixels. It fills the left half red, with no
    // pen, and leaves the right half unpainted.
    Box->OnPaint = [&](TObject*, TCanvas& Canvas, TSize SizePx) {
        Seen = SizePx;
        const TBrush Red = TBrush::Solid({255, 0, 0, 255});
        Canvas.Rectangle({0, 0, float(SizePx.Width) / 2, float(SizePx.Height)}, &Red, nullptr);
    };
    Form.Show();
    Box->Repaint();
    EXPECT_EQ(Seen, Box->ClientSizePx());
    HDC Dc = GetDC(Box->Handle());
    // Two pixels in from the left at mid-height is red, where the handler painted.
    EXPECT_EQ(GetPixel(Dc, 2, Seen.Height / 2), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(Dc, Seen.Width - 2, Seen.Height / 2), RGB(0, 128, 0));  // the form shows through
    ReleaseDC(Box->Handle(), Dc);
}

TEST(ImageTest, TakesThePicturesSizeAndBlendsItOverTheParent) {
    TForm Form(nullptr);
    Form.SetColor(MakeColor(0, 0, 255));
    auto* Image = new TImage(&Form);
    TBitmap32 Picture(16, 8);
    Picture.FillRect({0, 0, 8, 8}, {255, 0, 0, 255});  // the right half stays transparent
    Image->SetAutoSize(true);
    Image->SetPicture(Picture);
    Form.Show();
    // With auto-size, the image takes the picture's 16 by 8 pixels expressed in DIPs for the
    // form's DPI, so it shows one screen pixel per picture pixel.
    EXPECT_EQ(Image->BoundsDip().Size(), (TSize{Form.Unscale(16), Form.Unscale(8)}));
    Image->Repaint();
    HDC Dc = GetDC(Image->Handle());
    EXPECT_EQ(GetPixel(Dc, 2, 4), RGB(255, 0, 0));
    // (12, 4) lies in the transparent right half, where the form's blue shows through.
    EXPECT_EQ(GetPixel(Dc, 12, 4), RGB(0, 0, 255));
    ReleaseDC(Image->Handle(), Dc);
}

// ---- edits --------------------------------------------------------------------------------------

TEST(EditTest, TextChangesFireOnChangeOnceWhetherTypedOrSet) {
    TForm Form(nullptr);
    auto* Edit = new TEdit(&Form);
    int Changes = 0;
    Edit->OnChange = [&](TObject*) { ++Changes; };
    // Worked count: SetText before the handle gives 1, the same text again adds none, a new text
    // makes 2, Clear makes 3, and each of the three typed characters adds one, for 6.
    Edit->SetText("abc");  // before the handle
    EXPECT_EQ(Changes, 1);
    Form.Show();
    wchar_t Buffer[16] = {};
    GetWindowTextW(Edit->Handle(), Buffer, 16);
    EXPECT_STREQ(Buffer, L"abc");
    Edit->SetText("abc");
    EXPECT_EQ(Changes, 1);
    // Non-ASCII text comes back through the UTF-8 interface unchanged.
    Edit->SetText("Grüße");
    EXPECT_EQ(Changes, 2);
    EXPECT_EQ(Edit->Text(), "Grüße");
    Edit->Clear();
    Type(Edit->Handle(), L"42x");
    EXPECT_EQ(Edit->Text(), "42x");
    EXPECT_EQ(Changes, 6);
}

TEST(EditTest, TypingObeysMaxLengthNumbersOnlyAndReadOnly) {
    struct TCase {
        const char* Name;
        std::function<void(TEdit&)> Setup;
        const wchar_t* Typed;
        const char* Expected;
    };
    // 'numbers only' keeps just the digits of a1-2., refusing the minus sign and the point along
    // with the letters.
    const TCase Cases[] = {
        {"plain", [](TEdit&) {}, L"a1b2", "a1b2"},
        {"max length", [](TEdit& E) { E.SetMaxLength(3); }, L"12345", "123"},
        {"numbers only", [](TEdit& E) { E.SetNumbersOnly(true); }, L"a1-2.", "12"},
        {"read only", [](TEdit& E) { E.SetReadOnly(true); }, L"abc", ""},
    };
    // Each case gets a fresh form and edit, and its setting is applied after Show, to a handle
    // that already exists.
    for (const TCase& C : Cases) {
        TForm Form(nullptr);
        auto* Edit = new TEdit(&Form);
        Form.Show();
        C.Setup(*Edit);
        Type(Edit->Handle(), C.Typed);
        EXPECT_EQ(Edit->Text(), C.Expected) << C.Name;
    }
}

TEST(EditTest, PasswordCharCueBannerAndSelectionReachTheHandle) {
    TForm Form(nullptr);
    auto* Edit = new TEdit(&Form);
    Edit->SetPasswordChar(L'*');
    Edit->SetTextHint("Search");
    // All three are set before Show, and each must reach the handle when it is created.
    Edit->SetText("secret");
    Form.Show();
    EXPECT_EQ(SendMessageW(Edit->Handle(), EM_GETPASSWORDCHAR, 0, 0), L'*');
    wchar_t Cue[32] = {};
    SendMessageW(Edit->Handle(), EM_GETCUEBANNER, reinterpret_cast<WPARAM>(Cue), 32);
    EXPECT_STREQ(Cue, L"Search");
    // A new hint set after Show replaces the cue banner on the live handle.
    Edit->SetTextHint("Filter");
    SendMessageW(Edit->Handle(), EM_GETCUEBANNER, reinterpret_cast<WPARAM>(Cue), 32);
    EXPECT_STREQ(Cue, L"Filter");
    // SelectAll covers the six characters of the text: the selection runs from 0 to 6.
    Edit->SelectAll();
    DWORD Start = 0, End = 0;
    SendMessageW(Edit->Handle(), EM_GETSEL, reinterpret_cast<WPARAM>(&Start), reinterpret_cast<LPARAM>(&End));
    EXPECT_EQ(Start, 0u);
    EXPECT_EQ(End, 6u);
    // A password char of 0 turns masking off and leaves the text as it was.
    Edit->SetPasswordChar(0);
    EXPECT_EQ(SendMessageW(Edit->Handle(), EM_GETPASSWORDCHAR, 0, 0), 0);
    EXPECT_EQ(Edit->Text(), "secret");
}

TEST(LabeledEditTest, TheLabelStaysAboveTheEditWhenItMovesOrChangesCaption) {
    TForm Form(nullptr);
    Form.SetClientSizeDip(400, 300);
    auto* Edit = new TLabeledEdit(&Form);
    Edit->SetBoundsDip(20, 60, 150, 23);
    Edit->EditLabel()->SetCaption("Password");
    Form.Show();
    TLabel* Label = Edit->EditLabel();
    // The label sits above the edit, left-aligned with it, with its bottom LabelSpacing DIPs above
    // the edit's top.
    EXPECT_EQ(Label->Left(), 20);
    EXPECT_EQ(Label->BoundsDip().Bottom, 60 - Edit->LabelSpacing());

    Edit->SetBoundsDip(40, 100, 150, 23);
    // The label follows a move later rather than during SetBoundsDip, so the test waits. Its new
    // bottom, 97, is three DIPs above the edit's new top of 100.
    EXPECT_TRUE(PumpUntil([&] { return Label->Left() == 40; }));
    EXPECT_EQ(Label->BoundsDip().Bottom, 97);
    const int Narrow = Label->Width();
    Label->SetCaption("Please enter the password");
    // A longer caption widens the label while its bottom stays at 97, again only after a wait. In
    // pixels that bottom is 97 scaled to the form's DPI.
    EXPECT_TRUE(PumpUntil([&] { return Label->BoundsDip().Bottom == 97 && Label->Width() > Narrow; }));
    EXPECT_EQ(RectInParent(Label->Handle()).bottom, Form.Scale(97));

    // Placed on the left, the label ends LabelSpacing DIPs before the edit and is centred on it
    // vertically. In integer arithmetic 100 + 23 / 2 is 111, and the label's centre must be within
    // 1 of that.
    Edit->SetLabelPosition(TLabelPosition::Left);
    EXPECT_EQ(Label->BoundsDip().Right, 40 - Edit->LabelSpacing());
    EXPECT_NEAR(Label->Top() + Label->Height() / 2, 100 + 23 / 2, 1);

    // Visibility and the enabled state pass from the edit to its label.
    Edit->SetVisible(false);
    EXPECT_FALSE(IsWindowVisible(Label->Handle()));
    Edit->SetVisible(true);
    Edit->SetEnabled(false);
    EXPECT_FALSE(Label->Enabled());
}

TEST(SpinEditTest, ArrowsStepByIncrementAndTypedValuesAreClampedOnExit) {
    TForm Form(nullptr);
    auto* Spin = new TSpinEdit(&Form);
    Spin->SetMinValue(10);
    Spin->SetMaxValue(100);
    Spin->SetIncrement(5);
    Spin->SetValue(50);
    auto* Other = new TEdit(&Form);
    // A second edit placed below, to move the focus to.
    MoveTo(Other, 0, 40);
    int Changes = 0;
    Spin->OnChange = [&](TObject*) { ++Changes; };
    Form.Show();
    EXPECT_EQ(Spin->Text(), "50");
    HWND Arrows = FindWindowExW(Spin->Handle(), nullptr, UPDOWN_CLASSW, nullptr);
    ASSERT_NE(Arrows, nullptr);
    RECT A;
    GetClientRect(Arrows, &A);
    // ClickAt goes straight to the up-down child found by its class. One click on the upper arrow
    // steps by the increment of 5, from 50 to 55.
    ClickAt(Arrows, A.right / 2, 2);  // the upper arrow
    EXPECT_EQ(Spin->Value(), 55);
    EXPECT_EQ(Changes, 1);
    ClickAt(Arrows, A.right / 2, A.bottom - 2);
    EXPECT_EQ(Spin->Value(), 50);
    Spin->SetFocus();
    SendMessageW(Spin->Handle(), WM_KEYDOWN, VK_UP, 1);
    EXPECT_EQ(Spin->Text(), "55");

    Spin->SetValue(12);
    // One step down from 12 would give 7, below the minimum of 10, so the value stops at 10.
    ClickAt(Arrows, A.right / 2, A.bottom - 2);
    EXPECT_EQ(Spin->Value(), 10);  // not 7

    Spin->Clear();
    // The typed 250 is already held to 100 in Value, while the text keeps what was typed.
    Type(Spin->Handle(), L"250");
    EXPECT_EQ(Spin->Value(), 100);
    EXPECT_EQ(Spin->Text(), "250");  // typing is not interrupted
    Changes = 0;
    // Leaving the control writes the clamped value into the text and fires OnChange once. Changes
    // was reset so that only this event is counted.
    Other->SetFocus();
    EXPECT_EQ(Spin->Text(), "100");
    EXPECT_EQ(Changes, 1);

    Spin->SetFocus();
    Spin->Clear();  // no number: the last one stands
    EXPECT_EQ(Spin->Value(), 100);
    Other->SetFocus();
    EXPECT_EQ(Spin->Text(), "100");
    // Out-of-range values given by code are held to MinValue as well.
    Spin->SetValue(-5);
    EXPECT_EQ(Spin->Value(), 10);
    Spin->SetMaxValue(8);  // the range moves under the value
    EXPECT_EQ(Spin->Text(), "8");
}

TEST(UpDownTest, TheAssociateNeverGetsThousandsSeparators) {
    TForm Form(nullptr);
    auto* Minutes = new TEdit(&Form);
    Minutes->SetNumbersOnly(true);
    auto* Arrows = new TUpDown(&Form);
    MoveTo(Arrows, 125, 0);
    Arrows->SetRange(5, 1440);
    Arrows->SetIncrement(5);
    // The associate's text shows the position as plain digits, and VK_UP in the associate steps it
    // by the increment of 5.
    Arrows->SetAssociate(Minutes);
    Arrows->SetPosition(1435);
    Form.Show();
    EXPECT_EQ(Minutes->Text(), "1435");
    Minutes->SetFocus();
    SendMessageW(Minutes->Handle(), WM_KEYDOWN, VK_UP, 1);
    // 1435 + 5 = 1440, the maximum. Another step stays there while wrapping is off.
    EXPECT_EQ(Minutes->Text(), "1440");
    SendMessageW(Minutes->Handle(), WM_KEYDOWN, VK_UP, 1);
    EXPECT_EQ(Minutes->Text(), "1440");
    // With wrap on, a step up from the maximum wraps around to the minimum, 5.
    Arrows->SetWrap(true);
    SendMessageW(Minutes->Handle(), WM_KEYDOWN, VK_UP, 1);
    EXPECT_EQ(Arrows->Position(), 5);
}

TEST(FileNameEditTest, TheBrowseButtonTakesTheChosenFileWithTheDefaultExtension) {
    wchar_t Temp[MAX_PATH] = {};
    // InitialDir points the dialog at the temporary directory.
    GetTempPathW(MAX_PATH, Temp);
    TForm Form(nullptr);
    auto* Edit = new TFileNameEdit(&Form);
    Edit->SetWidth(250);
    Edit->DialogKind = TFileDialogKind::Save;
    Edit->Filter = "Plain text|*.txt";
    Edit->DefaultExt = ".txt";
    Edit->InitialDir = WideToUtf8(Temp);
    int Changes = 0;
    Edit->OnChange = [&](TObject*) { ++Changes; };
    Form.Show();
    // Inside the edit's border, and the text stops short of it.
    const RECT B = RectInParent(Edit->Button()->Handle());
    // The browse button sits inside the edit, flush with its client area's right edge. The edit's
    // right margin, the high word of EM_GETMARGINS, must be at least the button's width, so text
    // stops short of it.
    EXPECT_EQ(B.right, Edit->ClientSizePx().Width);
    const LRESULT Margins = SendMessageW(Edit->Handle(), EM_GETMARGINS, 0, 0);
    EXPECT_GE(HIWORD(Margins), B.right - B.left);

    // The tick count makes the name unique, so no earlier file matches it.
    const std::wstring Name = L"kovalix-file-name-edit-" + std::to_wstring(GetTickCount());
    WhenDialogOpens([&](HWND Dialog) {
        SetDlgItemTextW(Dialog, 0x480, Name.c_str());  // edt1 / cmb13: the file name field
        SetDlgItemTextW(Dialog, 0x47c, Name.c_str());
        PostMessageW(Dialog, WM_COMMAND, IDOK, 0);
    });
    // BM_CLICK opens the save dialog and returns only after it closes; meanwhile the timer set
    // just before drives it.
    SendMessageW(Edit->Button()->Handle(), BM_CLICK, 0, 0);
    std::wstring Chosen = Utf8ToWide(Edit->FileName());
    // The chosen path is compared in lowercase. It must end with the typed name plus DefaultExt
    // and be longer than that, since it holds the directory too.
    for (wchar_t& C : Chosen) C = static_cast<wchar_t>(std::towlower(C));
    std::wstring Expected = Name + L".txt";
    EXPECT_GT(Chosen.size(), Expected.size());
    EXPECT_EQ(Chosen.substr(Chosen.size() - Expected.size()), Expected) << Edit->FileName();
    EXPECT_EQ(Changes, 1);
}

// ---- track bar, date picker, colour button -------------------------------------------------------

TEST(TrackBarTest, KeysMoveTheThumbAndEveryChangeOfPositionFiresOnChange) {
    TForm Form(nullptr);
    auto* Track = new TTrackBar(&Form);
    Track->SetRange(1, 10);
    int Changes = 0;
    Track->OnChange = [&](TObject*) { ++Changes; };
    // A position set before the handle exists fires OnChange and reaches the handle at Show.
    Track->SetPosition(3);
    EXPECT_EQ(Changes, 1);
    Form.Show();
    EXPECT_EQ(SendMessageW(Track->Handle(), TBM_GETPOS, 0, 0), 3);
    Track->SetFocus();
    // Keys go to the focused track bar: Right steps by one, End jumps to the maximum, and each
    // fires OnChange.
    SendMessageW(Track->Handle(), WM_KEYDOWN, VK_RIGHT, 1);
    EXPECT_EQ(Track->Position(), 4);
    EXPECT_EQ(Changes, 2);
    SendMessageW(Track->Handle(), WM_KEYDOWN, VK_END, 1);
    EXPECT_EQ(Track->Position(), 10);
    EXPECT_EQ(Changes, 3);
    Track->SetPosition(25);  // held at Max, which it already is
    EXPECT_EQ(Track->Position(), 10);
    EXPECT_EQ(Changes, 3);
    // Switching orientation shows in the style bits and keeps the position.
    Track->SetOrientation(TTrackBarOrientation::Vertical);
    EXPECT_TRUE(GetWindowLongPtrW(Track->Handle(), GWL_STYLE) & TBS_VERT);
    EXPECT_EQ(Track->Position(), 10);
    // Narrowing the range below the position moves the position to the new maximum of 5, with one
    // OnChange.
    Track->SetRange(1, 5);
    EXPECT_EQ(Track->Position(), 5);
    EXPECT_EQ(Changes, 4);
}

// ---- values kept in the controls -----------------------------------------------------------------

// A message as another program sends it: from another thread, delivered while this one pumps.
LRESULT SendFromOutside(HWND Window, UINT Msg, WPARAM W, LPARAM L) {
    std::atomic<bool> Done{false};
    LRESULT Result = 0;
    // A cross-thread SendMessageW waits until the receiving thread handles the message, which
    // happens only while that thread pumps or waits for messages. So this thread pumps until the
    // sender finishes. Done is atomic because it is read here while the sender writes it, and
    // Result is read only after join.
    std::thread Sender([&] {
        Result = SendMessageW(Window, Msg, W, L);
        Done = true;
    });
    PumpUntil([&] { return Done.load(); });
    Sender.join();
    return Result;
}

// Globals read by the hook procedure, which gets no context pointer: the window whose messages are
// counted, and the running count.
HWND GCountedWindow = nullptr;
int GCountedMessages = 0;

LRESULT CALLBACK CountMessages(int Code, WPARAM W, LPARAM L) {
    const auto* Sent = reinterpret_cast<const CWPSTRUCT*>(L);
    // A WH_CALLWNDPROC hook sees messages sent to this thread's windows, and IsChild also matches
    // any descendant of GCountedWindow.
    if (Code == HC_ACTION && (Sent->hwnd == GCountedWindow || IsChild(GCountedWindow, Sent->hwnd))) ++GCountedMessages;
    return CallNextHookEx(nullptr, Code, W, L);
}

// The messages Action sends to Window and its children.
int MessagesDuring(HWND Window, const std::function<void()>& Action) {
    GCountedWindow = Window;
    GCountedMessages = 0;
    // Installed for the current thread only, with no module, just around Action, and removed
    // afterwards.
    HHOOK Hook = SetWindowsHookExW(WH_CALLWNDPROC, &CountMessages, nullptr, GetCurrentThreadId());
    Action();
    UnhookWindowsHookEx(Hook);
    return GCountedMessages;
}

TEST(ControlValueTest, EveryWayOfChangingAValueReachesWhatTheProgramReadsWithoutAMessagePerRead) {
    const auto SelectAll = [](TControl& C) { SendMessageW(C.Handle(), EM_SETSEL, 0, -1); };
    const auto Edit = [](TForm& F) -> TControl* {
        auto* E = new TEdit(&F);
        E->SetText("one");
        return E;
    };
    const auto Spin = [](TForm& F) -> TControl* {
        auto* S = new TSpinEdit(&F);
        S->SetMaxValue(100);
        S->SetValue(10);
        return S;
    };
    const auto Combo = [](TForm& F) -> TControl* {
        auto* C = new TComboBox(&F);
        C->Items().AddStrings({"alpha", "bravo", "charlie", "delta"});
        C->SetItemIndex(1);
        return C;
    };
    const auto Track = [](TForm& F) -> TControl* {
        auto* T = new TTrackBar(&F);
        T->SetRange(0, 10);
        T->SetPosition(3);
        return T;
    };
    // Each reader returns a string, so one table can compare values of every kind. The spin and
    // combo readers join the number and the text, so both must agree.
    const auto EditText = [](TControl& C) { return static_cast<TEdit&>(C).Text(); };
    const auto SpinValue = [](TControl& C) {
        auto& S = static_cast<TSpinEdit&>(C);
        return std::to_string(S.Value()) + " " + S.Text();
    };
    const auto ComboItem = [](TControl& C) {
        auto& Box = static_cast<TComboBox&>(C);
        return std::to_string(Box.ItemIndex()) + " " + Box.Text();
    };
    const auto TrackPosition = [](TControl& C) { return std::to_string(static_cast<TTrackBar&>(C).Position()); };
    // Key(VK) builds a Change that focuses the control, then presses and releases that key.
    const auto Key = [](WPARAM VirtualKey) {
        return [VirtualKey](TControl& C) {
            C.SetFocus();
            SendMessageW(C.Handle(), WM_KEYDOWN, VirtualKey, 1);
            // The key-up sets bits 30 and 31 (the key was down and is now released) and keeps a
            // repeat count of 1.
            SendMessageW(C.Handle(), WM_KEYUP, VirtualKey, 0xC0000001);
        };
    };
    struct TCase {
        const char* Name;
        std::function<TControl*(TForm&)> Make;
        std::function<void(TControl&)> Change;
        std::function<std::string(TControl&)> Read;
        std::string Expected;
    };
    // Worked values: the edit starts as 'one', so cutting characters 0 to 2 leaves 'e' and
    // deleting the first leaves 'ne'. The combo starts at index 1, 'bravo', so deleting item 0
    // gives '0 bravo' and inserting before it gives '2 bravo'. The spin edit steps from 10 to 11.
    // A track bar maximum of 2 pulls position 3 down to 2.
    const TCase Cases[] = {
        {"edit: typed", Edit,
         [&](TControl& C) {
             SelectAll(C);
             Type(C.Handle(), L"typed");
         },
         EditText, "typed"},
        {"edit: pasted", Edit,
         [&](TControl& C) {
             // The clipboard is filled first, and the paste then replaces the whole selected text.
             SetClipboardText("pasted");
             SelectAll(C);
             SendMessageW(C.Handle(), WM_PASTE, 0, 0);
         },
         EditText, "pasted"},
        {"edit: cut", Edit,
         [](TControl& C) {
             SendMessageW(C.Handle(), EM_SETSEL, 0, 2);
             SendMessageW(C.Handle(), WM_CUT, 0, 0);
         },
         EditText, "e"},
        {"edit: Delete key", Edit,
         [&](TControl& C) {
             C.SetFocus();
             // The first character is selected, so Delete removes it.
             SendMessageW(C.Handle(), EM_SETSEL, 0, 1);
             Key(VK_DELETE)(C);
         },
         EditText, "ne"},
        {"edit: typing undone", Edit,
         [&](TControl& C) {
             SelectAll(C);
             Type(C.Handle(), L"two");
             // EM_UNDO reverts the typed 'two', and the read must see 'one' again.
             SendMessageW(C.Handle(), EM_UNDO, 0, 0);
         },
         EditText, "one"},
        {"edit: set by another program", Edit,
         [](TControl& C) { SendFromOutside(C.Handle(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"outside")); },
         EditText, "outside"},
        {"edit: set by code", Edit, [](TControl& C) { static_cast<TEdit&>(C).SetText("code"); }, EditText, "code"},
        {"spin edit: upper arrow", Spin,
         [](TControl& C) {
             HWND Arrows = FindWindowExW(C.Handle(), nullptr, UPDOWN_CLASSW, nullptr);
             RECT A;
             GetClientRect(Arrows, &A);
             ClickAt(Arrows, A.right / 2, 2);
         },
         SpinValue, "11 11"},
        {"spin edit: Up key", Spin, Key(VK_UP), SpinValue, "11 11"},
        {"spin edit: typed", Spin,
         [&](TControl& C) {
             SelectAll(C);
             Type(C.Handle(), L"42");
         },
         SpinValue, "42 42"},
        {"spin edit: set by another program", Spin,
         [](TControl& C) { SendFromOutside(C.Handle(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"77")); }, SpinValue,
         "77 77"},
        {"combo box: Down key", Combo, Key(VK_DOWN), ComboItem, "2 charlie"},
        {"combo box: an item's initial typed", Combo,
         [](TControl& C) {
             C.SetFocus();
             // A typed 'd' selects 'delta', the item it starts.
             SendMessageW(C.Handle(), WM_CHAR, 'd', 1);
         },
         ComboItem, "3 delta"},
        {"combo box: selected by another program", Combo,
         [](TControl& C) { SendFromOutside(C.Handle(), CB_SETCURSEL, 0, 0); }, ComboItem, "0 alpha"},
        {"combo box: an earlier item deleted by code", Combo,
         [](TControl& C) { static_cast<TComboBox&>(C).Items().Delete(0); }, ComboItem, "0 bravo"},
        {"combo box: an item inserted before it by code", Combo,
         [](TControl& C) { static_cast<TComboBox&>(C).Items().Insert(0, TListItem{"zulu"}); }, ComboItem, "2 bravo"},
        {"combo box: cleared", Combo, [](TControl& C) { static_cast<TComboBox&>(C).Clear(); }, ComboItem, "-1 "},
        {"combo box: set by code", Combo, [](TControl& C) { static_cast<TComboBox&>(C).SetItemIndex(3); }, ComboItem,
         "3 delta"},
        {"track bar: Right key", Track, Key(VK_RIGHT), TrackPosition, "4"},
        {"track bar: set by another program", Track,
         [](TControl& C) { SendFromOutside(C.Handle(), TBM_SETPOS, TRUE, 8); }, TrackPosition, "8"},
        {"track bar: range narrowed by another program", Track,
         [](TControl& C) { SendFromOutside(C.Handle(), TBM_SETRANGEMAX, TRUE, 2); }, TrackPosition, "2"},
        {"track bar: set by code", Track, [](TControl& C) { static_cast<TTrackBar&>(C).SetPosition(6); }, TrackPosition,
         "6"},
    };
    // Each case gets a fresh form and control, shown before it is read, changed and read again.
    for (const TCase& Case : Cases) {
        TForm Form(nullptr);
        TControl* Control = Case.Make(Form);
        Form.Show();
        Case.Read(*Control);  // what the program saw before the change
        Case.Change(*Control);
        EXPECT_EQ(Case.Read(*Control), Case.Expected) << Case.Name;
        // The third read runs under the hook, so any message it sent to the control or its
        // children would be counted; the expected count is zero.
        EXPECT_EQ(MessagesDuring(Control->Handle(), [&] { Case.Read(*Control); }), 0) << Case.Name;
    }
}

TEST(DateTimePickerTest, KeepsTheOtherPartAndReportsChangesByCodeAndByTheUser) {
    TForm Form(nullptr);
    auto* Picker = new TDateTimePicker(&Form);
    int Changes = 0;
    Picker->OnChange = [&](TObject*) { ++Changes; };
    // The value is set before Show, fires one OnChange, and must reach the handle.
    const TDateTime Value = EncodeDate(2024, 2, 28) + EncodeTime(13, 30, 0, 0);
    Picker->SetDateTime(Value);
    EXPECT_EQ(Changes, 1);
    Form.Show();
    SYSTEMTIME S{};
    ASSERT_EQ(SendMessageW(Picker->Handle(), DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&S)), GDT_VALID);
    EXPECT_EQ(S.wYear, 2024);
    EXPECT_EQ(S.wMonth, 2);
    EXPECT_EQ(S.wDay, 28);
    EXPECT_NEAR(Picker->DateTime(), Value, 1e-7);

    // SetDate keeps the time part, and setting the same date again fires nothing.
    Picker->SetDate(EncodeDate(2024, 3, 1));
    EXPECT_NEAR(Picker->DateTime(), EncodeDate(2024, 3, 1) + EncodeTime(13, 30, 0, 0), 1e-7);
    EXPECT_EQ(Changes, 2);
    Picker->SetDate(EncodeDate(2024, 3, 1));
    EXPECT_EQ(Changes, 2);

    // The user picks the first field of the date with the mouse and steps it with an arrow key.
    Picker->SetFocus();
    Picker->Update();  // the control finds its fields while painting
    // Scale(6) pixels in from the left, at mid-height, falls inside the first field. Up then steps
    // that field, fires OnChange, and leaves the time untouched.
    ClickAt(Picker->Handle(), Form.Scale(6), Picker->ClientSizePx().Height / 2);
    SendMessageW(Picker->Handle(), WM_KEYDOWN, VK_UP, 1);
    EXPECT_EQ(Changes, 3);
    EXPECT_NE(Picker->Date(), EncodeDate(2024, 3, 1));
    EXPECT_NEAR(Picker->Time(), EncodeTime(13, 30, 0, 0), 1e-7);

    const TDateTime Before = Picker->DateTime();
    // Switching to time-only display changes the style bits but not the stored value.
    Picker->SetKind(TDateTimeKind::Time);
    EXPECT_TRUE(GetWindowLongPtrW(Picker->Handle(), GWL_STYLE) & DTS_TIMEFORMAT);
    EXPECT_NEAR(Picker->DateTime(), Before, 1e-7);
}

TEST(ColorButtonTest, TheDialogChangesTheColourAndCancelLeavesIt) {
    TForm Form(nullptr);
    auto* Button = new TColorButton(&Form);
    Button->SetCaption("Background");
    Button->SetAutoSize(true);
    int Changes = 0, Clicks = 0;
    Button->OnColorChanged = [&](TObject*) { ++Changes; };
    Button->OnClick = [&](TObject*) { ++Clicks; };
    // A colour set by code fires OnColorChanged once.
    Button->SetButtonColor(MakeColor(10, 20, 30));
    EXPECT_EQ(Changes, 1);
    Form.Show();
    // With auto-size on, the button's bounds equal its preferred size.
    EXPECT_EQ(Button->BoundsDip().Size(), Button->PreferredSizeDip());

    // The action fills the dialog's red, green and blue fields and posts OK. It is armed before
    // the click, because the click returns only after the dialog closes.
    WhenDialogOpens([](HWND Dialog) {
        SetDlgItemTextW(Dialog, 706, L"200");  // the red, green and blue fields
        SetDlgItemTextW(Dialog, 707, L"100");
        SetDlgItemTextW(Dialog, 708, L"50");
        PostMessageW(Dialog, WM_COMMAND, IDOK, 0);
    });
    ClickCentre(*Button);
    // The new colour brings one more OnColorChanged, and the press counts as one OnClick.
    EXPECT_EQ(Button->ButtonColor(), MakeColor(200, 100, 50));
    EXPECT_EQ(Changes, 2);
    EXPECT_EQ(Clicks, 1);

    // Space presses it from the keyboard.
    WhenDialogOpens([](HWND Dialog) { PostMessageW(Dialog, WM_COMMAND, IDCANCEL, 0); });
    Button->SetFocus();
    // A push button acts when Space is released, so the key goes down and then up. The dialog is
    // cancelled, leaving the colour and the change count as they were, while OnClick still fires.
    SendMessageW(Button->Handle(), WM_KEYDOWN, VK_SPACE, 1);
    SendMessageW(Button->Handle(), WM_KEYUP, VK_SPACE, 1);
    EXPECT_EQ(Button->ButtonColor(), MakeColor(200, 100, 50));
    EXPECT_EQ(Changes, 2);
    EXPECT_EQ(Clicks, 2);
}

// ---- every control ------------------------------------------------------------------------------

TEST(StdControlsTest, TabWalksTheFocusableControlsInOrderIntoContainers) {
    TForm Form(nullptr);
    Form.SetClientSizeDip(400, 300);
    auto* First = new TEdit(&Form);
    auto* Check = new TCheckBox(&Form);
    MoveTo(Check, 0, 30);
    auto* Disabled = new TButton(&Form);
    MoveTo(Disabled, 0, 60);
    Disabled->SetEnabled(false);
    auto* Label = new TLabel(&Form);
    Label->SetCaption("Size");
    MoveTo(Label, 0, 90);
    auto* Group = new TGroupBox(&Form);
    Group->SetBoundsDip(10, 120, 200, 80);
    auto* Inner = new TSpinEdit(Group);
    auto* Track = new TTrackBar(&Form);
    MoveTo(Track, 0, 210);
    Form.Show();
    // The form is brought to the foreground so the focus can move between its controls.
    SetForegroundWindow(Form.Handle());
    First->SetFocus();
    // Tab is posted, not sent, so it passes through Application().ProcessMessages like a real key.
    // The focus is read once the queue has been processed.
    const auto Tab = [&] {
        PostMessageW(GetFocus(), WM_KEYDOWN, VK_TAB, 1);
        Application().ProcessMessages();
        return GetFocus();
    };
    EXPECT_EQ(Tab(), Check->Handle());
    EXPECT_EQ(Tab(), Inner->Handle());  // past the disabled button and the label, into the group
    EXPECT_EQ(Tab(), Track->Handle());
    // From the track bar, Tab wraps back to the first edit.
    EXPECT_EQ(Tab(), First->Handle());
}

TEST(StdControlsTest, ControlsFollowTheFormToAnotherDpi) {
    TForm Form(nullptr);
    Form.SetClientSizeDip(300, 200);
    auto* Label = new TLabel(&Form);
    Label->SetCaption("Average ping");
    MoveTo(Label, 10, 0);
    auto* Group = new TGroupBox(&Form);
    Group->SetCaption("Hours");
    Group->SetBoundsDip(10, 40, 200, 100);
    auto* Inner = new TEdit(Group);
    Inner->SetBoundsDip(5, 5, 100, 23);
    Form.Show();
    const int Dpi = Form.Dpi();
    const TSize LabelDip = Label->PreferredSizeDip();
    const TRect InnerBefore = Inner->BoundsPx();
    const HFONT FontBefore = reinterpret_cast<HFONT>(SendMessageW(Inner->Handle(), WM_GETFONT, 0, 0));

    // Worked numbers at 96 DPI: NewDpi is 144, and the group's DIP rectangle {10, 40, 210, 140}
    // must come out as {15, 60, 315, 210} in pixels.
    const int NewDpi = Dpi * 3 / 2;
    RECT Window;
    GetWindowRect(Form.Handle(), &Window);
    RECT Suggested{Window.left, Window.top, Window.left + (Window.right - Window.left) * 3 / 2,
                   Window.top + (Window.bottom - Window.top) * 3 / 2};
    // WM_DPICHANGED is sent as the system sends it on a move to another monitor: the new DPI twice
    // in wParam, and a suggested window rectangle 1.5 times as large in lParam.
    SendMessageW(Form.Handle(), WM_DPICHANGED, MAKEWPARAM(NewDpi, NewDpi), reinterpret_cast<LPARAM>(&Suggested));
    ASSERT_EQ(Form.Dpi(), NewDpi);

    EXPECT_EQ(Label->PreferredSizeDip(), LabelDip);  // measured at 96 dpi whatever the form's
    EXPECT_EQ(Label->BoundsPx(), ScaleDip(TRect::FromPointSize({10, 0}, LabelDip), NewDpi));
    EXPECT_EQ(Group->BoundsPx(), ScaleDip(TRect{10, 40, 210, 140}, NewDpi));
    // The edit's DIP offset is unchanged, but the frame and caption above it now take more pixels.
    // Its width of 100 DIPs becomes 150 pixels at 144 DPI.
    EXPECT_GT(Inner->BoundsPx().Top, InnerBefore.Top);  // the frame and caption grew
    EXPECT_EQ(Inner->BoundsPx().Width(), ScaleDip(100, NewDpi));
    // The font is rebuilt for the new DPI, so the handle's font changes.
    EXPECT_NE(reinterpret_cast<HFONT>(SendMessageW(Inner->Handle(), WM_GETFONT, 0, 0)), FontBefore);
}

}  // namespace
}  // namespace kovalix::ui
