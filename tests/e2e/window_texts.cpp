// Reads what a window of another program shows, and works its controls as a user would, for the
// end-to-end scenarios:
//
//   window_texts TITLE [EXE]               the text of every child window, one a line
//   window_texts --click TITLE TEXT        clicks the button or check box whose text is TEXT
//   window_texts --select TITLE ITEM       picks ITEM in the combo box that lists it
//   window_texts --set TITLE OLD NEW       the edit box that holds OLD takes NEW
//   window_texts --shown TITLE             the text of every visible child window, one a line
//   window_texts --watch TITLE             every 20 ms, each visible child's text not printed before, one a
//                                          line, until the window closes: a text shown only for a moment is
//                                          seen however busy the machine keeps the scenario
//   window_texts --tab TITLE INDEX         shows tab INDEX (from the end when negative) of the first tab control
//   window_texts --redraw TITLE            paints the window and all its children again, at once
//   window_texts --clipboard               the clipboard's text
//   window_texts --rects TITLE             each visible child: its screen rectangle (left, top, width, height),
//                                          class and text, tab-separated, one a line
//
// The first form prints, as UTF-8, "version: " and the product version from EXE's version resource (when
// EXE is given), then the texts of the visible top-level window titled exactly TITLE. Exit code 0 when the
// window (and the control) was found, 1 when not, 2 for a wrong argument. A click is posted, not sent:
// a button that opens a modal window would hold this program until that window closed.
//
// A window or control that is not there yet is waited for, up to 30 s (KOVALIX_WINDOW_WAIT_MS): a
// scenario acts as soon as X shows a window, and on a busy machine its controls may come a moment later.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

namespace {

std::string ToUtf8(const std::wstring& Text) {
    if (Text.empty()) return {};
    const int Size =
        WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0, nullptr, nullptr);
    std::string Result(static_cast<std::size_t>(Size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), Result.data(), Size, nullptr, nullptr);
    return Result;
}

std::wstring TextOf(HWND Window) {
    // WM_GETTEXT, not GetWindowText: another process's controls answer only the message.
    const LRESULT Length = SendMessageW(Window, WM_GETTEXTLENGTH, 0, 0);
    std::wstring Text(static_cast<std::size_t>(Length) + 1, L'\0');
    const LRESULT Got = SendMessageW(Window, WM_GETTEXT, Text.size(), reinterpret_cast<LPARAM>(Text.data()));
    Text.resize(static_cast<std::size_t>(Got));
    return Text;
}

// The first language's product version: the version resource's own translation table names it.
std::wstring ProductVersion(const wchar_t* Exe) {
    DWORD Ignored = 0;
    const DWORD Size = GetFileVersionInfoSizeW(Exe, &Ignored);
    if (Size == 0) return {};
    std::vector<unsigned char> Data(Size);
    if (!GetFileVersionInfoW(Exe, 0, Size, Data.data())) return {};
    struct TTranslation {
        WORD Language, CodePage;
    }* Translation = nullptr;
    UINT Length = 0;
    if (!VerQueryValueW(Data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&Translation), &Length) ||
        Length < sizeof *Translation)
        return {};
    wchar_t Path[64];
    swprintf(Path, 64, L"\\StringFileInfo\\%04x%04x\\ProductVersion", Translation->Language, Translation->CodePage);
    wchar_t* Value = nullptr;
    if (!VerQueryValueW(Data.data(), Path, reinterpret_cast<void**>(&Value), &Length) || Length == 0) return {};
    return std::wstring(Value, Length - 1);
}

BOOL CALLBACK PrintChild(HWND Child, LPARAM OnlyShown) {
    if (!OnlyShown || IsWindowVisible(Child)) std::printf("%s\n", ToUtf8(TextOf(Child)).c_str());
    return TRUE;
}

BOOL CALLBACK CollectShown(HWND Child, LPARAM Into) {
    if (IsWindowVisible(Child)) reinterpret_cast<std::vector<std::wstring>*>(Into)->push_back(TextOf(Child));
    return TRUE;
}

// A tab between fields: texts hold spaces, and a label's text may be empty.
BOOL CALLBACK PrintRect(HWND Child, LPARAM) {
    if (!IsWindowVisible(Child)) return TRUE;
    RECT Rect{};
    GetWindowRect(Child, &Rect);
    wchar_t Class[64] = {};
    GetClassNameW(Child, Class, 64);
    std::printf("%ld\t%ld\t%ld\t%ld\t%s\t%s\n", Rect.left, Rect.top, Rect.right - Rect.left, Rect.bottom - Rect.top,
                ToUtf8(Class).c_str(), ToUtf8(TextOf(Child)).c_str());
    return TRUE;
}

struct TFind {
    std::wstring Text;
    HWND Found = nullptr;
    bool ComboItem = false;  // Text is an item of a combo box, not a window's text
};

BOOL CALLBACK FindChild(HWND Child, LPARAM Param) {
    auto& Find = *reinterpret_cast<TFind*>(Param);
    wchar_t Class[32] = {};
    GetClassNameW(Child, Class, 32);
    if (Find.ComboItem) {
        // A user picks only in a box that shows: a hidden page may hold one with the same items.
        if (lstrcmpiW(Class, L"ComboBox") != 0 || !IsWindowVisible(Child)) return TRUE;
        if (SendMessageW(Child, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                         reinterpret_cast<LPARAM>(Find.Text.c_str())) == CB_ERR)
            return TRUE;
    } else if (TextOf(Child) != Find.Text) {
        return TRUE;
    }
    Find.Found = Child;
    return FALSE;
}

// Calls Find until it gives something (a window, true) or the wait's limit has passed.
template <class TFindOnce>
auto Await(TFindOnce Find) -> decltype(Find()) {
    wchar_t Setting[32] = {};
    const DWORD Length = GetEnvironmentVariableW(L"KOVALIX_WINDOW_WAIT_MS", Setting, 32);
    const ULONGLONG Limit = Length > 0 && Length < 32 ? std::wcstoull(Setting, nullptr, 10) : 30000;
    const ULONGLONG Start = GetTickCount64();
    for (;;) {
        if (auto Found = Find()) return Found;
        if (GetTickCount64() - Start >= Limit) return {};
        Sleep(50);
    }
}

HWND FindTopLevel(const wchar_t* Title) {
    return Await([Title] {
        HWND Window = nullptr;
        while ((Window = FindWindowExW(nullptr, Window, nullptr, Title)) != nullptr)
            if (IsWindowVisible(Window)) return Window;
        return static_cast<HWND>(nullptr);
    });
}

// A child of Window with the text (or the combo item) Text; reports a miss.
HWND FindControl(HWND Window, const wchar_t* Text, bool ComboItem) {
    HWND Found = Await([&] {
        TFind Find{Text, nullptr, ComboItem};
        EnumChildWindows(Window, &FindChild, reinterpret_cast<LPARAM>(&Find));
        return Find.Found;
    });
    if (!Found) std::fprintf(stderr, "window_texts: no control with %s\n", ToUtf8(Text).c_str());
    return Found;
}

int Control(const std::wstring& Command, int Argc, wchar_t** Argv) {
    if ((Command == L"--set") != (Argc == 5) || Argc < 4) return 2;
    HWND Window = FindTopLevel(Argv[2]);
    if (!Window) {
        std::fprintf(stderr, "window_texts: no visible window titled so\n");
        return 1;
    }
    if (Command == L"--click") {
        HWND Button = FindControl(Window, Argv[3], false);
        if (!Button) return 1;
        PostMessageW(Button, BM_CLICK, 0, 0);
        return 0;
    }
    if (Command == L"--select") {
        HWND Box = FindControl(Window, Argv[3], true);
        if (!Box) return 1;
        const LRESULT Index =
            SendMessageW(Box, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(Argv[3]));
        SendMessageW(Box, CB_SETCURSEL, static_cast<WPARAM>(Index), 0);
        // A user's pick is told to the parent; a selection by message is not.
        SendMessageW(GetParent(Box), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(Box), CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(Box));
        return 0;
    }
    if (Command == L"--tab") {
        HWND Tabs = FindWindowExW(Window, nullptr, WC_TABCONTROLW, nullptr);
        for (HWND Child = GetWindow(Window, GW_CHILD); !Tabs && Child; Child = GetWindow(Child, GW_HWNDNEXT))
            Tabs = FindWindowExW(Child, nullptr, WC_TABCONTROLW, nullptr);
        if (!Tabs) {
            std::fprintf(stderr, "window_texts: no tab control\n");
            return 1;
        }
        const int Count = static_cast<int>(SendMessageW(Tabs, TCM_GETITEMCOUNT, 0, 0));
        int Index = static_cast<int>(std::wcstol(Argv[3], nullptr, 10));
        if (Index < 0) Index += Count;
        if (Index < 0 || Index >= Count) {
            std::fprintf(stderr, "window_texts: no tab %ls of %d\n", Argv[3], Count);
            return 1;
        }
        // Unlike TCM_SETCURSEL, a focus change tells the parent, as a user's click on the tab does.
        SendMessageW(Tabs, TCM_SETCURFOCUS, static_cast<WPARAM>(Index), 0);
        return 0;
    }
    if (Command == L"--set") {
        HWND Edit = FindControl(Window, Argv[3], false);
        if (!Edit) return 1;
        SendMessageW(Edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Argv[4]));
        return 0;
    }
    return 2;
}

}  // namespace

int wmain(int Argc, wchar_t** Argv) {
    if (Argc == 2 && std::wstring(Argv[1]) == L"--clipboard") {
        // The program may hold the clipboard a moment while it fills it: asked again until it has text.
        std::string Copied;
        const bool Read = Await([&Copied] {
            if (!OpenClipboard(nullptr)) return false;
            HANDLE Data = GetClipboardData(CF_UNICODETEXT);
            const auto* Text = Data ? static_cast<const wchar_t*>(GlobalLock(Data)) : nullptr;
            if (Text) {
                Copied = ToUtf8(Text);
                GlobalUnlock(Data);
            }
            CloseClipboard();
            return Text != nullptr;
        });
        if (Read) std::printf("%s\n", Copied.c_str());
        std::fflush(stdout);
        return Read ? 0 : 1;
    }
    if (Argc == 3 && std::wstring(Argv[1]) == L"--redraw") {
        HWND Window = FindTopLevel(Argv[2]);
        if (!Window) {
            std::fprintf(stderr, "window_texts: no visible window titled so\n");
            return 1;
        }
        RedrawWindow(Window, nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
        return 0;
    }
    if (Argc == 3 && std::wstring(Argv[1]) == L"--rects") {
        HWND Window = FindTopLevel(Argv[2]);
        if (!Window) {
            std::fprintf(stderr, "window_texts: no visible window titled so\n");
            return 1;
        }
        EnumChildWindows(Window, &PrintRect, 0);
        std::fflush(stdout);
        return 0;
    }
    if (Argc == 3 && std::wstring(Argv[1]) == L"--watch") {
        HWND Window = FindTopLevel(Argv[2]);
        if (!Window) {
            std::fprintf(stderr, "window_texts: no visible window titled so\n");
            return 1;
        }
        std::set<std::wstring> Printed;
        while (IsWindow(Window)) {
            std::vector<std::wstring> Texts;
            EnumChildWindows(Window, &CollectShown, reinterpret_cast<LPARAM>(&Texts));
            for (const std::wstring& Text : Texts)
                if (Printed.insert(Text).second) std::printf("%s\n", ToUtf8(Text).c_str());
            std::fflush(stdout);
            Sleep(20);
        }
        return 0;
    }
    if (Argc == 3 && std::wstring(Argv[1]) == L"--shown") {
        HWND Window = FindTopLevel(Argv[2]);
        if (!Window) {
            std::fprintf(stderr, "window_texts: no visible window titled so\n");
            return 1;
        }
        EnumChildWindows(Window, &PrintChild, 1);
        std::fflush(stdout);
        return 0;
    }
    if (Argc >= 2 && Argv[1][0] == L'-' && Argv[1][1] == L'-') {
        const int Result = Control(Argv[1], Argc, Argv);
        if (Result == 2)
            std::fprintf(
                stderr,
                "usage: window_texts --click TITLE TEXT | --select TITLE ITEM | --set TITLE OLD NEW | --tab TITLE "
                "INDEX\n");
        return Result;
    }
    if (Argc < 2 || Argc > 3) {
        std::fprintf(stderr, "usage: window_texts TITLE [EXE]\n");
        return 2;
    }
    if (Argc == 3) std::printf("version: %s\n", ToUtf8(ProductVersion(Argv[2])).c_str());
    HWND Window = FindTopLevel(Argv[1]);
    if (!Window) {
        std::fprintf(stderr, "window_texts: no visible window titled so\n");
        return 1;
    }
    EnumChildWindows(Window, &PrintChild, 0);
    std::fflush(stdout);
    return 0;
}
