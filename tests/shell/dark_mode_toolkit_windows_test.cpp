// Dark mode on the toolkit's windows in a program with the common controls 6, as kovalix.exe has them:
// the up-down control of a spin edit paints itself in the palette's colours; the combo box's drop-down
// list, an empty list box and the track bar's thumb come out in them too.
#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "shell/dark_mode.h"
#include "ui/combo_box.h"
#include "ui/edit.h"
#include "ui/form.h"
#include "ui/list_box.h"
#include "ui/track_bar.h"
#include "ui/virtual_tree.h"

namespace kovalix {
namespace {

// Each ordinal the seam is asked for gets this non-null entry point, so every ordinal counts as
// present; it only answers TRUE.
BOOL WINAPI Allow(HWND, BOOL) { return TRUE; }

// Keeps the last child whose class matches the up-down class, compared without case; returning
// TRUE lets the enumeration go on through every child, nested ones included.
BOOL CALLBACK FindUpDown(HWND Child, LPARAM Found) {
    wchar_t Class[32] = {};
    GetClassNameW(Child, Class, 32);
    if (lstrcmpiW(Class, UPDOWN_CLASSW) == 0) *reinterpret_cast<HWND*>(Found) = Child;
    return TRUE;
}

// The palette colours in the 0xRRGGBB form Capture yields, compared exactly; Grey is the colour
// expected for the status bar grip and for the tree's expand box and grid lines.
constexpr uint32_t Face = 0x353535, Window = 0x2A2A2A, Shadow = 0x232323, Grey = 0xA0A0A0;

// A shown window's client pixels as 0xRRGGBB, row by row, after it painted itself.
struct TClientPixels {
    int Width = 0, Height = 0;
    std::vector<uint32_t> Pixels;
    // Row-major lookup with no range check, so X must lie in [0, Width) and Y in [0, Height); for
    // example, with Width 16, (3, 5) reads index 5 * 16 + 3 = 83.
    uint32_t At(int X, int Y) const { return Pixels[static_cast<std::size_t>(Y * Width + X)]; }
};

// Whole: the window with its frame (client edge, border) instead of its client area.
TClientPixels Capture(HWND Wnd, bool Whole = false) {
    RECT Client{};
    GetClientRect(Wnd, &Client);
    if (Whole) {
        // The window rectangle is in screen coordinates; shifting it to the origin turns right and
        // bottom into the frame's width and height.
        GetWindowRect(Wnd, &Client);
        OffsetRect(&Client, -Client.left, -Client.top);
    }
    TClientPixels Out{Client.right, Client.bottom, {}};
    HDC Dc = CreateCompatibleDC(nullptr);
    BITMAPINFO Info{};
    // A negative height makes the DIB top-down, so row 0 is the top row and At(X, Y) matches
    // window coordinates.
    Info.bmiHeader = {sizeof(BITMAPINFOHEADER), Out.Width, -Out.Height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* Bits = nullptr;
    HBITMAP Bitmap = CreateDIBSection(Dc, &Info, DIB_RGB_COLORS, &Bits, nullptr, 0);
    HGDIOBJ Old = SelectObject(Dc, Bitmap);
    // The client is repainted and erased at once, then the frame, so the DC below holds fresh
    // painting rather than whatever was there before.
    RedrawWindow(Wnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    RedrawWindow(Wnd, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
    HDC WindowDc = Whole ? GetWindowDC(Wnd) : GetDC(Wnd);
    // The pixels are copied out of the window's own DC, so the window must already be shown; every
    // test calls Show before capturing.
    BitBlt(Dc, 0, 0, Out.Width, Out.Height, WindowDc, 0, 0, SRCCOPY);
    ReleaseDC(Wnd, WindowDc);
    // GDI may batch drawing, so it is flushed before the DIB memory is read directly.
    GdiFlush();
    const auto* P = static_cast<const uint32_t*>(Bits);
    // The top byte of each 32-bit pixel is not colour, so it is masked off before comparing with
    // 0xRRGGBB constants.
    for (int I = 0; I < Out.Width * Out.Height; ++I) Out.Pixels.push_back(P[I] & 0xFFFFFF);
    // The bitmap is deselected before it is deleted, because an object still selected into a DC
    // cannot be deleted.
    SelectObject(Dc, Old);
    DeleteObject(Bitmap);
    DeleteDC(Dc);
    return Out;
}

TEST(DarkModeToolkitTest, ASpinEditsUpDownPaintsItselfDark) {
    // 19041 is a build new enough for dark mode to be offered once every ordinal is found.
    TDarkMode::SetLookupSeam([](WORD) { return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&Allow)); }, 19041);
    TDarkMode::Apply();
    ASSERT_TRUE(TDarkMode::Applied());
    {
        ui::TForm Form(nullptr);
        auto* Spin = new ui::TSpinEdit(&Form);
        Spin->SetBoundsDip(10, 10, 80, 23);
        // The handles are made before searching, so the spin edit's up-down child already exists
        // when the children are enumerated.
        Form.HandleNeeded();
        HWND UpDown = nullptr;
        EnumChildWindows(Form.Handle(), &FindUpDown, reinterpret_cast<LPARAM>(&UpDown));
        ASSERT_NE(UpDown, nullptr);
        Form.Show();
        const TClientPixels Pixels = Capture(UpDown);
        // This guarantees that point (3, 5) falls inside the captured area.
        ASSERT_GE(Pixels.Height, 12);
        // Inside both frames of the upper half, left of its arrow: the face.
        EXPECT_EQ(Pixels.At(3, 5), Face);
    }
    // The block above has already destroyed the form, so its windows are gone before dark mode is
    // undone and the seam cleared.
    TDarkMode::RestoreForTests();
    TDarkMode::SetLookupSeam(nullptr, 0);
}

class DarkModeControlsTest : public testing::Test {
protected:
    void SetUp() override {
        TDarkMode::SetLookupSeam([](WORD) { return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&Allow)); },
                                 19041);
        TDarkMode::Apply();
        // A failed assert in SetUp stops the test before its body runs.
        ASSERT_TRUE(TDarkMode::Applied());
    }
    void TearDown() override {
        TDarkMode::RestoreForTests();
        // The seam is cleared so that the next test does not inherit fake ordinals.
        TDarkMode::SetLookupSeam(nullptr, 0);
    }
};

TEST_F(DarkModeControlsTest, ComboBoxDropDownListTakesTheWindowColour) {
    ui::TForm Form(nullptr);
    auto* Combo = new ui::TComboBox(&Form);
    Combo->SetStyle(ui::TComboStyle::DropDownList);
    Combo->SetBoundsDip(10, 10, 120, 23);
    Combo->AddItem("one");
    Combo->AddItem("two");
    Form.Show();
    // The drop-down list only becomes a visible window once it is opened; GetComboBoxInfo then
    // returns its handle.
    SendMessageW(Combo->Handle(), CB_SHOWDROPDOWN, TRUE, 0);
    COMBOBOXINFO Info{};
    Info.cbSize = sizeof Info;
    ASSERT_TRUE(GetComboBoxInfo(Combo->Handle(), &Info));
    ASSERT_TRUE(IsWindowVisible(Info.hwndList));
    const TClientPixels List = Capture(Info.hwndList);
    ASSERT_GT(List.Height, 4);
    // Right of the unselected items' texts: their background.
    EXPECT_EQ(List.At(List.Width - 3, 2), Window);
    // The test samples the top and bottom rows three pixels in from the right edge, where no item
    // text reaches.
    EXPECT_EQ(List.At(List.Width - 3, List.Height - 3), Window);
    SendMessageW(Combo->Handle(), CB_SHOWDROPDOWN, FALSE, 0);
}

TEST_F(DarkModeControlsTest, EmptyFocusedListBoxShowsOnlyItsBackground) {
    ui::TForm Form(nullptr);
    auto* List = new ui::TListBox(&Form);
    List->SetBoundsDip(10, 10, 120, 80);
    Form.Show();
    // The list box gets the focus, so any focus rectangle it drew would show up in the pixels;
    // with no items, every pixel must be the window colour.
    SetForegroundWindow(Form.Handle());
    SetFocus(List->Handle());
    const TClientPixels Pixels = Capture(List->Handle());
    ASSERT_GT(Pixels.Height, 4);
    int Other = 0;
    for (uint32_t P : Pixels.Pixels) Other += P != Window;
    EXPECT_EQ(Other, 0) << "pixels not in the window colour";
}

TEST_F(DarkModeControlsTest, ControlsHaveNoLightFrame) {
    ui::TForm Form(nullptr);
    auto* Edit = new ui::TEdit(&Form);
    Edit->SetBoundsDip(10, 10, 120, 23);
    auto* List = new ui::TListBox(&Form);
    List->SetBoundsDip(10, 40, 120, 60);
    Form.Show();
    for (HWND Control : {Edit->Handle(), List->Handle()}) {
        // The whole window is captured, so the sampled points lie on the outer frame: the top-left
        // corner, the left side at mid-height and the top-right corner.
        const TClientPixels Pixels = Capture(Control, true);
        ASSERT_GT(Pixels.Width, 4);
        for (const auto& [X, Y] : {std::pair{0, 0}, std::pair{1, Pixels.Height / 2}, std::pair{Pixels.Width - 1, 1}})
            EXPECT_EQ(Pixels.At(X, Y), Window) << X << "," << Y;
    }
}

TEST_F(DarkModeControlsTest, TrackBarThumbIsFaceFramedInShadow) {
    ui::TForm Form(nullptr);
    auto* Track = new ui::TTrackBar(&Form);
    Track->SetBoundsDip(10, 10, 150, 30);
    Track->SetRange(0, 10);
    // Position 5 of the range 0..10 puts the thumb in the middle of the track.
    Track->SetPosition(5);
    Form.Show();
    RECT Thumb{};
    SendMessageW(Track->Handle(), TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&Thumb));
    ASSERT_GT(Thumb.right - Thumb.left, 4);
    const TClientPixels Pixels = Capture(Track->Handle());
    const int MiddleY = (Thumb.top + Thumb.bottom) / 2;
    EXPECT_EQ(Pixels.At((Thumb.left + Thumb.right) / 2, MiddleY), Face);
    // RECT right is exclusive, so the rightmost thumb column is right - 1.
    EXPECT_EQ(Pixels.At(Thumb.left, MiddleY), Shadow);
    EXPECT_EQ(Pixels.At(Thumb.right - 1, MiddleY), Shadow);
}

// The toolkit has no status bar of its own: a system one made through it, as a control would be.
class TSystemStatusBar : public ui::TControl {
public:
    using ui::TControl::TControl;

protected:
    ui::TCreateArgs CreateArgs() override {
        ui::TCreateArgs Args;
        Args.ClassName = STATUSCLASSNAMEW;
        // CCS_NORESIZE and CCS_NOPARENTALIGN keep the bar at the bounds it was given instead of
        // being moved to the parent's bottom; SBARS_SIZEGRIP adds the grip that is checked below.
        Args.Style |= SBARS_SIZEGRIP | CCS_NORESIZE | CCS_NOPARENTALIGN;
        return Args;
    }
};

TEST_F(DarkModeControlsTest, StatusBarPaintsFaceWhiteTextsAndGreyGrip) {
    ui::TForm Form(nullptr);
    auto* Status = new TSystemStatusBar(&Form);
    Status->SetBoundsDip(0, 100, 200, 22);
    Form.Show();
    HWND Bar = Status->Handle();
    // The first part ends at x = 80, and -1 stretches the second part to the right edge; white
    // pixels are counted only within the first 80 columns.
    int Rights[2] = {80, -1};
    SendMessageW(Bar, SB_SETPARTS, 2, reinterpret_cast<LPARAM>(Rights));
    SendMessageW(Bar, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(L"MMMM"));
    const TClientPixels Pixels = Capture(Bar);
    ASSERT_GT(Pixels.Height, 12);
    int White = 0;
    for (int Y = 0; Y < Pixels.Height; ++Y)
        for (int X = 0; X < 80; ++X) White += Pixels.At(X, Y) == 0xFFFFFF;
    EXPECT_GT(White, 4) << "the first part's text";
    EXPECT_EQ(Pixels.At(2, 1), Face);
    EXPECT_EQ(Pixels.At(Pixels.Width - 2, 1), Face);
    // The grip's bottom row: three squares 6 px apart, gaps of face between them.
    const int Y = Pixels.Height - 4;
    for (int Column = 1; Column <= 3; ++Column) {
        // Column 1 expects grey at Width-5 and face at Width-1; column 2 expects grey at Width-11
        // and face at Width-7; column 3 expects grey at Width-17 and face at Width-13.
        EXPECT_EQ(Pixels.At(Pixels.Width - 6 * Column + 1, Y), Grey) << Column;
        EXPECT_EQ(Pixels.At(Pixels.Width - 6 * Column + 5, Y), Face) << Column;
    }
}

TEST_F(DarkModeControlsTest, TreeExpandBoxAndGridLinesAreGrey) {
    ui::TForm Form(nullptr);
    auto* Tree = new ui::TVirtualTree(&Form);
    Tree->SetBoundsDip(10, 10, 200, 100);
    ui::TVirtualTreeOptions Options = Tree->Options();
    Options.ShowRoot = true;
    Options.HorzGridLines = true;
    Tree->SetOptions(Options);
    ui::TVirtualNode* Parent = Tree->AddChild(nullptr);
    // With a child added, the root node has something to expand, and ShowRoot gives it an expand
    // box.
    Tree->AddChild(Parent);
    Form.Show();
    // No texts: the collapsed first row holds only its expand box and its grid line.
    const ui::TRect Row = Tree->GetDisplayRect(Parent, -1);
    ASSERT_GT(Row.Height(), 4);
    const TClientPixels Pixels = Capture(Tree->Handle());
    int GreyCount = 0, Other = 0;
    for (int Y = Row.Top; Y < Row.Bottom; ++Y)
        for (int X = 0; X < Pixels.Width; ++X) {
            const uint32_t P = Pixels.At(X, Y);
            GreyCount += P == Grey;
            // Anything other than grey or the window colour counts as a fault, including
            // anti-aliased pixels.
            Other += P != Grey && P != Window;
        }
    EXPECT_EQ(Other, 0) << "pixels neither grey nor the window colour";
    EXPECT_EQ(Pixels.At(Pixels.Width - 2, Row.Bottom - 1), Grey) << "grid line";
    // A grid line that is exactly as long as one row supplies at most Width grey pixels, so going
    // above that needs grey from the box as well.
    EXPECT_GT(GreyCount, Pixels.Width) << "the grid line and the box";
}

}  // namespace
}  // namespace kovalix
