/*
 * Implements the taskbar automation backend over Windows UI Automation, reached through
 * hand-declared COM interfaces. Open initializes COM, creates the automation object, a
 * content-view walker and two automation-id conditions; Close releases them in reverse order and
 * undoes COM. RefreshTaskbars and FindTaskbar go through the shared multi-monitor tray list under
 * its shared lock. Read measures one target: its window rectangle, its notification area, and the
 * first two and last two children of its taskbar frame. Failed calls the backend cannot do without
 * are raised as an Exception carrying the HRESULT in hex.
 */
#include "shell/taskbar_uia.h"

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <string>

#include "base/utf.h"
#include "core/os_util.h"
#include "shell/multimon_tray.h"

namespace kovalix {

namespace {

// The UI Automation interfaces as far as the tracker calls them, declared in the system's vtable order
// (mingw-w64 has no declarations of its own). Nothing past the last method named here is ever called.
struct IUIAutomationCondition : IUnknown {};

// Elements are only asked for FindFirst, get_CurrentAutomationId and get_CurrentBoundingRectangle.
// Every other entry just holds its slot, and dropping or reordering one would send the later calls
// to the wrong method.
struct IUIAutomationElement : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetFocus() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRuntimeId(void** RuntimeId) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindFirst(int Scope, IUIAutomationCondition* Condition,
                                                IUIAutomationElement** Found) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindAll(int Scope, IUIAutomationCondition* Condition, void** Found) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindFirstBuildCache(int, IUIAutomationCondition*, void*, void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindAllBuildCache(int, IUIAutomationCondition*, void*, void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE BuildUpdatedCache(void*, void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValue(int, VARIANT*) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValueEx(int, BOOL, VARIANT*) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCachedPropertyValue(int, VARIANT*) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCachedPropertyValueEx(int, BOOL, VARIANT*) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPatternAs(int, REFIID, void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCachedPatternAs(int, REFIID, void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPattern(int, IUnknown**) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCachedPattern(int, IUnknown**) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCachedParent(IUIAutomationElement**) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCachedChildren(void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentProcessId(int*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentControlType(int*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentLocalizedControlType(BSTR*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentName(BSTR*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentAcceleratorKey(BSTR*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentAccessKey(BSTR*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentHasKeyboardFocus(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentIsKeyboardFocusable(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentIsEnabled(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentAutomationId(BSTR* Id) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentClassName(BSTR*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentHelpText(BSTR*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentCulture(int*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentIsControlElement(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentIsContentElement(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentIsPassword(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentNativeWindowHandle(HWND*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentItemType(BSTR*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentIsOffscreen(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentOrientation(int*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentFrameworkId(BSTR*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentIsRequiredForForm(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentItemStatus(BSTR*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentBoundingRectangle(RECT* Rect) = 0;
};

// Read uses first child, last child, next sibling and previous sibling; the parent entry keeps
// them at their slots.
struct IUIAutomationTreeWalker : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetParentElement(IUIAutomationElement*, IUIAutomationElement**) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFirstChildElement(IUIAutomationElement* Element,
                                                           IUIAutomationElement** First) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLastChildElement(IUIAutomationElement* Element,
                                                          IUIAutomationElement** Last) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNextSiblingElement(IUIAutomationElement* Element,
                                                            IUIAutomationElement** Next) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPreviousSiblingElement(IUIAutomationElement* Element,
                                                                IUIAutomationElement** Previous) = 0;
};

// Open and Read call CompareElements, ElementFromHandle, get_ContentViewWalker and
// CreatePropertyCondition; the entries between them keep each call at its slot.
struct IUIAutomation : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CompareElements(IUIAutomationElement* A, IUIAutomationElement* B, BOOL* Same) = 0;
    virtual HRESULT STDMETHODCALLTYPE CompareRuntimeIds(void*, void*, BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRootElement(IUIAutomationElement**) = 0;
    virtual HRESULT STDMETHODCALLTYPE ElementFromHandle(HWND Window, IUIAutomationElement** Element) = 0;
    virtual HRESULT STDMETHODCALLTYPE ElementFromPoint(POINT, IUIAutomationElement**) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFocusedElement(IUIAutomationElement**) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRootElementBuildCache(void*, IUIAutomationElement**) = 0;
    virtual HRESULT STDMETHODCALLTYPE ElementFromHandleBuildCache(HWND, void*, IUIAutomationElement**) = 0;
    virtual HRESULT STDMETHODCALLTYPE ElementFromPointBuildCache(POINT, void*, IUIAutomationElement**) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFocusedElementBuildCache(void*, IUIAutomationElement**) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateTreeWalker(IUIAutomationCondition*, IUIAutomationTreeWalker**) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ControlViewWalker(IUIAutomationTreeWalker**) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ContentViewWalker(IUIAutomationTreeWalker** Walker) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_RawViewWalker(IUIAutomationTreeWalker**) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_RawViewCondition(IUIAutomationCondition**) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ControlViewCondition(IUIAutomationCondition**) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ContentViewCondition(IUIAutomationCondition**) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateCacheRequest(void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateTrueCondition(IUIAutomationCondition**) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateFalseCondition(IUIAutomationCondition**) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreatePropertyCondition(int Property, VARIANT Value,
                                                              IUIAutomationCondition** Condition) = 0;
};

constexpr CLSID ClsidCUIAutomation = {0xff48dba4, 0x60ef, 0x4201, {0xaa, 0x87, 0x54, 0x10, 0x3e, 0xef, 0x59, 0x4e}};
constexpr IID IidIUIAutomation = {0x30cbe57d, 0xd9d0, 0x452a, {0xab, 0x13, 0x7a, 0xc5, 0xac, 0x48, 0x25, 0xee}};
constexpr int AutomationIdPropertyId = 30011;
// With this scope FindFirst searches the whole subtree below the element, not only its direct
// children.
constexpr int TreeScopeDescendants = 4;

// An automation call that failed: its failure code in the message.
[[noreturn]] void RaiseAutomation(const char* What, HRESULT Result) {
    // Eight hex digits and the terminator fit in 16 characters; E_FAIL, 0x80004005, yields "...
    // failed (0x80004005)".
    char Code[16];
    snprintf(Code, sizeof Code, "%08lX", static_cast<unsigned long>(Result));
    throw Exception(std::string(What) + " failed (0x" + Code + ")");
}

// Only failing codes throw; success codes such as S_FALSE pass through.
void Check(HRESULT Result, const char* What) {
    if (FAILED(Result)) RaiseAutomation(What, Result);
}

// Owns one reference to a COM interface and releases it on destruction or Reset; copying is
// deleted, so no reference is released twice.
template <class T>
class TComRef {
public:
    TComRef() = default;
    ~TComRef() { Reset(); }
    TComRef(const TComRef&) = delete;
    TComRef& operator=(const TComRef&) = delete;
    // Releases any held interface before handing out the slot, so a call that fills it does not
    // leak the earlier one.
    T** Out() {
        Reset();
        return &FPtr;
    }
    T* operator->() const { return FPtr; }
    T* Get() const { return FPtr; }
    explicit operator bool() const { return FPtr != nullptr; }
    void Reset() {
        if (FPtr) FPtr->Release();
        FPtr = nullptr;
    }

private:
    T* FPtr = nullptr;
};

ui::TRect ToRect(const RECT& R) { return {R.left, R.top, R.right, R.bottom}; }

class TUIAutomationBackend : public TAutomationBackend {
public:
    // The backend offers itself only on Windows 11.
    bool Supported() override { return OSUtilInstance().IsWindows11(); }

    void Open() override {
        // Joins COM as multithreaded. An earlier init of this thread in the same mode returns
        // S_FALSE, which still counts and is balanced by Close; a different mode fails, and Check
        // throws.
        Check(CoInitializeEx(nullptr, COINIT_MULTITHREADED), "Initializing COM");
        // Set right after success, so Close undoes COM even when a later step of Open throws.
        FComOpen = true;
        void* Automation = nullptr;
        Check(CoCreateInstance(ClsidCUIAutomation, nullptr, CLSCTX_INPROC_SERVER, IidIUIAutomation, &Automation),
              "Creating UI Automation");
        *FAutomation.Out() = static_cast<IUIAutomation*>(Automation);
        IUIAutomationTreeWalker* Walker = nullptr;
        // The content view's walker steps over elements UI Automation does not count as content,
        // so the buttons Read picks are content elements.
        Check(FAutomation->get_ContentViewWalker(&Walker), "Taking the content walker");
        *FWalker.Out() = Walker;
        // Conditions for the automation ids TaskbarFrame and SystemTrayIcon are built once here
        // and reused by every Read.
        MakeIdCondition(L"TaskbarFrame", FFrameCondition);
        MakeIdCondition(L"SystemTrayIcon", FTrayCondition);
    }

    // Calling Close twice, or after a failed Open, does nothing extra: each Reset skips null and
    // FComOpen gates CoUninitialize. The interfaces are released before COM is uninitialized.
    void Close() noexcept override {
        FFrameCondition.Reset();
        FTrayCondition.Reset();
        FWalker.Reset();
        FAutomation.Reset();
        if (FComOpen) CoUninitialize();
        FComOpen = false;
    }

    bool RefreshTaskbars() override {
        TMultimonTray& Tray = MultimonTray();
        // Refresh rebuilds the list; the shared lock is held only to read its count.
        Tray.Refresh();
        Tray.LockShared();
        const bool Any = Tray.Count() > 0;
        Tray.UnlockShared();
        return Any;
    }

    TTaskbarTarget FindTaskbar(const std::string& Monitor) override {
        TMultimonTray& Tray = MultimonTray();
        Tray.LockShared();
        // Item points into the tray's list, so the target is copied while the lock is held. The
        // lock is released before the throw, so an exception never leaves it taken.
        const TTaskbarLayoutItem* Item = Tray.FindByMonitor(Monitor);
        const TTaskbarTarget Target = Item ? TTaskbarTarget{Item->Handle, Item->Primary} : TTaskbarTarget{};
        Tray.UnlockShared();
        if (!Item) throw ETaskbarException();
        return Target;
    }

    bool Read(const TTaskbarTarget& Target, TTaskbarRead& Out) override {
        // Handle travels as a plain number in the portable item and becomes the window again here.
        const HWND Taskbar = reinterpret_cast<HWND>(Target.Handle);
        RECT R{};
        if (!GetWindowRect(Taskbar, &R)) RaiseLastOSError("Reading the taskbar's rectangle");
        Out.TaskbarRect = ToRect(R);
        TComRef<IUIAutomationElement> Element;
        Check(FAutomation->ElementFromHandle(Taskbar, Element.Out()), "Reading the taskbar element");
        // A call that succeeds yet yields no element is raised as its own error.
        if (!Element) throw Exception("Reading the taskbar element failed");
        if (Target.Primary) {
            // On the primary taskbar the notification area is a child window of class
            // TrayNotifyWnd. An absent window or an unreadable rectangle throws with the last OS
            // error.
            const HWND Notify = FindWindowExW(Taskbar, nullptr, L"TrayNotifyWnd", nullptr);
            if (!Notify || !GetWindowRect(Notify, &R)) RaiseLastOSError("Reading the notification area");
            Out.TrayRect = ToRect(R);
        } else {
            // Without a notification area of its own the gap ends at the taskbar's right end.
            Out.TrayRect = {Out.TaskbarRect.Right, Out.TaskbarRect.Top, Out.TaskbarRect.Right, Out.TaskbarRect.Bottom};
            // Best effort: if the search fails or finds nothing, TrayRect stays the zero-width
            // strip at the taskbar's right end; R is reused for the icon.
            TComRef<IUIAutomationElement> Icon;
            if (SUCCEEDED(Element->FindFirst(TreeScopeDescendants, FTrayCondition.Get(), Icon.Out())) && Icon &&
                SUCCEEDED(Icon->get_CurrentBoundingRectangle(&R)))
                Out.TrayRect = ToRect(R);
        }
        TComRef<IUIAutomationElement> Frame;
        Check(Element->FindFirst(TreeScopeDescendants, FFrameCondition.Get(), Frame.Out()), "Finding the frame");
        // No frame is the one case Read reports with false instead of an exception.
        if (!Frame) return false;
        // In TTaskbarButtons order: first, second, second-to-last and last child of the frame.
        TComRef<IUIAutomationElement> B[4];
        Check(FWalker->GetFirstChildElement(Frame.Get(), B[0].Out()), "Locating buttons");
        // The second and second-to-last are asked for only when their neighbour exists; otherwise
        // they stay null, and the loop below throws.
        if (B[0]) Check(FWalker->GetNextSiblingElement(B[0].Get(), B[1].Out()), "Locating buttons");
        Check(FWalker->GetLastChildElement(Frame.Get(), B[3].Out()), "Locating buttons");
        if (B[3]) Check(FWalker->GetPreviousSiblingElement(B[3].Get(), B[2].Out()), "Locating buttons");
        for (int I = 0; I < 4; ++I) {
            if (!B[I]) throw Exception("locating buttons failed");
            BSTR Id = nullptr;
            Check(B[I]->get_CurrentAutomationId(&Id), "Reading a button");
            // A null id reads as an empty string and is classified bkOther; SysStringLen keeps the
            // id's full length, and SysFreeString ignores null.
            const std::string Text = Id ? WideToUtf8(std::wstring_view(Id, SysStringLen(Id))) : std::string();
            SysFreeString(Id);
            Out.Buttons[I].Kind = ClassifyTaskbarButton(Text);
            Check(B[I]->get_CurrentBoundingRectangle(&R), "Reading a button");
            Out.Buttons[I].Rect = ToRect(R);
        }
        // All six pairs are compared. With three children the second and second-to-last pick are
        // one element, and with two all four overlap, so Read throws rather than return a repeated
        // button.
        for (int I = 0; I < 4; ++I)
            for (int J = I + 1; J < 4; ++J) {
                BOOL Same = FALSE;
                Check(FAutomation->CompareElements(B[I].Get(), B[J].Get(), &Same), "Comparing buttons");
                if (Same) throw Exception("unexpected set of same elements");
            }
        return true;
    }

private:
    // VariantClear frees the BSTR from SysAllocString whatever the call returned, and it runs
    // before Check, so a thrown failure leaves nothing allocated.
    void MakeIdCondition(const wchar_t* Id, TComRef<IUIAutomationCondition>& Condition) {
        VARIANT Value;
        VariantInit(&Value);
        Value.vt = VT_BSTR;
        Value.bstrVal = SysAllocString(Id);
        const HRESULT Result = FAutomation->CreatePropertyCondition(AutomationIdPropertyId, Value, Condition.Out());
        VariantClear(&Value);
        Check(Result, "Creating a condition");
    }

    // True once CoInitializeEx has succeeded, so Close pairs it with exactly one CoUninitialize.
    bool FComOpen = false;
    TComRef<IUIAutomation> FAutomation;
    TComRef<IUIAutomationTreeWalker> FWalker;
    TComRef<IUIAutomationCondition> FFrameCondition, FTrayCondition;
};

}  // namespace

// The backend comes back unopened, so Supported can be asked before Open.
std::unique_ptr<TAutomationBackend> CreateUIAutomationBackend() { return std::make_unique<TUIAutomationBackend>(); }

}  // namespace kovalix
