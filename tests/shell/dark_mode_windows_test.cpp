// What dark mode needs, under wine: its uxtheme lacks the ordinals, so dark mode is not offered; with
// the ordinals given through the seam it is, and the build decides which slot ordinal 135 fills.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "shell/dark_mode.h"
#include "shell/import_slots.h"

namespace kovalix {
namespace {

// Any non-null entry point: the check only asks whether one exists.
INT_PTR WINAPI Present() { return 0; }
FARPROC Dummy() { return &Present; }

class DarkModeTest : public testing::Test {
protected:
    void TearDown() override {
        TDarkMode::RestoreForTests();
        TDarkMode::SetLookupSeam(nullptr, 0);
    }
    // The ordinals wine lacks, given through the seam: dark mode applies.
    static void ApplyWithSeam() {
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

}  // namespace
}  // namespace kovalix
