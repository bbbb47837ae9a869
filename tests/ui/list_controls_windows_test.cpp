/*
 * Tests the library's list-style controls on real Windows windows: image lists, combo boxes, list
 * and check list boxes, page controls, tool bars and the value list editor. The helpers at the top
 * act as the user by sending mouse, key and character messages straight to a window handle.
 * TSurface provides a memory bitmap to draw into and read pixels back from. Most tests build a
 * form, often through a small fixture struct whose constructor creates and lays out the controls,
 * then show it and act on it. Lambdas record events into vectors or counters, so the tests can
 * check both the library's properties and what the native control reports.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/exception.h"
#include "base/main_queue.h"
#include "base/utf.h"
#include "ui/action.h"
#include "ui/application.h"
#include "ui/bitmap_windows.h"
#include "ui/combo_box.h"
#include "ui/form.h"
#include "ui/image_list.h"
#include "ui/list_box.h"
#include "ui/menus.h"
#include "ui/page_control.h"
#include "ui/tool_bar.h"
#include "ui/value_list.h"
#include "ui_win/ui_test_util.h"

namespace kovalix::ui {
namespace {

// ---- the user's hands ---------------------------------------------------------------------------

TPoint Centre(const TRect& R) { return {(R.Left + R.Right) / 2, (R.Top + R.Bottom) / 2}; }

// SendMessageW runs the window procedure before it returns, so the effect of the press can be
// checked on the very next line. The point is in the target window's client coordinates, packed
// into the low and high words.
void MouseDown(HWND W, TPoint P) { SendMessageW(W, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(P.X, P.Y)); }
// Button flags are 0 because no button is held once the left one is released.
void MouseUp(HWND W, TPoint P) { SendMessageW(W, WM_LBUTTONUP, 0, MAKELPARAM(P.X, P.Y)); }
// Sends both halves of a click, because some controls act only when the button is released over
// the same place, for example the tool bar buttons tested below.
void ClickAt(HWND W, TPoint P) {
    MouseDown(W, P);
    MouseUp(W, P);
}
// Follows the system's order for a double click: a full click, then WM_LBUTTONDBLCLK in place of
// the second press, then a release. The control therefore sees one ordinary click before the
// double click.
void DoubleClickAt(HWND W, TPoint P) {
    ClickAt(W, P);
    SendMessageW(W, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(P.X, P.Y));
    MouseUp(W, P);
}
// lParam 1 is a repeat count of one. 0xC0000001 also sets the previous-state and transition bits
// that a real key release carries. No WM_CHAR comes from these messages, so text is sent
// separately through Type.
void PressKey(HWND W, WORD Key) {
    SendMessageW(W, WM_KEYDOWN, Key, 1);
    SendMessageW(W, WM_KEYUP, Key, 0xC0000001);
}
// One WM_CHAR per UTF-16 unit, each with a repeat count of one, without key down or key up. This
// reaches handlers that react to characters, such as edits and the space toggle in check lists.
void Type(HWND W, const std::wstring& Text) {
    for (wchar_t C : Text) SendMessageW(W, WM_CHAR, C, 1);
}
// What a system control sends its parent after the user acted on it.
void NotifyParent(TWindow& Control, WORD Code) {
    // Builds WM_COMMAND the way the system does: the control's id in the low word, the
    // notification code in the high word and the control's handle in lParam. The library's command
    // routing then runs as if the user had acted on the control.
    HWND H = Control.Handle();
    SendMessageW(GetParent(H), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(H), Code), reinterpret_cast<LPARAM>(H));
}

// Reads at most 255 characters plus the terminator, so any longer text comes back cut short. The
// result is converted to UTF-8 so it compares directly with the library's strings.
std::string TextOf(HWND W) {
    wchar_t Buffer[256] = {};
    GetWindowTextW(W, Buffer, 256);
    return WideToUtf8(Buffer);
}

// Tells which kind of native window an editor is, such as "Edit" or "ComboBox", by its class name.
std::string ClassOf(HWND W) {
    wchar_t Buffer[64] = {};
    GetClassNameW(W, Buffer, 64);
    return WideToUtf8(Buffer);
}

// A window's rectangle in another window's client coordinates.
TRect RectIn(HWND W, HWND Relative) {
    // RECT is laid out as two POINTs, left/top then right/bottom. Passing it as an array of two
    // converts both corners from screen coordinates (nullptr) into Relative's client coordinates.
    RECT R;
    GetWindowRect(W, &R);
    MapWindowPoints(nullptr, Relative, reinterpret_cast<POINT*>(&R), 2);
    return {R.left, R.top, R.right, R.bottom};
}

// Returns a Size × Size bitmap filled with a single colour.
TBitmap32 Solid(int Size, TColorA C) {
    TBitmap32 B(Size, Size);
    B.Fill(C);
    return B;
}

// The fields are R, G, B, A, in the same order that ExpectNear and TSurface::At read them.
constexpr TColorA Red{255, 0, 0, 255};
constexpr TColorA Blue{0, 0, 255, 255};
constexpr TColorA Green{0, 255, 0, 255};

// A white 32-bit memory surface to draw on and read pixels back from.
class TSurface {
public:
    // FWidth is kept only to turn X, Y into an index in At.
    TSurface(int Width, int Height) : FWidth(Width) {
        BITMAPINFO Info{};
        Info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        Info.bmiHeader.biWidth = Width;
        // A negative height makes a top-down bitmap, so row 0 is the top and FBits[Y * Width + X]
        // is pixel (X, Y).
        Info.bmiHeader.biHeight = -Height;
        Info.bmiHeader.biPlanes = 1;
        Info.bmiHeader.biBitCount = 32;
        FDc = CreateCompatibleDC(nullptr);
        // CreateDIBSection hands back FBits, a pointer straight into the pixel memory, so pixels
        // can be read without GetPixel.
        FBitmap = CreateDIBSection(FDc, &Info, DIB_RGB_COLORS, reinterpret_cast<void**>(&FBits), nullptr, 0);
        // The DC's previous bitmap is kept so the destructor can put it back before deleting
        // FBitmap, which must not be deleted while it is still selected.
        FOld = SelectObject(FDc, FBitmap);
        // 0xFFFFFFFF makes every pixel white, with the fourth byte also set.
        for (int I = 0; I < Width * Height; ++I) FBits[I] = 0xFFFFFFFF;
    }
    // Teardown runs in reverse order of setup: deselect the bitmap, delete it, then delete the DC.
    ~TSurface() {
        SelectObject(FDc, FOld);
        DeleteObject(FBitmap);
        DeleteDC(FDc);
    }
    HDC Dc() const { return FDc; }
    // R, G, B of a pixel.
    TColorA At(int X, int Y) const {
        // GDI may batch drawing calls. Flushing makes sure earlier drawing has reached the pixel
        // memory before it is read.
        GdiFlush();
        const std::uint32_t P = FBits[Y * FWidth + X];
        return {std::uint8_t(P >> 16), std::uint8_t(P >> 8), std::uint8_t(P), 255};
    }

private:
    int FWidth;
    HDC FDc;
    HBITMAP FBitmap;
    HGDIOBJ FOld;
    // Points into memory that belongs to FBitmap and stays valid only while FBitmap exists.
    std::uint32_t* FBits = nullptr;
};

// Compares only R, G and B, each within Tolerance (3 by default), to absorb rounding from blending
// and scaling. Alpha is not checked.
void ExpectNear(TColorA Actual, TColorA Expected, int Tolerance = 3) {
    EXPECT_NEAR(Actual.R, Expected.R, Tolerance);
    EXPECT_NEAR(Actual.G, Expected.G, Tolerance);
    EXPECT_NEAR(Actual.B, Expected.B, Tolerance);
}

// ---- image list ---------------------------------------------------------------------------------

TEST(ImageListTest, EachDpiGetsOneSystemListThatChangesInPlace) {
    // The images are 16 × 16 logical pixels. Handle(dpi) returns the system image list for one
    // DPI.
    TImageList List(nullptr, 16, 16);
    List.Add(Solid(16, Red));
    List.Add(Solid(16, Blue));
    HIMAGELIST At96 = List.Handle(96);
    // At 144 dpi the icons are scaled by 144 / 96, so 16 becomes 24, as checked below.
    HIMAGELIST At144 = List.Handle(144);
    ASSERT_TRUE(At96 && At144);
    EXPECT_NE(At96, At144);
    // Asking again at the same DPI returns the same handle: there is one system list per DPI.
    EXPECT_EQ(List.Handle(96), At96);
    int W = 0, H = 0;
    ImageList_GetIconSize(At144, &W, &H);
    EXPECT_EQ(W, 24);
    EXPECT_EQ(H, 24);

    // Native controls keep the handle: changes must reach the lists that already exist.
    List.Add(Solid(16, Green));
    // This image was added after both handles existed, so both existing system lists must show the
    // third image.
    EXPECT_EQ(ImageList_GetImageCount(At96), 3);
    EXPECT_EQ(ImageList_GetImageCount(At144), 3);
    // Image 0 becomes green. Drawing image 0 through the system API at 96 dpi then reads green at
    // the centre pixel (8, 8).
    List.Replace(0, Solid(16, Green));
    TSurface S(16, 16);
    ImageList_Draw(At96, 0, S.Dc(), 0, 0, ILD_NORMAL);
    ExpectNear(S.At(8, 8), Green);
    // Deleting one of the three images leaves 2.
    List.Delete(1);
    EXPECT_EQ(ImageList_GetImageCount(At144), 2);
    // Clear empties the list, but the same handle stays in use.
    List.Clear();
    EXPECT_EQ(ImageList_GetImageCount(At96), 0);
    EXPECT_EQ(List.Handle(96), At96);
}

// TBitmap32 is premultiplied, system image lists want straight alpha: a mix-up darkens soft pixels.
TEST(ImageListTest, HalfTransparentPixelsBlendTheSameThroughBothDrawingPaths) {
    TImageList List(nullptr, 16, 16);
    // Alpha 128 over the white surface is the case where premultiplied and straight alpha give
    // different results.
    List.Add(Solid(16, Red.WithAlpha(128)));
    TSurface Ours(16, 16), System(16, 16);
    // Image 0 is drawn at (0, 0) and 96 dpi, once through the library and once through
    // ImageList_Draw, each onto its own white surface.
    List.Draw(Ours.Dc(), 0, 0, 0, true, 96);
    ImageList_Draw(List.Handle(96), 0, System.Dc(), 0, 0, ILD_NORMAL);
    // Red is kept at 255. Green and blue come from white times the uncovered part, 255 − 128 =
    // 127.
    const TColorA Expected{255, 127, 127, 255};  // half red over white
    ExpectNear(Ours.At(8, 8), Expected);
    ExpectNear(System.At(8, 8), Expected);
}

TEST(ImageListTest, SourcesAreScaledAndRenderersAskedOncePerSize) {
    TImageList List(nullptr, 16, 16);
    // A 32 × 32 source with a red left half and a blue right half. Added to a 16 × 16 list, it has
    // to be scaled down to half size.
    TBitmap32 Halves(32, 32);
    Halves.FillRect({0, 0, 16, 32}, Red);
    Halves.FillRect({16, 0, 32, 32}, Blue);
    List.Add(Halves);
    std::vector<TSize> Asked;
    // A renderer is called with a target bitmap already sized for the DPI it is needed at. Each
    // requested size is recorded to count the calls.
    List.Add([&](TBitmap32& Target) {
        Asked.push_back(Target.Size());
        Target.Fill(Green);
    });

    const TBitmap32* Small = List.Image(0, 96);
    ASSERT_NE(Small, nullptr);
    EXPECT_EQ(Small->Size(), (TSize{16, 16}));
    // The source columns 0–15 shrink to 0–7 and 16–31 to 8–15. x = 2 and x = 13 therefore sample
    // well inside each half, away from the seam at 8 where scaling mixes the colours. Pixels are
    // stored premultiplied, hence Unpremultiply.
    EXPECT_EQ(TBitmap32::Unpremultiply(Small->Pixel(2, 8)), Red);
    EXPECT_EQ(TBitmap32::Unpremultiply(Small->Pixel(13, 8)), Blue);

    // The first request at 144 dpi renders at 24 × 24 and the second is served without another
    // call. The 96 dpi request then renders at 16 × 16. The expected list is therefore {24, 24},
    // {16, 16}: one call per size.
    ASSERT_NE(List.Image(1, 144), nullptr);
    List.Image(1, 144);
    List.Image(1, 96);
    EXPECT_EQ(Asked, (std::vector<TSize>{{24, 24}, {16, 16}}));
    // Index 2 is past the two images and gives nullptr.
    EXPECT_EQ(List.Image(2, 96), nullptr);

    // Disabled: grey, and about half as opaque.
    const TColorA Grey = TBitmap32::Unpremultiply(List.Image(1, 96, false)->Pixel(8, 8));
    EXPECT_EQ(Grey.R, Grey.G);
    EXPECT_EQ(Grey.G, Grey.B);
    EXPECT_NEAR(Grey.A, 128, 2);
}

TEST(ImageListTest, ListenersHearOncePerUpdateAndMayLeaveWhileBeingTold) {
    TImageList List(nullptr);
    int First = 0, Second = 0;
    int OwnerA = 0, OwnerB = 0;
    // The owner pointers only serve as keys for adding and removing listeners. The first listener
    // removes the second one while a notification is running.
    List.AddChangeListener(&OwnerA, [&] {
        ++First;
        List.RemoveChangeListeners(&OwnerB);
    });
    List.AddChangeListener(&OwnerB, [&] { ++Second; });
    // Second stays 0: the listener removed during this notification is not called in it, and no
    // crash follows from changing the list mid-call.
    List.Add(Solid(16, Red));
    EXPECT_EQ(First, 1);
    EXPECT_EQ(Second, 0);
    // Both adds between BeginUpdate and EndUpdate produce a single notification, so First goes
    // from 1 to 2 and not to 3.
    List.BeginUpdate();
    List.Add(Solid(16, Red));
    List.Add(Solid(16, Blue));
    List.EndUpdate();
    EXPECT_EQ(First, 2);
}

// ---- combo box ----------------------------------------------------------------------------------

struct TComboForm {
    // Members are initialised in declaration order, so Form exists before the combo is constructed
    // with it as owner.
    TForm Form{nullptr};
    TComboBox* Combo = new TComboBox(&Form);
    // The sizes are set before Show, so the window first appears at this layout.
    TComboForm() {
        Form.SetClientSizeDip(300, 200);
        Combo->SetBoundsDip(10, 10, 200, 23);
        Form.Show();
    }
};

TEST(ComboBoxTest, SortedItemsKeepTheirObjectsAndTheSelectionFollowsItsItem) {
    int Pear = 0, Apple = 0, Fig = 0, Date = 0;
    TComboForm F;
    TComboBox& C = *F.Combo;
    // Each item carries a pointer to one of the local ints, so the test can check that text and
    // object stay paired when the items are reordered.
    C.AddItem("pear", &Pear);
    C.AddItem("Apple", &Apple);
    // Selects "pear" at index 0, before any sorting.
    C.SetItemIndex(0);  // pear
    C.AddItem("fig", &Fig);
    // Turning sorting on reorders the existing items. "date" is added afterwards and goes straight
    // to its place. The order ignores case, giving Apple, date, fig, pear.
    C.SetSorted(true);
    C.AddItem("date", &Date);
    const std::vector<std::pair<std::string, int*>> Expected{
        {"Apple", &Apple}, {"date", &Date}, {"fig", &Fig}, {"pear", &Pear}};
    ASSERT_EQ(C.Items().Count(), 4);
    for (int I = 0; I < 4; ++I) {
        EXPECT_EQ(C.Items().Strings(I), Expected[I].first);
        EXPECT_EQ(C.Items().ObjectAs<int>(I), Expected[I].second);
        wchar_t Shown[32] = {};
        // CB_GETLBTEXT reads the native list, checking that the window holds the same order as
        // Items(). 32 characters is enough for these texts.
        SendMessageW(C.Handle(), CB_GETLBTEXT, I, reinterpret_cast<LPARAM>(Shown));
        EXPECT_EQ(WideToUtf8(Shown), Expected[I].first);
    }
    // The selection followed "pear" from index 0 to index 3.
    EXPECT_EQ(C.ItemIndex(), 3);
    EXPECT_EQ(C.Text(), "pear");
    // IndexOf ignores case, so "FIG" finds "fig" at 2.
    EXPECT_EQ(C.IndexOf("FIG"), 2);

    // A text rewritten in place (a translation) keeps the selection.
    C.Items().SetString(3, "Birne");
    EXPECT_EQ(C.ItemIndex(), 3);
    EXPECT_EQ(C.Text(), "Birne");
}

TEST(ComboBoxTest, TheUsersChoiceFiresSelectThenChangeAndCodeFiresNothing) {
    TComboForm F;
    TComboBox& C = *F.Combo;
    C.Items().AddStrings({"Today", "Yesterday", "This Week", "This Month"});
    std::vector<std::string> Events;
    C.OnSelect = [&](TObject*) { Events.push_back("select " + C.Text()); };
    C.OnChange = [&](TObject*) { Events.push_back("change " + C.Text()); };

    // A selection made from code fires neither event.
    C.SetItemIndex(1);
    EXPECT_TRUE(Events.empty());

    // CB_SETCURSEL changes the native selection without any notification. NotifyParent then
    // delivers CBN_SELCHANGE as after a user's pick. Both events fire, select first, and both
    // already see the new text.
    SendMessageW(C.Handle(), CB_SETCURSEL, 2, 0);
    NotifyParent(C, CBN_SELCHANGE);
    EXPECT_EQ(Events, (std::vector<std::string>{"select This Week", "change This Week"}));

    Events.clear();
    C.SetFocus();
    // Down on the closed list moves from index 2 to 3 and fires the same pair of events.
    PressKey(C.Handle(), VK_DOWN);  // the closed list steps to the next item
    EXPECT_EQ(C.ItemIndex(), 3);
    EXPECT_EQ(Events, (std::vector<std::string>{"select This Month", "change This Month"}));
}

TEST(ComboBoxTest, SettingTextFromCodeFiresChangeOnlyWhenItChanges) {
    struct TCase {
        TComboStyle Style;
        std::string Set;
        int Index;
        std::string Text;
    };
    // Every case starts with "apple" selected and sets the text twice. The first call must fire
    // exactly one change, and the identical second call none. Selecting nothing (-1) in the "kiwi"
    // list case also counts as one change.
    const TCase Cases[] = {
        {TComboStyle::DropDownList, "BANANA", 1, "banana"},  // picks the item, ignoring case
        {TComboStyle::DropDownList, "kiwi", -1, ""},         // no such item: nothing selected
        {TComboStyle::DropDown, "kiwi", -1, "kiwi"},         // an edit takes any text
        {TComboStyle::DropDown, "Cherry", 2, "Cherry"},
    };
    for (const TCase& T : Cases) {
        // Failures are labelled with the text being set.
        SCOPED_TRACE(T.Set);
        // Each case gets a fresh form, so no selection or handler carries over from one case to
        // the next.
        TComboForm F;
        TComboBox& C = *F.Combo;
        C.SetStyle(T.Style);
        C.Items().AddStrings({"apple", "banana", "cherry"});
        C.SetItemIndex(0);
        int Changes = 0;
        C.OnChange = [&](TObject*) { ++Changes; };
        C.SetText(T.Set);
        EXPECT_EQ(C.ItemIndex(), T.Index);
        EXPECT_EQ(C.Text(), T.Text);
        EXPECT_EQ(Changes, 1);
        C.SetText(T.Set);
        EXPECT_EQ(Changes, 1);
    }
}

TEST(ComboBoxTest, TypingIntoAnEditableComboFiresChange) {
    TComboForm F;
    TComboBox& C = *F.Combo;
    C.SetStyle(TComboStyle::DropDown);
    C.Items().AddStrings({"alpha", "beta"});
    int Changes = 0;
    C.OnChange = [&](TObject*) { ++Changes; };
    // The editable combo's inner edit window is found through GetComboBoxInfo, so the keys can be
    // typed where the user types them.
    COMBOBOXINFO Info{};
    Info.cbSize = sizeof(Info);
    ASSERT_TRUE(GetComboBoxInfo(C.Handle(), &Info));
    // Selects all the text, so the typed characters replace it.
    SendMessageW(Info.hwndItem, EM_SETSEL, 0, -1);
    Type(Info.hwndItem, L"gam");
    // Three characters give three changes, one for each WM_CHAR.
    EXPECT_EQ(Changes, 3);
    EXPECT_EQ(C.Text(), "gam");
}

TEST(ComboBoxTest, ImagesMakeTheListOwnerDrawnAtTheWindowsDpiWithoutLosingItems) {
    TImageList Images(nullptr, 16, 16);
    Images.Add(Solid(16, Red));
    Images.Add(Solid(16, Blue));
    TComboForm F;
    TComboBox& C = *F.Combo;
    C.AddItem("Colourful icon");
    C.AddItem("Dark icon");
    // Item 0 uses image 0 (red) and item 1 uses image 1 (blue).
    C.Items().SetImageIndex(0, 0);
    C.Items().SetImageIndex(1, 1);
    C.SetItemIndex(1);
    // The value is also checked through the native CB_GETMINVISIBLE, not only as stored.
    C.SetDropDownCount(6);
    EXPECT_EQ(SendMessageW(C.Handle(), CB_GETMINVISIBLE, 0, 0), 6);

    // The window is recreated, so the item count, the selection and the item height are all
    // checked on the new window.
    C.SetImages(&Images);  // remakes the window with owner drawing
    EXPECT_TRUE(GetWindowLongPtrW(C.Handle(), GWL_STYLE) & CBS_OWNERDRAWFIXED);
    EXPECT_EQ(SendMessageW(C.Handle(), CB_GETCOUNT, 0, 0), 2);
    EXPECT_EQ(C.ItemIndex(), 1);
    // Each row must be at least as tall as the 16-pixel images.
    EXPECT_GE(SendMessageW(C.Handle(), CB_GETITEMHEIGHT, 0, 0), 16);

    // Draw item 1 as the window would ask for it: its blue image at the left, centred.
    TSurface S(120, 24);
    // Fills DRAWITEMSTRUCT as the combo would for item 1 and sends WM_DRAWITEM to the form, the
    // window that receives it for its child control.
    DRAWITEMSTRUCT Item{};
    Item.CtlType = ODT_COMBOBOX;
    Item.CtlID = static_cast<UINT>(GetDlgCtrlID(C.Handle()));
    Item.itemID = 1;
    Item.itemAction = ODA_DRAWENTIRE;
    Item.hwndItem = C.Handle();
    Item.hDC = S.Dc();
    Item.rcItem = {0, 0, 120, 24};
    SendMessageW(F.Form.Handle(), WM_DRAWITEM, Item.CtlID, reinterpret_cast<LPARAM>(&Item));
    // x = 2 + 8 is the middle of a 16-pixel image that starts 2 pixels in. y = 12 is the middle of
    // the 24-pixel row.
    ExpectNear(S.At(2 + 8, 12), {0, 0, 255, 255});

    // A custom hook replaces the drawing.
    std::vector<int> Drawn;
    // Once OnDrawItem is set, the same message reaches the hook with index 1 in place of the
    // built-in drawing.
    C.OnDrawItem = [&](TObject*, int Index, HDC, const TRect&, TOwnerDrawState) { Drawn.push_back(Index); };
    SendMessageW(F.Form.Handle(), WM_DRAWITEM, Item.CtlID, reinterpret_cast<LPARAM>(&Item));
    EXPECT_EQ(Drawn, std::vector<int>{1});
}

// ---- list box and check list box ----------------------------------------------------------------

TEST(ListBoxTest, ClicksAndKeysSelectAndSelectionChangeFiresOnlyForAChange) {
    TForm Form(nullptr);
    Form.SetClientSizeDip(300, 300);
    auto* L = new TListBox(&Form);
    L->SetBoundsDip(10, 10, 200, 200);
    L->Items().AddStrings({"eth0", "wlan0", "ppp0", "tun0"});
    Form.Show();
    int Clicks = 0, Changes = 0, Doubles = 0;
    L->OnClick = [&](TObject*) { ++Clicks; };
    L->OnSelectionChange = [&](TObject*) { ++Changes; };
    L->OnDblClick = [&](TObject*) { ++Doubles; };

    // ItemRectPx gives an item's rectangle in the list box's client pixels, so its centre is a
    // point over that item.
    ClickAt(L->Handle(), Centre(L->ItemRectPx(2)));
    EXPECT_EQ(L->ItemIndex(), 2);
    // Clicks only has to be at least one, while Changes must be exactly one.
    EXPECT_GE(Clicks, 1);
    EXPECT_EQ(Changes, 1);
    // Clicking the already selected item fires no selection change.
    ClickAt(L->Handle(), Centre(L->ItemRectPx(2)));
    EXPECT_EQ(Changes, 1);  // the same item again
    // The click that opens the double-click sequence moves the selection to item 1 (Changes 2),
    // and the double click itself fires once.
    DoubleClickAt(L->Handle(), Centre(L->ItemRectPx(1)));
    EXPECT_EQ(Doubles, 1);
    EXPECT_EQ(Changes, 2);

    L->SetFocus();
    // Down moves from item 1 to item 2 and counts as a change. SetItemIndex from code does not.
    PressKey(L->Handle(), VK_DOWN);
    EXPECT_EQ(L->ItemIndex(), 2);
    EXPECT_EQ(Changes, 3);
    L->SetItemIndex(0);
    EXPECT_EQ(Changes, 3);
    // A point 50 pixels below the last item hits no item and gives -1.
    EXPECT_EQ(L->ItemAtPos({5, L->ItemRectPx(3).Bottom + 50}), -1);
}

TEST(ListBoxTest, AMultipleSelectionFollowsItsItemsThroughSortingAndANewWindow) {
    int A = 0, B = 0, C = 0, D = 0;
    TForm Form(nullptr);
    auto* L = new TListBox(&Form);
    L->SetMultiSelect(true);
    L->Items().Add("d", &D);
    L->Items().Add("b", &B);
    L->Items().Add("c", &C);
    L->Items().Add("a", &A);
    // This selection is made before the window exists and must still hold once the window is
    // created by Show.
    L->SetSelected(1, true);  // b, before the window exists
    Form.Show();
    L->SetSelected(3, true);  // a
    EXPECT_EQ(L->SelCount(), 2);
    // Sorting gives a, b, c, d. The selected "b" and "a" move with their items to indices 1 and 0,
    // keeping their objects.
    L->SetSorted(true);
    EXPECT_EQ(L->Items().Strings(0), "a");
    EXPECT_EQ(L->Items().ObjectAs<int>(0), &A);
    EXPECT_EQ(L->Items().ObjectAs<int>(1), &B);
    EXPECT_TRUE(L->Selected(0));
    EXPECT_TRUE(L->Selected(1));
    EXPECT_FALSE(L->Selected(2));
    EXPECT_EQ(L->SelCount(), 2);

    // Turning multi-select off recreates the window without LBS_EXTENDEDSEL. At most one selection
    // survives, and all four items remain.
    L->SetMultiSelect(false);  // a new window: one selected item at most
    EXPECT_FALSE(GetWindowLongPtrW(L->Handle(), GWL_STYLE) & LBS_EXTENDEDSEL);
    EXPECT_LE(L->SelCount(), 1);
    EXPECT_EQ(SendMessageW(L->Handle(), LB_GETCOUNT, 0, 0), 4);
}

TEST(CheckListBoxTest, TheBoxTogglesTheTextSelectsAndSpaceTogglesTheFocusedItem) {
    TForm Form(nullptr);
    Form.SetClientSizeDip(300, 300);
    auto* L = new TCheckListBox(&Form);
    L->SetBoundsDip(10, 10, 250, 200);
    L->Items().AddStrings({"Local Area Connection", "Router (SNMP)", "Wi-Fi"});
    Form.Show();
    std::vector<int> Toggled;
    int Doubles = 0;
    L->OnClickCheck = [&](TObject*, int Index) { Toggled.push_back(Index); };
    L->OnDblClick = [&](TObject*) { ++Doubles; };

    // Clicking the centre of the box both checks item 1 and makes it current.
    ClickAt(L->Handle(), Centre(L->CheckBoxRectPx(1)));
    EXPECT_TRUE(L->Checked(1));
    EXPECT_EQ(L->ItemIndex(), 1);

    const TRect Text = L->ItemRectPx(2);
    // A click near the right end of item 2, away from the box, only selects it.
    ClickAt(L->Handle(), {Text.Right - 10, Centre(Text).Y});
    EXPECT_FALSE(L->Checked(2));
    EXPECT_EQ(L->ItemIndex(), 2);

    // A double click on a box is two toggles, not a double click on the item.
    DoubleClickAt(L->Handle(), Centre(L->CheckBoxRectPx(0)));
    EXPECT_FALSE(L->Checked(0));
    EXPECT_EQ(Doubles, 0);

    L->SetFocus();
    L->SetItemIndex(2);
    // A typed space toggles the focused item, item 2.
    Type(L->Handle(), L" ");
    EXPECT_TRUE(L->Checked(2));
    // Order of toggles: the box click on 1, two toggles of 0 from the double click, then the space
    // on 2. The text click on item 2 added none.
    EXPECT_EQ(Toggled, (std::vector<int>{1, 0, 0, 2}));

    L->SetChecked(0, true);  // from code: no event
    EXPECT_EQ(Toggled.size(), 4u);
}

TEST(CheckListBoxTest, ChecksTravelWithSortingAndBoxesFollowTheDpi) {
    TForm Form(nullptr);
    Form.SetClientSizeDip(300, 300);
    auto* L = new TCheckListBox(&Form);
    L->SetBoundsDip(10, 10, 250, 200);
    L->Items().AddStrings({"zeta", "alpha", "mu"});
    // "zeta" is checked at index 0, before the window exists.
    L->SetChecked(0, true);
    Form.Show();
    L->SetSorted(true);
    // After sorting, "zeta" is at index 2 and its check moved with it.
    EXPECT_EQ(L->Items().Strings(2), "zeta");
    EXPECT_TRUE(L->Checked(2));
    EXPECT_FALSE(L->Checked(0));

    const int Before = static_cast<int>(SendMessageW(L->Handle(), LB_GETITEMHEIGHT, 0, 0));
    RECT R;
    GetWindowRect(Form.Handle(), &R);
    // Both words of wParam carry 192 dpi, i.e. 200 %. lParam passes the current window rectangle
    // as the suggested one.
    SendMessageW(Form.Handle(), WM_DPICHANGED, MAKEWPARAM(192, 192), reinterpret_cast<LPARAM>(&R));
    // At 192 dpi the check box is 26 pixels wide.
    EXPECT_EQ(L->CheckBoxRectPx(0).Width(), 26);
    const int After = static_cast<int>(SendMessageW(L->Handle(), LB_GETITEMHEIGHT, 0, 0));
    // The item height must roughly double, with 2 pixels of slack for rounding in font metrics.
    EXPECT_GE(After, Before * 2 - 2);
    EXPECT_LE(After, Before * 2 + 2);
}

// ---- page control -------------------------------------------------------------------------------

struct TPagesForm {
    // The three sheets are created in order, so A, B and C have page indices 0, 1 and 2. The form
    // is not shown here, so tests can add children first.
    TForm Form{nullptr};
    TPageControl* Pages = new TPageControl(&Form);
    TTabSheet* A = new TTabSheet(Pages);
    TTabSheet* B = new TTabSheet(Pages);
    TTabSheet* C = new TTabSheet(Pages);
    TPagesForm() {
        Form.SetClientSizeDip(400, 300);
        Pages->SetAlign(TAlign::Client);
        A->SetCaption("General");
        B->SetCaption("Applications");
        C->SetCaption("Computers");
    }
    // These helpers read the native tab control directly. SelectedTab is -1 when no tab is
    // selected. TabRect is in the page control's client coordinates.
    int TabItems() { return static_cast<int>(SendMessageW(Pages->Handle(), TCM_GETITEMCOUNT, 0, 0)); }
    int SelectedTab() { return static_cast<int>(SendMessageW(Pages->Handle(), TCM_GETCURSEL, 0, 0)); }
    TRect TabRect(int Tab) {
        RECT R{};
        SendMessageW(Pages->Handle(), TCM_GETITEMRECT, Tab, reinterpret_cast<LPARAM>(&R));
        return {R.left, R.top, R.right, R.bottom};
    }
};

TEST(PageControlTest, PagesFillTheFrameInsideTheTabsAndTheirChildrenLayOutInThem) {
    TPagesForm F;
    // The box fills page A, so it shows whether the page's children are laid out within the page.
    auto* Box = new TTestBox(F.A);
    Box->SetAlign(TAlign::Client);
    F.Form.Show();
    // The checks run twice: once as shown, then again after the form has grown by 60 × 40, to see
    // the layout follow a resize.
    for (int Step = 0; Step < 2; ++Step) {
        const TRect Display = F.Pages->DisplayRectPx();
        EXPECT_FALSE(Display.IsEmpty());
        // The display area must start below the tabs.
        EXPECT_GT(Display.Top, 0);  // below the tabs
        EXPECT_EQ(F.A->BoundsPx(), Display);
        // The page's stored bounds and its real window position must both match the display area.
        EXPECT_EQ(RectIn(F.A->Handle(), F.Pages->Handle()), Display);
        EXPECT_EQ(Box->BoundsPx(), TRect::FromSize(Display.Size()));
        RECT R;
        GetWindowRect(F.Form.Handle(), &R);
        SetWindowPos(F.Form.Handle(), nullptr, 0, 0, R.right - R.left + 60, R.bottom - R.top + 40,
                     SWP_NOMOVE | SWP_NOZORDER);
    }
    // Only the active page A is visible.
    EXPECT_TRUE(IsWindowVisible(F.A->Handle()));
    EXPECT_FALSE(IsWindowVisible(F.B->Handle()));
}

TEST(PageControlTest, AHiddenTabLeavesItsPageUsable) {
    TPagesForm F;
    F.Form.Show();
    // Hiding B's tab leaves 2 tab items, and tab 1 now belongs to C. B has no tab index (-1) but
    // keeps page index 1, so tab and page indices no longer agree.
    F.B->SetTabVisible(false);
    EXPECT_EQ(F.TabItems(), 2);
    EXPECT_EQ(F.Pages->PageOfTab(1), F.C);
    EXPECT_EQ(F.C->TabIndex(), 1);
    EXPECT_EQ(F.B->TabIndex(), -1);
    EXPECT_EQ(F.B->PageIndex(), 1);

    // Page B can be made active without a tab. No tab is then selected (-1), yet B is shown.
    F.Pages->SetActivePage(F.B);
    EXPECT_TRUE(IsWindowVisible(F.B->Handle()));
    EXPECT_FALSE(IsWindowVisible(F.A->Handle()));
    EXPECT_EQ(F.SelectedTab(), -1);
    EXPECT_EQ(F.Pages->ActivePageIndex(), 1);

    // Showing B's tab again gives 3 tabs, and B's tab 1 becomes selected because B is active.
    F.B->SetTabVisible(true);
    EXPECT_EQ(F.TabItems(), 3);
    EXPECT_EQ(F.SelectedTab(), 1);

    // Hiding the active page's tab moves to the page whose tab takes its place.
    F.B->SetTabVisible(false);
    EXPECT_EQ(F.Pages->ActivePage(), F.C);
    EXPECT_EQ(F.SelectedTab(), 1);
}

TEST(PageControlTest, AClickOnATabAsksOnChangingAndCodeChangesSilently) {
    TPagesForm F;
    F.Form.Show();
    std::vector<std::string> Events;
    bool Allow = false;
    // Allow decides whether OnChanging permits the switch, so the same click can be refused and
    // then accepted.
    F.Pages->OnChanging = [&](TObject*, bool& AllowChange) {
        Events.push_back("changing");
        AllowChange = Allow;
    };
    F.Pages->OnChange = [&](TObject*) { Events.push_back("change " + F.Pages->ActivePage()->Caption()); };

    // The refused click leaves page A active, and the native selection is back on tab 0.
    ClickAt(F.Pages->Handle(), Centre(F.TabRect(2)));
    EXPECT_EQ(F.Pages->ActivePage(), F.A);
    EXPECT_EQ(F.SelectedTab(), 0);
    Allow = true;
    ClickAt(F.Pages->Handle(), Centre(F.TabRect(2)));
    EXPECT_EQ(F.Pages->ActivePage(), F.C);
    EXPECT_TRUE(IsWindowVisible(F.C->Handle()));
    EXPECT_FALSE(IsWindowVisible(F.A->Handle()));
    // Each click asks OnChanging, but only the accepted one fires OnChange, which already sees the
    // new active page.
    EXPECT_EQ(Events, (std::vector<std::string>{"changing", "changing", "change Computers"}));

    Events.clear();
    // Changing the page from code fires neither event but still moves the native tab selection.
    F.Pages->SetActivePageIndex(0);
    EXPECT_TRUE(Events.empty());
    EXPECT_EQ(F.SelectedTab(), 0);
}

TEST(PageControlTest, CtrlTabTurnsToTheNextVisibleTabFromInsideAPage) {
    TPagesForm F;
    auto* Field = new TTestBox(F.A);
    Field->SetTabStop(true);
    auto* Other = new TTestBox(F.C);
    Other->SetTabStop(true);
    F.Form.Show();
    F.B->SetTabVisible(false);
    int Changes = 0;
    F.Pages->OnChange = [&](TObject*) { ++Changes; };
    Field->SetFocus();
    ASSERT_EQ(GetFocus(), Field->Handle());

    {
        THeldKeys Ctrl{VK_CONTROL};
        // The key is posted, not sent, so it goes through the message loop. PumpUntil runs the
        // loop until the change count reaches the expected value.
        PostMessageW(Field->Handle(), WM_KEYDOWN, VK_TAB, 1);
        PumpUntil([&] { return Changes == 1; });
        // From A, Ctrl+Tab skips hidden B and lands on C, and focus moves to C's tab stop.
        EXPECT_EQ(F.Pages->ActivePage(), F.C);   // the hidden tab is skipped
        EXPECT_EQ(GetFocus(), Other->Handle());  // into the new page
        THeldKeys Shift{VK_SHIFT};
        // With Shift also held, Ctrl+Tab goes back from C to A.
        PostMessageW(Other->Handle(), WM_KEYDOWN, VK_TAB, 1);
        PumpUntil([&] { return Changes == 2; });
    }
    EXPECT_EQ(F.Pages->ActivePage(), F.A);
}

TEST(PageControlTest, DeletingTheActivePageShowsItsNeighbour) {
    TPagesForm F;
    F.Form.Show();
    // B is made active before it is deleted.
    F.Pages->SetActivePage(F.B);
    delete F.B;
    EXPECT_EQ(F.Pages->PageCount(), 2);
    // After B is deleted, the page that followed it, C, becomes active. Two pages and two tabs
    // remain.
    EXPECT_EQ(F.Pages->ActivePage(), F.C);
    EXPECT_EQ(F.TabItems(), 2);
    EXPECT_TRUE(IsWindowVisible(F.C->Handle()));
}

// ---- tool bar -----------------------------------------------------------------------------------

struct TBarForm {
    TForm Form{nullptr};
    // Images is declared before Bar, so the list exists when the constructor assigns it. Four red
    // images are added, enough for an action that uses image index 3.
    TImageList Images{nullptr, 16, 16};
    TToolBar* Bar = new TToolBar(&Form);
    TBarForm() {
        Form.SetClientSizeDip(300, 200);
        for (int I = 0; I < 4; ++I) Images.Add(Solid(16, Red));
        Bar->SetImages(&Images);
    }
    // Each added button uses image 0 and gets the given style and caption.
    TToolButton* Add(TToolButtonStyle Style = TToolButtonStyle::Button, const std::string& Caption = {}) {
        auto* B = new TToolButton(Bar);
        B->SetStyle(Style);
        B->SetCaption(Caption);
        B->SetImageIndex(0);
        return B;
    }
};

TEST(ToolBarTest, ButtonsSitInRowsAndTheBarIsAsHighAsItsRows) {
    TBarForm F;
    TToolButton* A = F.Add();
    TToolButton* Sep = F.Add(TToolButtonStyle::Separator);
    TToolButton* B = F.Add();
    F.Form.Show();
    // An image button is 23 × 22, the separator is 8 wide (23 to 31), and the next button takes 31
    // to 54.
    EXPECT_EQ(A->BoundsPx(), (TRect{0, 0, 23, 22}));
    EXPECT_EQ(Sep->BoundsPx(), (TRect{23, 0, 31, 22}));
    EXPECT_EQ(B->BoundsPx(), (TRect{31, 0, 54, 22}));
    // The bar spans the form's client width and is one row (22 pixels) high.
    EXPECT_EQ(F.Bar->ClientSizePx(), (TSize{F.Form.ClientSizePx().Width, 22}));

    // Captions beside the images widen each button to its text; below them, the bar grows.
    F.Bar->SetShowCaptions(true);
    F.Bar->SetList(true);
    A->SetCaption("Display");
    EXPECT_GT(A->BoundsPx().Width(), B->BoundsPx().Width() + 20);
    // With captions below the images, the bar grows taller than 30 and all buttons share one
    // width.
    F.Bar->SetList(false);
    EXPECT_GT(F.Bar->ClientSizePx().Height, 30);
    EXPECT_EQ(A->BoundsPx().Width(), B->BoundsPx().Width());  // one width for all
}

TEST(ToolBarTest, ButtonsThatDoNotFitWrapAndTheBarTakesTheSecondRow) {
    TForm Form(nullptr);
    Form.SetClientSizeDip(300, 200);
    // The box is 60 wide. Two 23-pixel buttons (46) fit on a row, and a third would need 69, so it
    // wraps.
    auto* Box = new TTestBox(&Form);  // a narrow parent: the bar's width comes from its alignment
    Box->SetBoundsDip(0, 0, 60, 100);
    TImageList Images(nullptr, 16, 16);
    Images.Add(Solid(16, Red));
    auto* Bar = new TToolBar(Box);
    Bar->SetImages(&Images);
    for (int I = 0; I < 4; ++I) new TToolButton(Bar);
    Form.Show();
    // The third button starts a second row at y = 22, so the bar is 44 high.
    EXPECT_EQ(Bar->Buttons(1)->BoundsPx(), (TRect{23, 0, 46, 22}));
    EXPECT_EQ(Bar->Buttons(2)->BoundsPx(), (TRect{0, 22, 23, 44}));
    EXPECT_EQ(Bar->ClientSizePx().Height, 44);
    // At 200 wide, all four fit on one row: the bar drops back to 22 and the fourth button starts
    // at 3 × 23 = 69.
    Box->SetWidth(200);
    EXPECT_EQ(Bar->ClientSizePx().Height, 22);
    EXPECT_EQ(Bar->Buttons(3)->BoundsPx(), (TRect{69, 0, 92, 22}));
}

TEST(ToolBarTest, AButtonClicksWhenReleasedOverItAndTheBarSeesOnlyClicksBesideTheButtons) {
    TBarForm F;
    TToolButton* A = F.Add();
    TToolButton* B = F.Add();
    F.Form.Show();
    int ClicksA = 0, ClicksB = 0, BarDowns = 0;
    A->OnClick = [&](TObject* Sender) {
        EXPECT_EQ(Sender, A);
        ++ClicksA;
    };
    B->OnClick = [&](TObject*) { ++ClicksB; };
    F.Bar->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, TPoint) { ++BarDowns; };
    HWND H = F.Bar->Handle();

    ClickAt(H, Centre(A->BoundsPx()));
    EXPECT_EQ(ClicksA, 1);
    // Pressing on A, moving to B and releasing over B clicks neither button.
    MouseDown(H, Centre(A->BoundsPx()));
    SendMessageW(H, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(Centre(B->BoundsPx()).X, 5));
    MouseUp(H, Centre(B->BoundsPx()));  // released elsewhere: no click
    EXPECT_EQ(ClicksA, 1);
    EXPECT_EQ(ClicksB, 0);
    // A click on a disabled button does nothing. The press also does not reach the bar's
    // OnMouseDown.
    B->SetEnabled(false);
    ClickAt(H, Centre(B->BoundsPx()));
    EXPECT_EQ(ClicksB, 0);
    EXPECT_EQ(BarDowns, 0);
    // 30 pixels past the last button is empty bar, so the bar's OnMouseDown fires.
    ClickAt(H, {B->BoundsPx().Right + 30, 5});
    EXPECT_EQ(BarDowns, 1);
}

TEST(ToolBarTest, CheckButtonsToggleAndGroupedOnesActAsRadioButtons) {
    TBarForm F;
    TToolButton* Lock = F.Add(TToolButtonStyle::Check);
    TToolButton* Graph = F.Add(TToolButtonStyle::Check);
    TToolButton* Apps = F.Add(TToolButtonStyle::Check);
    // Graph and Apps are grouped, while Lock is a plain check button that toggles on each click.
    Graph->SetGrouped(true);
    Apps->SetGrouped(true);
    F.Form.Show();
    HWND H = F.Bar->Handle();
    ClickAt(H, Centre(Lock->BoundsPx()));
    EXPECT_TRUE(Lock->Down());
    ClickAt(H, Centre(Lock->BoundsPx()));
    EXPECT_FALSE(Lock->Down());

    ClickAt(H, Centre(Graph->BoundsPx()));
    // Clicking Apps releases Graph, as radio buttons do.
    ClickAt(H, Centre(Apps->BoundsPx()));
    EXPECT_FALSE(Graph->Down());
    EXPECT_TRUE(Apps->Down());
    // Clicking the down button of a group leaves it down, unless AllowAllUp is set.
    ClickAt(H, Centre(Apps->BoundsPx()));
    EXPECT_TRUE(Apps->Down());  // one of the group stays down
    Apps->SetAllowAllUp(true);
    ClickAt(H, Centre(Apps->BoundsPx()));
    EXPECT_FALSE(Apps->Down());
    // Setting a button down from code does not affect Lock, which is not in the group.
    Graph->SetDown(true);
    EXPECT_FALSE(Lock->Down());  // not of the group
}

TEST(ToolBarTest, ADropDownButtonOpensItsMenuFromTheArrowAndClicksElsewhere) {
    TBarForm F;
    TToolButton* Split = F.Add(TToolButtonStyle::DropDown, "Display");
    TToolButton* Whole = F.Add(TToolButtonStyle::WholeDropDown, "Users");
    TPopupMenu Menu(nullptr);
    Menu.Items()->Add("All Users Combined");
    Split->SetDropdownMenu(&Menu);
    F.Bar->SetShowCaptions(true);
    F.Bar->SetList(true);
    F.Form.Show();
    std::vector<std::string> Events;
    Split->OnClick = [&](TObject*) { Events.push_back("click"); };
    Split->OnDropDown = [&](TObject*) { Events.push_back("dropdown"); };
    Whole->OnClick = [&](TObject*) { Events.push_back("whole click"); };
    Whole->OnDropDown = [&](TObject*) { Events.push_back("whole dropdown"); };
    // Showing the menu queues a close on the main queue. It runs once the menu is up and closes
    // it, so the click returns.
    Menu.OnPopup = [&](TObject*) {
        Events.push_back("popup");
        MainQueue().Queue(nullptr, [] { TPopupMenu::CloseActive(); });
    };
    HWND H = F.Bar->Handle();
    const TRect R = Split->BoundsPx();
    // 5 pixels into the split button is its main part and fires a click. 3 pixels from its right
    // edge is the arrow, which fires OnDropDown and then shows the menu.
    ClickAt(H, {R.Left + 5, Centre(R).Y});
    ClickAt(H, {R.Right - 3, Centre(R).Y});
    // A whole drop-down button reports only the drop-down, not a click.
    ClickAt(H, Centre(Whole->BoundsPx()));
    EXPECT_EQ(Events, (std::vector<std::string>{"click", "dropdown", "popup", "whole dropdown"}));
    // The menu records the bar as the component it popped up from.
    EXPECT_EQ(Menu.PopupComponent(), F.Bar);
}

TEST(ToolBarTest, AButtonFollowsItsActionAndRunsIt) {
    TBarForm F;
    TAction Lock(nullptr);
    Lock.SetCaption("Lock window position");
    Lock.SetHint("Lock");
    Lock.SetImageIndex(3);
    Lock.SetAutoCheck(true);
    int Runs = 0;
    Lock.OnExecute = [&](TObject*) { ++Runs; };
    TToolButton* B = F.Add(TToolButtonStyle::Check);
    // The button takes its caption and image index 3 from the action.
    B->SetAction(&Lock);
    F.Form.Show();
    EXPECT_EQ(B->Caption(), "Lock window position");
    EXPECT_EQ(B->ImageIndex(), 3);
    ClickAt(F.Bar->Handle(), Centre(B->BoundsPx()));
    EXPECT_EQ(Runs, 1);
    EXPECT_TRUE(Lock.Checked());
    // A single click runs the action once. AutoCheck sets Checked, and the button's Down follows
    // the action rather than also toggling itself, which would cancel out.
    EXPECT_TRUE(B->Down());  // from the action, not toggled twice
    // Disabling the action disables the button, so a further click does not run it.
    Lock.SetEnabled(false);
    EXPECT_FALSE(B->Enabled());
    ClickAt(F.Bar->Handle(), Centre(B->BoundsPx()));
    EXPECT_EQ(Runs, 1);
}

TEST(ToolBarTest, EachButtonShowsItsOwnHint) {
    TBarForm F;
    TToolButton* A = F.Add();
    TToolButton* B = F.Add();
    A->SetHint("Go back");
    B->SetHint("Go forward");
    F.Form.Show();
    // The form owns a single tooltip window shared by its controls.
    HWND Tip = F.Form.TooltipWindow();
    ASSERT_NE(Tip, nullptr);
    for (TToolButton* Button : {A, B}) {
        const TPoint P = Centre(Button->BoundsPx());
        TTHITTESTINFOW Hit{};
        Hit.hwnd = F.Bar->Handle();
        Hit.pt = {P.X, P.Y};
        Hit.ti.cbSize = sizeof(Hit.ti);
        // A hit test at the button's centre, in bar coordinates, returns the tool id the tooltip
        // uses for that button.
        ASSERT_TRUE(SendMessageW(Tip, TTM_HITTESTW, 0, reinterpret_cast<LPARAM>(&Hit)));
        // The text is asked for when the tip shows, as the tooltip asks.
        NMTTDISPINFOW Info{};
        // hwndFrom is the tooltip and idFrom is that tool id, as in the notification the tooltip
        // sends.
        Info.hdr = {Tip, Hit.ti.uId, TTN_GETDISPINFOW};
        SendMessageW(F.Bar->Handle(), WM_NOTIFY, Hit.ti.uId, reinterpret_cast<LPARAM>(&Info));
        ASSERT_NE(Info.lpszText, nullptr);
        EXPECT_EQ(WideToUtf8(Info.lpszText), Button->Hint());
    }
}

// ---- value list editor --------------------------------------------------------------------------

struct TGridForm {
    // Other is a focusable box outside the grid, where focus can go to leave it. The fixture has
    // four rows, 0 to 3, and row 0 edits from a True/False pick list.
    TForm Form{nullptr};
    TValueListEditor* Grid = new TValueListEditor(&Form);
    TTestBox* Other = new TTestBox(&Form);
    std::vector<std::string> Log;
    TGridForm() {
        Form.SetClientSizeDip(400, 300);
        Grid->SetBoundsDip(0, 0, 400, 250);
        Other->SetBoundsDip(0, 260, 50, 20);
        Other->SetTabStop(true);
        Grid->SetTitleCaptions("Parameter", "Value");
        Grid->InsertRow("Smooth graph", "True");
        Grid->InsertRow("Mean samples", "5");
        Grid->InsertRow("Graph data period", "1");
        Grid->InsertRow("Custom LAN ranges", "");
        Grid->ItemProps(0).EditStyle = TEditStyle::PickList;
        Grid->OnGetPickList = [](TObject*, int, const std::string&, std::vector<std::string>& Values) {
            Values = {"True", "False"};
        };
        // The validator logs each call, rejects "bad" by throwing, and on row 2 rewrites 5000 to
        // 3600 through the reference.
        Grid->OnValidate = [this](TObject*, int Row, const std::string&, std::string& Value) {
            Log.push_back("validate " + std::to_string(Row) + " " + Value);
            if (Value == "bad") throw Exception("Not a range: bad");
            if (Row == 2 && Value == "5000") Value = "3600";  // a validator may correct the value
        };
        Grid->OnChange = [this](TObject*, int Row) { Log.push_back("change " + std::to_string(Row)); };
        // The form is shown only once every handler is in place.
        Form.Show();
    }
    // Focus on the grid, the given row current, and its editor opened with Enter.
    HWND Edit(int Row) {
        Grid->SetFocus();
        Grid->SetRow(Row);
        PressKey(Grid->Handle(), VK_RETURN);
        return Grid->EditorHandle();
    }
};

TEST(ValueListTest, KeysAreUniqueAndValuesAreFoundByKey) {
    TGridForm F;
    TValueListEditor& G = *F.Grid;
    // Key lookup ignores case, and a missing key gives "".
    EXPECT_EQ(G.Values("MEAN SAMPLES"), "5");
    EXPECT_EQ(G.Values("nothing"), "");
    // A key that differs only in case counts as a duplicate and throws.
    EXPECT_THROW(G.InsertRow("mean samples", "6"), Exception);
    // SetValues with a new key appends it as row 4.
    G.SetValues("Y-axis at graph origin", "True");
    EXPECT_EQ(G.RowCount(), 5);
    EXPECT_EQ(G.Keys(4), "Y-axis at graph origin");
    G.SetRow(3);
    // After row 1 is deleted, the current row moves up from 3 to 2 and stays on "Custom LAN
    // ranges".
    G.DeleteRow(1);
    EXPECT_EQ(G.Row(), 2);
    EXPECT_EQ(G.Keys(2), "Custom LAN ranges");
    EXPECT_TRUE(F.Log.empty());  // nothing from code
}

TEST(ValueListTest, EnterEditsInTheCellCommitsThroughValidateAndEscapePutsTheValueBack) {
    TGridForm F;
    TValueListEditor& G = *F.Grid;
    HWND Editor = F.Edit(1);
    ASSERT_NE(Editor, nullptr);
    // The editor is a native Edit, holds focus and lies inside cell (1, 1), the value column of
    // row 1.
    EXPECT_EQ(ClassOf(Editor), "Edit");
    EXPECT_EQ(GetFocus(), Editor);
    const TRect Cell = G.CellRectPx(1, 1);
    const TRect At = RectIn(Editor, G.Handle());
    EXPECT_GE(At.Left, Cell.Left);
    EXPECT_LE(At.Right, Cell.Right);
    EXPECT_GE(At.Top, Cell.Top);
    EXPECT_LE(At.Bottom, Cell.Bottom);

    // The typed text replaces the whole value. Enter then commits through validate, then change,
    // and closes the editor.
    Type(Editor, L"8");  // the opened editor has all its text selected
    PressKey(Editor, VK_RETURN);
    EXPECT_EQ(G.Value(1), "8");
    EXPECT_FALSE(G.EditorMode());
    EXPECT_EQ(F.Log, (std::vector<std::string>{"validate 1 8", "change 1"}));

    F.Log.clear();
    Editor = F.Edit(1);
    Type(Editor, L"12");
    // Escape drops the typed "12" without validating or firing change.
    PressKey(Editor, VK_ESCAPE);
    EXPECT_EQ(G.Value(1), "8");
    EXPECT_TRUE(F.Log.empty());

    Editor = F.Edit(2);
    Type(Editor, L"5000");
    // The validator's correction is what gets stored.
    PressKey(Editor, VK_RETURN);
    EXPECT_EQ(G.Value(2), "3600");
}

TEST(ValueListTest, ARefusedValueIsNotTakenAndItsErrorReachesTheApplication) {
    TGridForm F;
    TValueListEditor& G = *F.Grid;
    std::vector<std::string> Errors;
    // The handler captures the local Errors vector by reference, which is why it is cleared at the
    // end of the test.
    Application().OnException = [&](const std::string& Message) { Errors.push_back(Message); };

    HWND Editor = F.Edit(3);
    Type(Editor, L"bad");
    // The refused value is reported through the application, not stored. The editor stays open
    // with "bad".
    PressKey(Editor, VK_RETURN);
    EXPECT_EQ(Errors, std::vector<std::string>{"Not a range: bad"});
    EXPECT_EQ(G.Value(3), "");
    EXPECT_TRUE(G.EditorMode());
    EXPECT_EQ(TextOf(Editor), "bad");
    // Moving up also tries to commit, fails again, stays on row 3 and reports a second error.
    PressKey(Editor, VK_UP);  // cannot leave the row with it either
    EXPECT_EQ(G.Row(), 3);
    EXPECT_EQ(Errors.size(), 2u);

    // Leaving the grid: the error comes once the focus has moved.
    F.Other->SetFocus();
    EXPECT_EQ(Errors.size(), 2u);
    PumpUntil([&] { return Errors.size() == 3; });
    EXPECT_EQ(Errors.size(), 3u);
    EXPECT_EQ(G.Value(3), "");
    EXPECT_EQ(GetFocus(), F.Other->Handle());
    // Clears the handler so it no longer refers to Errors after the test ends.
    Application().OnException = nullptr;
}

TEST(ValueListTest, APickListRowEditsInADropDownThatAlsoTakesTypedText) {
    TGridForm F;
    TValueListEditor& G = *F.Grid;
    HWND Combo = F.Edit(0);
    ASSERT_NE(Combo, nullptr);
    // The pick list opens as a ComboBox holding the two values, with the current "True" at index
    // 0.
    EXPECT_EQ(ClassOf(Combo), "ComboBox");
    EXPECT_EQ(SendMessageW(Combo, CB_GETCOUNT, 0, 0), 2);
    EXPECT_EQ(SendMessageW(Combo, CB_GETCURSEL, 0, 0), 0);

    // Picking "False" and notifying the grid, the combo's parent, commits at once, with validate
    // then change.
    SendMessageW(Combo, CB_SETCURSEL, 1, 0);
    SendMessageW(G.Handle(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(Combo), CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(Combo));
    EXPECT_EQ(G.Value(0), "False");
    EXPECT_EQ(F.Log, (std::vector<std::string>{"validate 0 False", "change 0"}));

    COMBOBOXINFO Info{};
    Info.cbSize = sizeof(Info);
    ASSERT_TRUE(GetComboBoxInfo(Combo, &Info));
    // Typing into the combo's own edit and pressing Enter stores "abc", a value not in the list.
    SendMessageW(Info.hwndItem, EM_SETSEL, 0, -1);
    Type(Info.hwndItem, L"abc");
    PressKey(Info.hwndItem, VK_RETURN);
    EXPECT_EQ(G.Value(0), "abc");
}

TEST(ValueListTest, ArrowsMoveBetweenRowsCommittingAndReadOnlyRowsStayShut) {
    TGridForm F;
    TValueListEditor& G = *F.Grid;
    G.ItemProps(2).ReadOnly = true;
    HWND Editor = F.Edit(1);
    Type(Editor, L"7");
    // Down commits the 7 and moves to row 2, which is read-only.
    PressKey(Editor, VK_DOWN);
    EXPECT_EQ(G.Value(1), "7");
    EXPECT_EQ(G.Row(), 2);
    // Enter on the read-only row opens no editor.
    PressKey(G.Handle(), VK_RETURN);
    EXPECT_FALSE(G.EditorMode());
    PressKey(G.Handle(), VK_END);
    EXPECT_EQ(G.Row(), 3);
    PressKey(G.Handle(), VK_HOME);
    EXPECT_EQ(G.Row(), 0);

    // Typing on a row starts editing with what was typed.
    G.SetRow(1);
    // A character typed on a row opens the editor with just that character.
    Type(G.Handle(), L"9");
    ASSERT_TRUE(G.EditorMode());
    EXPECT_EQ(G.EditorText(), "9");

    // With the editor always shown, every editable row opens as it becomes current.
    PressKey(G.EditorHandle(), VK_ESCAPE);
    G.AlwaysShowEditor = true;
    // With AlwaysShowEditor, the read-only row 2 stays shut. Row 3 opens as soon as it becomes
    // current and takes the focus.
    PressKey(G.Handle(), VK_DOWN);  // read-only row 2
    EXPECT_FALSE(G.EditorMode());
    PressKey(G.Handle(), VK_DOWN);
    EXPECT_TRUE(G.EditorMode());
    EXPECT_EQ(GetFocus(), G.EditorHandle());
    EXPECT_EQ(G.Value(1), "7");
}

TEST(ValueListTest, AClickOnTheCurrentRowsValueEditsItAndAClickElsewhereCommits) {
    TGridForm F;
    TValueListEditor& G = *F.Grid;
    HWND H = G.Handle();
    // The first click only makes row 1 current. A second click on its value opens the editor.
    ClickAt(H, Centre(G.CellRectPx(1, 1)));
    EXPECT_EQ(G.Row(), 1);
    EXPECT_FALSE(G.EditorMode());
    ClickAt(H, Centre(G.CellRectPx(1, 1)));
    ASSERT_TRUE(G.EditorMode());
    Type(G.EditorHandle(), L"6");
    // Clicking the key cell of row 3 commits 6, moves to row 3 and closes the editor.
    ClickAt(H, Centre(G.CellRectPx(3, 0)));
    EXPECT_EQ(G.Value(1), "6");
    EXPECT_EQ(G.Row(), 3);
    EXPECT_FALSE(G.EditorMode());
}

TEST(ValueListTest, ScrollingKeepsTheCurrentRowInSightAndTheEditorOnItsCell) {
    TGridForm F;
    TValueListEditor& G = *F.Grid;
    // Adds 40 more rows, for 44 in all, so the grid has to scroll.
    for (int I = 0; I < 40; ++I) G.InsertRow("Row " + std::to_string(I), std::to_string(I));
    G.SetFocus();
    PressKey(G.Handle(), VK_END);
    EXPECT_EQ(G.Row(), G.RowCount() - 1);
    EXPECT_GT(G.TopRow(), 0);
    // After End, the last row sits at the bottom of the visible rows.
    EXPECT_EQ(G.TopRow() + G.VisibleRowCount() - 1, G.Row());
    // F2 opens the editor, which must then sit inside the current row's value cell.
    PressKey(G.Handle(), VK_F2);
    HWND Editor = G.EditorHandle();
    ASSERT_NE(Editor, nullptr);
    const TRect Cell = G.CellRectPx(G.Row(), 1);
    const TRect At = RectIn(Editor, G.Handle());
    EXPECT_TRUE(IsWindowVisible(Editor));
    EXPECT_GE(At.Top, Cell.Top);
    EXPECT_LE(At.Bottom, Cell.Bottom);

    // Scrolling to the top keeps the edit open but hides the editor, whose row is now out of
    // sight.
    SendMessageW(G.Handle(), WM_VSCROLL, SB_TOP, 0);
    EXPECT_EQ(G.TopRow(), 0);
    EXPECT_TRUE(G.EditorMode());  // still editing, out of sight
    EXPECT_FALSE(IsWindowVisible(Editor));
    // The high word carries −WHEEL_DELTA, one notch toward the user, which scrolls down.
    SendMessageW(G.Handle(), WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), 0);
    EXPECT_GT(G.TopRow(), 0);
}

TEST(ValueListTest, RowsAreStyledAndDrawnByTheProgramsHandlers) {
    TGridForm F;
    TValueListEditor& G = *F.Grid;
    std::vector<int> Prepared;
    // Value-column rows are recorded, and row 3 gets a red background.
    G.OnPrepareCell = [&](TObject*, int Row, int Col, TCellStyle& Style) {
        if (Col == 1) Prepared.push_back(Row);
        if (Row == 3) Style.BackColor = MakeColor(255, 0, 0);
    };
    // Only cell (2, 1) is painted blue. Setting Handled replaces the grid's own drawing for that
    // cell.
    G.OnDrawCell = [&](TObject*, int Row, int Col, TCanvas& C, const TRect& R, bool& Handled) {
        if (Row != 2 || Col != 1) return;
        const TBrush Fill = TBrush::Solid(Blue);
        C.Rectangle({float(R.Left), float(R.Top), float(R.Right), float(R.Bottom)}, &Fill, nullptr);
        Handled = true;
    };
    // Invalidating and then calling UpdateWindow paints at once, before the checks below.
    InvalidateRect(G.Handle(), nullptr, FALSE);
    UpdateWindow(G.Handle());
    // The data rows 0 to 3 are prepared first, then the title row as -1.
    EXPECT_EQ(Prepared, (std::vector<int>{0, 1, 2, 3, -1}));  // the rows there are, then the titles
    HDC Dc = GetDC(G.Handle());
    const TPoint Blue2 = Centre(G.CellRectPx(2, 1));
    // Sampled 3 pixels from the right edge of row 3's value cell, away from its text.
    const TPoint Red3 = {G.CellRectPx(3, 1).Right - 3, Centre(G.CellRectPx(3, 1)).Y};
    // Masking with 0xFFFFFF drops GetPixel's top byte before comparing.
    EXPECT_EQ(GetPixel(Dc, Blue2.X, Blue2.Y) & 0xFFFFFF, MakeColor(0, 0, 255));
    EXPECT_EQ(GetPixel(Dc, Red3.X, Red3.Y) & 0xFFFFFF, MakeColor(255, 0, 0));
    ReleaseDC(G.Handle(), Dc);
}

}  // namespace
}  // namespace kovalix::ui
