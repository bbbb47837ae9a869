// Dark mode on the toolkit's windows in a program with the common controls 6, as kovalix.exe has them:
// the up-down control of a spin edit paints itself in the palette's colours.
#include <commctrl.h>
#include <gtest/gtest.h>

#include "shell/dark_mode.h"
#include "ui/edit.h"
#include "ui/form.h"

namespace kovalix {
namespace {

BOOL WINAPI Allow(HWND, BOOL) { return TRUE; }

BOOL CALLBACK FindUpDown(HWND Child, LPARAM Found) {
    wchar_t Class[32] = {};
    GetClassNameW(Child, Class, 32);
    if (lstrcmpiW(Class, UPDOWN_CLASSW) == 0) *reinterpret_cast<HWND*>(Found) = Child;
    return TRUE;
}

TEST(DarkModeToolkitTest, ASpinEditsUpDownPaintsItselfDark) {
    TDarkMode::SetLookupSeam([](WORD) { return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&Allow)); }, 19041);
    TDarkMode::Apply();
    ASSERT_TRUE(TDarkMode::Applied());
    {
        ui::TForm Form(nullptr);
        auto* Spin = new ui::TSpinEdit(&Form);
        Spin->SetBoundsDip(10, 10, 80, 23);
        Form.HandleNeeded();
        HWND UpDown = nullptr;
        EnumChildWindows(Form.Handle(), &FindUpDown, reinterpret_cast<LPARAM>(&UpDown));
        ASSERT_NE(UpDown, nullptr);
        RECT Client{};
        GetClientRect(UpDown, &Client);
        ASSERT_GE(Client.bottom, 12);
        HDC Dc = CreateCompatibleDC(nullptr);
        BITMAPINFO Info{};
        Info.bmiHeader = {sizeof(BITMAPINFOHEADER), Client.right, -Client.bottom, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* Bits = nullptr;
        HBITMAP Bitmap = CreateDIBSection(Dc, &Info, DIB_RGB_COLORS, &Bits, nullptr, 0);
        HGDIOBJ Old = SelectObject(Dc, Bitmap);
        Form.Show();
        RedrawWindow(UpDown, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        HDC Window = GetDC(UpDown);
        BitBlt(Dc, 0, 0, Client.right, Client.bottom, Window, 0, 0, SRCCOPY);
        ReleaseDC(UpDown, Window);
        GdiFlush();
        // Inside both frames of the upper half, left of its arrow: the face.
        EXPECT_EQ(static_cast<uint32_t*>(Bits)[5 * Client.right + 3] & 0xFFFFFF, 0x353535u);
        SelectObject(Dc, Old);
        DeleteObject(Bitmap);
        DeleteDC(Dc);
    }
    TDarkMode::RestoreForTests();
    TDarkMode::SetLookupSeam(nullptr, 0);
}

}  // namespace
}  // namespace kovalix
