// What dark mode needs, under wine: its uxtheme lacks the ordinals, so dark mode is not offered; with
// the ordinals given through the seam it is, and the build decides which slot ordinal 135 fills. Once
// applied through the seam: the redirected slots of this program and of the common controls, the theme
// classes by window, the parts drawn dark on pixels, and the delay-import walker on a DLL of ours.
#include <commctrl.h>
#include <gtest/gtest.h>
#include <uxtheme.h>
#include <vssym32.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "shell/dark_mode.h"
#include "shell/import_slots.h"
#include "ui/edit.h"
#include "ui/form.h"

namespace kovalix {
namespace {

// Any non-null entry point: the check only asks whether one exists. Ordinal 133 (allow dark mode for a
// window) is the only one called: the windows it was called for are kept.
std::vector<HWND> AllowedWindows;
BOOL WINAPI Present(HWND Window, BOOL) {
    AllowedWindows.push_back(Window);
    return TRUE;
}
FARPROC Dummy() { return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&Present)); }

class DarkModeTest : public testing::Test {
protected:
    void TearDown() override {
        TDarkMode::RestoreForTests();
        TDarkMode::SetLookupSeam(nullptr, 0);
    }
    // The ordinals wine lacks, given through the seam: dark mode applies.
    static void ApplyWithSeam() {
        AllowedWindows.clear();
        TDarkMode::SetLookupSeam([](WORD) { return Dummy(); }, 19041);
        TDarkMode::Apply();
    }
};

TEST_F(DarkModeTest, WinesUxThemeDoesNotOfferDarkMode) {
    LoadLibraryW(L"uxtheme.dll");
    TDarkMode::SetLookupSeam(nullptr, 0);
    EXPECT_FALSE(TDarkMode::IsSupported());
}

TEST_F(DarkModeTest, SupportedWithEveryOrdinalOnBuild17763AndLater) {
    struct TCase {
        DWORD Build;
        std::set<WORD> Present;
        bool Expected;
    };
    const TCase Cases[] = {
        {19041, {104, 133, 135, 136}, true},  {17763, {104, 133, 135, 136}, true},
        {17134, {104, 133, 135, 136}, false},  // before 1809
        {19041, {104, 135, 136}, false},      {19041, {104, 133, 136}, false},
        {19041, {133, 135, 136}, false},      {19041, {104, 133, 135}, false},
    };
    for (const TCase& C : Cases) {
        std::set<WORD> Asked;
        TDarkMode::SetLookupSeam(
            [&](WORD Ordinal) {
                Asked.insert(Ordinal);
                return C.Present.count(Ordinal) ? Dummy() : nullptr;
            },
            C.Build);
        EXPECT_EQ(TDarkMode::IsSupported(), C.Expected) << C.Build << " with " << C.Present.size() << " ordinals";
        EXPECT_EQ(TDarkMode::IsSupported(), C.Expected) << "asked once";
        EXPECT_EQ(Asked.empty(), C.Build < 17763) << C.Build;
    }
}

TEST_F(DarkModeTest, WithoutSupportApplyChangesNothing) {
    TDarkMode::SetLookupSeam([](WORD) -> FARPROC { return nullptr; }, 19041);
    const DWORD Before = GetSysColor(COLOR_WINDOW);
    TDarkMode::Apply();
    EXPECT_FALSE(TDarkMode::Applied());
    EXPECT_EQ(GetSysColor(COLOR_WINDOW), Before);
}

// This program's own calls and the common controls' imports answer from the palette once applied.
TEST_F(DarkModeTest, AppliedTheSystemColoursOfThisProgramAndTheCommonControlsComeFromThePalette) {
    HMODULE CommonControls = LoadLibraryW(L"comctl32.dll");
    ASSERT_NE(CommonControls, nullptr);
    const void* RealGetSysColor =
        reinterpret_cast<const void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetSysColor"));
    // Patching a slot to what it holds counts the slots that hold it.
    const auto SlotsHolding = [&](HMODULE Module, const void* Function) {
        return PatchImportSlots(Module, "USER32.dll", Function, Function);
    };
    ASSERT_GT(SlotsHolding(CommonControls, RealGetSysColor), 0);
    ASSERT_GT(SlotsHolding(GetModuleHandleW(nullptr), RealGetSysColor), 0);

    ApplyWithSeam();
    ASSERT_TRUE(TDarkMode::Applied());
    EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(42, 42, 42));
    EXPECT_EQ(GetSysColor(COLOR_BTNFACE), RGB(53, 53, 53));
    EXPECT_EQ(GetSysColor(31), RGB(53, 53, 53));
    EXPECT_EQ(GetSysColor(32), 0u);
    EXPECT_EQ(SlotsHolding(CommonControls, RealGetSysColor), 0) << "the common controls still ask the system";
    EXPECT_EQ(SlotsHolding(GetModuleHandleW(nullptr), RealGetSysColor), 0);

    // One brush per index, kept: deleting it succeeds and it still paints.
    HBRUSH Face = GetSysColorBrush(COLOR_BTNFACE);
    ASSERT_NE(Face, nullptr);
    EXPECT_EQ(GetSysColorBrush(COLOR_BTNFACE), Face);
    EXPECT_TRUE(DeleteObject(Face));
    LOGBRUSH Info{};
    ASSERT_EQ(GetObjectW(Face, sizeof Info, &Info), static_cast<int>(sizeof Info));
    EXPECT_EQ(Info.lbColor, RGB(53, 53, 53));

    TDarkMode::RestoreForTests();
    EXPECT_GT(SlotsHolding(CommonControls, RealGetSysColor), 0) << "put back";
    EXPECT_NE(GetSysColor(COLOR_WINDOW), RGB(42, 42, 42));
}

// The system answers NULL outside its colours; a brush made there on every call would leak.
TEST_F(DarkModeTest, ABrushOutsideThePaletteIsNullAndCostsNoGdiObject) {
    ApplyWithSeam();
    ASSERT_TRUE(TDarkMode::Applied());
    GetSysColorBrush(COLOR_WINDOW);  // the cache's first brush is made before counting
    const DWORD Before = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    int NonNull = 0;
    for (int I = 0; I < 1000; ++I) NonNull += GetSysColorBrush(40) != nullptr;
    EXPECT_EQ(NonNull, 0);
    EXPECT_EQ(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS), Before);
}

// Edges land on the pixels in the palette's button highlight (66) and shadow (35), the middle untouched.
TEST_F(DarkModeTest, DrawEdgeDrawsItsRingsInThePalettesColours) {
    ApplyWithSeam();
    ASSERT_TRUE(TDarkMode::Applied());
    HDC Dc = CreateCompatibleDC(nullptr);
    BITMAPINFO Info{};
    Info.bmiHeader = {sizeof(BITMAPINFOHEADER), 5, -5, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* Bits = nullptr;
    HBITMAP Bitmap = CreateDIBSection(Dc, &Info, DIB_RGB_COLORS, &Bits, nullptr, 0);
    ASSERT_NE(Bitmap, nullptr);
    HGDIOBJ Old = SelectObject(Dc, Bitmap);
    auto* Pixels = static_cast<uint32_t*>(Bits);
    for (int I = 0; I < 25; ++I) Pixels[I] = 0x00ABCDEF;
    RECT R{0, 0, 5, 5};
    EXPECT_TRUE(DrawEdge(Dc, &R, EDGE_SUNKEN, BF_RECT | BF_ADJUST));
    GdiFlush();
    const auto At = [&](int X, int Y) { return Pixels[Y * 5 + X] & 0xFFFFFF; };
    // Sunken: the outer ring dark at the left and top, lit at the right and bottom.
    EXPECT_EQ(At(0, 2), 0x232323u);
    EXPECT_EQ(At(2, 0), 0x232323u);
    EXPECT_EQ(At(4, 2), 0x424242u);
    EXPECT_EQ(At(2, 4), 0x424242u);
    EXPECT_EQ(At(2, 2), 0xABCDEFu) << "the middle is never filled";
    EXPECT_EQ(R.left, 2);
    EXPECT_EQ(R.right, 3);
    SelectObject(Dc, Old);
    DeleteObject(Bitmap);
    DeleteDC(Dc);
}

// A 32-bit top-down DIB selected into a memory DC, filled with one colour.
class TPixels {
public:
    TPixels(int Width, int Height, uint32_t Fill) : FWidth(Width) {
        FDc = CreateCompatibleDC(nullptr);
        BITMAPINFO Info{};
        Info.bmiHeader = {sizeof(BITMAPINFOHEADER), Width, -Height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* Bits = nullptr;
        FBitmap = CreateDIBSection(FDc, &Info, DIB_RGB_COLORS, &Bits, nullptr, 0);
        FOld = SelectObject(FDc, FBitmap);
        FBits = static_cast<uint32_t*>(Bits);
        for (int I = 0; I < Width * Height; ++I) FBits[I] = Fill;
    }
    ~TPixels() {
        SelectObject(FDc, FOld);
        DeleteObject(FBitmap);
        DeleteDC(FDc);
    }
    HDC Dc() const { return FDc; }
    // The pixel as 0xRRGGBB.
    uint32_t At(int X, int Y) const {
        GdiFlush();
        return FBits[Y * FWidth + X] & 0xFFFFFF;
    }

private:
    int FWidth;
    HDC FDc;
    HBITMAP FBitmap;
    HGDIOBJ FOld;
    uint32_t* FBits = nullptr;
};

HWND RealCreateWindow(const wchar_t* Class, DWORD Style) {
    using TCreate = HWND(WINAPI*)(DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE, LPVOID);
    static const auto Create = reinterpret_cast<TCreate>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "CreateWindowExW")));
    return Create(0, Class, L"", Style, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
}

// Windows this program makes are marked by a property (the extended style bit the marker once used is
// WS_EX_CONTEXTHELP, a "?" on every caption); their theme classes become the dark ones, and ordinal 133
// is called for them. Windows made elsewhere and the month calendar keep their classes.
TEST_F(DarkModeTest, ProgramWindowsOpenTheDarkThemeClassesWithoutAContextHelpButton) {
    LoadLibraryW(L"comctl32.dll");
    ApplyWithSeam();
    ASSERT_TRUE(TDarkMode::Applied());
    // First, as wine hands out one handle per class: once our window's "BUTTON" theme is recorded, the
    // foreign window's would be found too.
    HWND Foreign = RealCreateWindow(L"STATIC", WS_POPUP);
    HTHEME ForeignButton = OpenThemeData(Foreign, L"BUTTON");
    EXPECT_NE(ForeignButton, nullptr);
    EXPECT_EQ(TDarkMode::ThemeClassForTests(ForeignButton), "") << "a window another module made";
    HWND Ours =
        CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(Ours, nullptr);
    EXPECT_EQ(GetWindowLongPtrW(Ours, GWL_EXSTYLE) & WS_EX_CONTEXTHELP, 0);
    HTHEME Button = OpenThemeData(Ours, L"button");
    ASSERT_NE(Button, nullptr) << "wine lends the light class where it lacks the dark one";
    EXPECT_EQ(TDarkMode::ThemeClassForTests(Button), "DarkMode_Explorer::Button");
    EXPECT_EQ(AllowedWindows, std::vector<HWND>{Ours});
    HTHEME Header = OpenThemeData(Ours, L"HEADER");
    EXPECT_EQ(TDarkMode::ThemeClassForTests(Header), "HEADER") << "recorded as opened";
    HTHEME Tab = OpenThemeData(nullptr, L"TAB");
    EXPECT_EQ(TDarkMode::ThemeClassForTests(Tab), "BrowserTab::Tab") << "no window: remapped";

    HWND Calendar =
        CreateWindowExW(0, L"SysMonthCal32", L"", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(Calendar, nullptr);
    HTHEME CalendarTheme = OpenThemeData(Calendar, L"MONTHCAL");
    EXPECT_EQ(TDarkMode::ThemeClassForTests(CalendarTheme), "");
    EXPECT_EQ(AllowedWindows.size(), 1u);

    for (HTHEME T : {Button, Header, Tab, CalendarTheme, ForeignButton})
        if (T) CloseThemeData(T);
    for (HWND W : {Ours, Calendar, Foreign}) DestroyWindow(W);
}

// The parts with no dark version, drawn through this program's DrawThemeBackground and DrawThemeText.
TEST_F(DarkModeTest, TheOwnerDrawnPartsGiveTheDarkColours) {
    ApplyWithSeam();
    ASSERT_TRUE(TDarkMode::Applied());
    HTHEME Button = OpenThemeData(nullptr, L"BUTTON"), Tab = OpenThemeData(nullptr, L"TAB");
    ASSERT_NE(Button, nullptr);
    ASSERT_NE(Tab, nullptr);
    {
        // A checked check box of 22 px shows the 20 px picture centred (one pixel in): blue near its
        // corner; disabled (state 8) the same in grey.
        TPixels P(44, 22, 0x00FF00FF);
        const RECT Enabled{0, 0, 22, 22}, Disabled{22, 0, 44, 22};
        EXPECT_EQ(DrawThemeBackground(Button, P.Dc(), BP_CHECKBOX, CBS_CHECKEDNORMAL, &Enabled, nullptr), S_OK);
        EXPECT_EQ(DrawThemeBackground(Button, P.Dc(), BP_CHECKBOX, CBS_CHECKEDDISABLED, &Disabled, nullptr), S_OK);
        EXPECT_EQ(P.At(6, 6), 0x2A82DAu);
        EXPECT_EQ(P.At(22 + 6, 6), 0x767676u) << "grey of the blue";
        EXPECT_EQ(P.At(0, 0), 0xFF00FFu) << "outside the picture";
    }
    {
        // A group box: a rounded frame in button highlight, the middle left alone.
        TPixels P(40, 30, 0x00FF00FF);
        const RECT R{0, 0, 40, 30};
        EXPECT_EQ(DrawThemeBackground(Button, P.Dc(), BP_GROUPBOX, GBS_NORMAL, &R, nullptr), S_OK);
        EXPECT_EQ(P.At(20, 0), 0x424242u);
        EXPECT_EQ(P.At(20, 15), 0xFF00FFu);
    }
    {
        // A normal tab item of the second part: 117 % of face filled, 160 % lines.
        TPixels P(20, 10, 0);
        const RECT R{0, 0, 20, 10};
        EXPECT_EQ(DrawThemeBackground(Tab, P.Dc(), TABP_TABITEMLEFTEDGE, TIS_NORMAL, &R, nullptr), S_OK);
        EXPECT_EQ(P.At(10, 5), 0x3E3E3Eu);
        EXPECT_EQ(P.At(0, 5), 0x555555u);
        EXPECT_EQ(P.At(10, 0), 0x555555u);
    }
    {
        // Disabled check-box text in grey, transparent on what was there.
        TPixels P(60, 20, 0);
        const RECT R{0, 0, 60, 20};
        HGDIOBJ Old = SelectObject(P.Dc(), GetStockObject(SYSTEM_FONT));
        EXPECT_EQ(DrawThemeText(Button, P.Dc(), BP_CHECKBOX, CBS_UNCHECKEDDISABLED, L"MMMM", -1, DT_LEFT, 0, &R), S_OK);
        std::set<uint32_t> Colours;
        for (int Y = 0; Y < 20; ++Y)
            for (int X = 0; X < 60; ++X) Colours.insert(P.At(X, Y));
        SelectObject(P.Dc(), Old);
        EXPECT_TRUE(Colours.count(0xA0A0A0u)) << "grey text";
        EXPECT_TRUE(Colours.count(0u)) << "the background kept";
    }
    CloseThemeData(Button);
    CloseThemeData(Tab);
}

// The common controls' imports from uxtheme (wine binds them plainly) answer from dark mode too.
TEST_F(DarkModeTest, TheCommonControlsThemeCallsAreRedirected) {
    HMODULE CommonControls = LoadLibraryW(L"comctl32.dll");
    const void* RealOpen =
        reinterpret_cast<const void*>(GetProcAddress(GetModuleHandleW(L"uxtheme.dll"), "OpenThemeData"));
    const auto SlotsHolding = [&](const void* Function) {
        return PatchImportSlots(CommonControls, "uxtheme.dll", Function, Function);
    };
    const int Before = SlotsHolding(RealOpen);
    ApplyWithSeam();
    ASSERT_TRUE(TDarkMode::Applied());
    EXPECT_EQ(SlotsHolding(RealOpen), 0);
    TDarkMode::RestoreForTests();
    EXPECT_EQ(SlotsHolding(RealOpen), Before);
}

// The walker finds a delayed import by name, bound or not, so the library is never loaded for it.
TEST_F(DarkModeTest, TheDelayImportWalkerRedirectsADelayLoadedFunction) {
    wchar_t Path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, Path, MAX_PATH);
    std::wstring Probe(Path);
    Probe = Probe.substr(0, Probe.find_last_of(L"\\/") + 1) + L"delay_uxtheme_probe.dll";
    HMODULE Dll = LoadLibraryW(Probe.c_str());
    ASSERT_NE(Dll, nullptr);
    using TProbe = HTHEME (*)(const wchar_t*);
    const auto ProbeOpen = reinterpret_cast<TProbe>(reinterpret_cast<void*>(GetProcAddress(Dll, "ProbeOpenThemeData")));
    ASSERT_NE(ProbeOpen, nullptr);
    struct TFake {
        static HTHEME WINAPI Open(HWND, LPCWSTR) { return reinterpret_cast<HTHEME>(0x1234); }
    };
    EXPECT_EQ(PatchImportSlots(Dll, "uxtheme.dll", reinterpret_cast<const void*>(&OpenThemeData), nullptr), 0)
        << "no plain import";
    EXPECT_EQ(PatchDelayImportSlots(Dll, "UXTHEME.DLL", "DrawThemeText", reinterpret_cast<const void*>(&TFake::Open)),
              0)
        << "not imported";
    EXPECT_EQ(PatchDelayImportSlots(Dll, "UXTHEME.DLL", "OpenThemeData", reinterpret_cast<const void*>(&TFake::Open)),
              1);
    EXPECT_EQ(ProbeOpen(L"TAB"), reinterpret_cast<HTHEME>(0x1234));
    FreeLibrary(Dll);
}

// The toolkit's hook: its forms and controls are allowed the dark look as they are made, and an edit
// paints its background in the palette's window colour.
TEST_F(DarkModeTest, TheToolkitsWindowsTakeTheDarkLookAsTheyAreMade) {
    ApplyWithSeam();
    ASSERT_TRUE(TDarkMode::Applied());
    ui::TForm Form(nullptr);
    Form.SetCaption("Dark");
    auto* Edit = new ui::TEdit(&Form);
    Form.HandleNeeded();
    const auto Allowed = [](HWND W) { return std::count(AllowedWindows.begin(), AllowedWindows.end(), W) > 0; };
    EXPECT_TRUE(Allowed(Form.Handle()));
    EXPECT_TRUE(Allowed(Edit->Handle()));
    HDC Dc = GetDC(Edit->Handle());
    const auto Brush = reinterpret_cast<HBRUSH>(SendMessageW(
        Form.Handle(), WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(Dc), reinterpret_cast<LPARAM>(Edit->Handle())));
    LOGBRUSH Info{};
    ASSERT_EQ(GetObjectW(Brush, sizeof Info, &Info), static_cast<int>(sizeof Info));
    EXPECT_EQ(Info.lbColor, RGB(42, 42, 42));
    EXPECT_EQ(GetTextColor(Dc), RGB(255, 255, 255));
    ReleaseDC(Edit->Handle(), Dc);
}

// Up-down controls made after Apply paint themselves: face, each half framed, arrows in button text.
TEST_F(DarkModeTest, UpDownControlsPaintTheirHalvesAndArrowsDark) {
    ApplyWithSeam();
    ASSERT_TRUE(TDarkMode::Applied());
    HWND UpDown = CreateWindowExW(0, UPDOWN_CLASSW, L"", WS_POPUP, 0, 0, 16, 20, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(UpDown, nullptr);
    RECT Client{};
    GetClientRect(UpDown, &Client);
    ASSERT_EQ(Client.right, 16);
    ASSERT_EQ(Client.bottom, 20);
    TPixels P(16, 20, 0x00FF00FF);
    SendMessageW(UpDown, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(P.Dc()), PRF_CLIENT);
    // The upper half (0..10): arrow base 7 wide at y = 6 from x = 4, tip at (7, 3).
    EXPECT_EQ(P.At(7, 3), 0xFFFFFFu) << "the tip";
    EXPECT_EQ(P.At(4, 6), 0xFFFFFFu) << "the base";
    EXPECT_EQ(P.At(3, 6), 0x353535u) << "face beside it";
    EXPECT_EQ(P.At(0, 5), 0x262626u) << "the outer frame";
    EXPECT_EQ(P.At(1, 5), 0x5C5C5Cu) << "the inner frame";
    // The lower half (10..20) points down: base at y = 13, tip at y = 16.
    EXPECT_EQ(P.At(4, 13), 0xFFFFFFu);
    EXPECT_EQ(P.At(7, 16), 0xFFFFFFu);
    EXPECT_EQ(P.At(6, 16), 0x353535u);
    DestroyWindow(UpDown);
}

}  // namespace
}  // namespace kovalix
