#include "ui/clipboard.h"

#include <windows.h>

#include <cstring>

#include "base/exception.h"
#include "base/utf.h"

namespace kovalix::ui {

namespace {

// Another program may hold the clipboard open for a moment: try a few times before giving up.
bool OpenClipboardPatiently() {
    for (int Attempt = 0; Attempt < 10; ++Attempt) {
        if (OpenClipboard(nullptr)) return true;
        Sleep(10);
    }
    return false;
}

class TClipboardLock {
public:
    TClipboardLock() : FOpen(OpenClipboardPatiently()) {}
    ~TClipboardLock() {
        if (FOpen) CloseClipboard();
    }
    TClipboardLock(const TClipboardLock&) = delete;
    TClipboardLock& operator=(const TClipboardLock&) = delete;
    bool Open() const { return FOpen; }

private:
    bool FOpen;
};

}  // namespace

void SetClipboardText(const std::string& Text) {
    const std::wstring Wide = Utf8ToWide(Text);
    const size_t Bytes = (Wide.size() + 1) * sizeof(wchar_t);
    const TClipboardLock Lock;
    if (!Lock.Open()) throw Exception("The clipboard is in use by another program");
    EmptyClipboard();
    HGLOBAL Memory = GlobalAlloc(GMEM_MOVEABLE, Bytes);
    if (!Memory) throw Exception("Not enough memory for the clipboard");
    void* Target = GlobalLock(Memory);
    std::memcpy(Target, Wide.c_str(), Bytes);
    GlobalUnlock(Memory);
    // On success the clipboard owns the memory; on failure it is still ours.
    if (!SetClipboardData(CF_UNICODETEXT, Memory)) {
        GlobalFree(Memory);
        throw Exception("Cannot put text on the clipboard (error " + std::to_string(GetLastError()) + ")");
    }
}

std::string ClipboardText() {
    const TClipboardLock Lock;
    if (!Lock.Open()) return {};
    HANDLE Data = GetClipboardData(CF_UNICODETEXT);
    if (!Data) return {};
    const auto* Chars = static_cast<const wchar_t*>(GlobalLock(Data));
    if (!Chars) return {};
    // The block may be larger than the text; the text ends at its NUL (or the block's end).
    const size_t Capacity = GlobalSize(Data) / sizeof(wchar_t);
    const size_t Length = wcsnlen(Chars, Capacity);
    std::string Text = WideToUtf8(std::wstring_view(Chars, Length));
    GlobalUnlock(Data);
    return Text;
}

}  // namespace kovalix::ui
