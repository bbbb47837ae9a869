#include <gtest/gtest.h>

#include "base/main_queue.h"
#include "ui/action.h"
#include "ui/application.h"
#include "ui/dialogs.h"
#include "ui/form.h"
#include "ui/menus.h"
#include "ui/timer.h"
#include "ui_win/ui_test_util.h"

namespace kovalix::ui {
namespace {

class TTestEdit : public TControl {
public:
    explicit TTestEdit(TWindow* Parent) : TControl(Parent) { SetTabStop(true); }

protected:
    TCreateArgs CreateArgs() override {
        TCreateArgs A;
        A.ClassName = WC_EDITW;
        return A;
    }
};

// ---- shortcuts ----------------------------------------------------------------------------------

TEST(ShortCutTest, TextAndShortCutConvertBothWays) {
    struct TCase {
        TShortCut ShortCut;
        const char* Text;
    };
    const TCase Cases[] = {
        {MakeShortCut('O', ssCtrl), "Ctrl+O"},
        {VK_LEFT, "Left"},
        {VK_ADD, "Num +"},
        {VK_SUBTRACT, "Num -"},
        {VK_MULTIPLY, "Num *"},
        {static_cast<TShortCut>(VK_F5 | scCtrl | scShift), "Ctrl+Shift+F5"},
        {static_cast<TShortCut>(VK_DELETE | scShift), "Shift+Del"},
        {static_cast<TShortCut>('G' | scMeta | scAlt), "Win+Alt+G"},
        {VK_NUMPAD7, "Num 7"},
    };
    for (const TCase& C : Cases) {
        EXPECT_EQ(ShortCutToText(C.ShortCut), C.Text);
        EXPECT_EQ(TextToShortCut(C.Text), C.ShortCut) << C.Text;
    }
}

TEST(ShortCutTest, ParsingAcceptsLongNamesAndRejectsWhatNamesNoKey) {
    EXPECT_EQ(TextToShortCut("shift+ctrl+delete"), VK_DELETE | scShift | scCtrl);
    EXPECT_EQ(TextToShortCut("Page Down"), VK_NEXT);
    EXPECT_EQ(TextToShortCut("Escape"), VK_ESCAPE);
    EXPECT_EQ(TextToShortCut("Ctrl+F12"), VK_F12 | scCtrl);
    EXPECT_EQ(TextToShortCut("Ctrl+"), scNone);
    EXPECT_EQ(TextToShortCut("Ctrl+F25"), scNone);
    EXPECT_EQ(TextToShortCut("Hyper+A"), scNone);
    EXPECT_EQ(TextToShortCut(""), scNone);
    // A bare modifier has no text: the hot-key field keeps its value when only Shift is pressed.
    EXPECT_EQ(ShortCutToText(static_cast<TShortCut>(VK_SHIFT | scShift)), "");
    EXPECT_EQ(ShortCutToText(VK_CONTROL), "");
    EXPECT_EQ(ShortCutToText(scNone), "");
}

// ---- actions ------------------------------------------------------------------------------------

TEST(ActionTest, UpdatesRunWhenIdleOnlyWhileTheFormShows) {
    TForm Form(nullptr);
    auto* List = new TActionList(&Form);
    auto* Action = new TAction(List);
    int Updates = 0;
    Action->OnUpdate = [&](TObject*) { ++Updates; };
    Application().Idle();
    EXPECT_EQ(Updates, 0);  // hidden form
    Form.Show();
    Application().Idle();
    EXPECT_EQ(Updates, 1);
    EXPECT_TRUE(Action->Update());
    EXPECT_FALSE(TAction(nullptr).Update());  // no handler
}

TEST(ActionTest, IdleUpdatesOfAnOpenFormRunInsideAnotherFormsModalLoop) {
    TForm Main(nullptr);
    auto* List = new TActionList(&Main);
    auto* Action = new TAction(List);
    Main.Show();
    TForm Dialog(nullptr);
    bool UpdatedWhileModal = false;
    Action->OnUpdate = [&](TObject*) {
        if (!Dialog.Modal() || UpdatedWhileModal) return;
        UpdatedWhileModal = true;
        // Queued: the loop waits for a message after its idle pass.
        MainQueue().Queue(nullptr, [&] { Dialog.SetModalResult(mrOk); });
    };
    EXPECT_EQ(Dialog.ShowModal(), mrOk);
    EXPECT_TRUE(UpdatedWhileModal);
}

TEST(ActionTest, ShortCutsFireThroughTheMessageLoopUnlessDisabledOrTyping) {
    TForm Form(nullptr), Other(nullptr);
    auto* Box = new TTestBox(&Form);
    Box->SetTabStop(true);
    auto* Edit = new TTestEdit(&Form);
    Edit->SetBoundsDip(0, 40, 100, 23);
    auto* List = new TActionList(&Form);
    auto* Graph = new TAction(List);
    Graph->SetShortCut(MakeShortCut('G', 0));
    auto* Open = new TAction(List);
    Open->SetShortCut(MakeShortCut('O', ssCtrl));
    auto* GlobalList = new TActionList(&Other);
    GlobalList->Global = true;
    auto* Back = new TAction(GlobalList);
    Back->SetShortCut(VK_LEFT);
    int GraphRuns = 0, OpenRuns = 0, BackRuns = 0, KeysAtBox = 0;
    bool GraphEnabled = true;
    Graph->OnExecute = [&](TObject*) { ++GraphRuns; };
    Graph->OnUpdate = [&](TObject*) { Graph->SetEnabled(GraphEnabled); };
    Open->OnExecute = [&](TObject*) { ++OpenRuns; };
    Back->OnExecute = [&](TObject*) { ++BackRuns; };
    Box->OnKeyDown = [&](TObject*, WORD&, TShiftState) { ++KeysAtBox; };
    Form.Show();
    SetForegroundWindow(Form.Handle());
    const auto Press = [&](TWindow* Target, WORD Key) {
        PostMessageW(Target->Handle(), WM_KEYDOWN, Key, 1);
        Application().ProcessMessages();
    };

    Box->SetFocus();
    Press(Box, 'G');
    EXPECT_EQ(GraphRuns, 1);
    EXPECT_EQ(KeysAtBox, 0);  // consumed
    {
        THeldKeys Ctrl({VK_CONTROL});
        Press(Box, 'O');
    }
    EXPECT_EQ(OpenRuns, 1);
    Press(Box, 'O');  // without Ctrl
    EXPECT_EQ(OpenRuns, 1);
    EXPECT_EQ(KeysAtBox, 1);
    Press(Box, VK_LEFT);  // a global list of another form
    EXPECT_EQ(BackRuns, 1);

    GraphEnabled = false;
    Press(Box, 'G');
    EXPECT_EQ(GraphRuns, 1);
    EXPECT_EQ(KeysAtBox, 2);  // the control got the key

    GraphEnabled = true;
    Edit->SetFocus();
    Press(Edit, 'G');  // typed into the edit
    EXPECT_EQ(GraphRuns, 1);
    {
        THeldKeys Ctrl({VK_CONTROL});
        Press(Edit, 'O');
    }
    EXPECT_EQ(OpenRuns, 2);
}

TEST(ActionTest, CheckingAGroupedActionUnchecksTheOthersOfItsGroup) {
    TActionList List(nullptr);
    auto* Graph = new TAction(&List);
    auto* Apps = new TAction(&List);
    auto* Dock = new TAction(&List);
    Graph->SetGroupIndex(1);
    Apps->SetGroupIndex(1);
    Dock->SetGroupIndex(2);
    Dock->SetChecked(true);
    Graph->SetChecked(true);
    Apps->SetChecked(true);
    EXPECT_FALSE(Graph->Checked());
    EXPECT_TRUE(Apps->Checked());
    EXPECT_TRUE(Dock->Checked());

    // AutoCheck: a grouped action is checked (never unchecked) by running it; a plain one toggles,
    // and the handler sees the new state.
    Graph->SetAutoCheck(true);
    auto* Toolbar = new TAction(&List);
    Toolbar->SetAutoCheck(true);
    std::vector<bool> Seen;
    Graph->OnExecute = [&](TObject*) { Seen.push_back(Graph->Checked()); };
    Toolbar->OnExecute = [&](TObject*) { Seen.push_back(Toolbar->Checked()); };
    EXPECT_TRUE(Graph->Execute());
    EXPECT_TRUE(Graph->Execute());
    EXPECT_TRUE(Toolbar->Execute());
    EXPECT_TRUE(Toolbar->Execute());
    EXPECT_EQ(Seen, (std::vector<bool>{true, true, true, false}));
    EXPECT_FALSE(Apps->Checked());

    Toolbar->SetEnabled(false);
    EXPECT_FALSE(Toolbar->Execute());
    EXPECT_EQ(Seen.size(), 4u);
}

// ---- menus --------------------------------------------------------------------------------------

TEST(MenuTest, AnItemFollowsItsActionAndSurvivesEitherSideDying) {
    TPopupMenu Menu(nullptr);
    auto* Action = new TAction(nullptr);
    Action->SetCaption("&Start");
    auto* Item = Menu.Items()->Add("placeholder");
    Item->SetAction(Action);
    EXPECT_EQ(Item->Caption(), "&Start");

    Action->SetCaption("&Stop");
    Action->SetEnabled(false);
    Action->SetChecked(true);
    Action->SetVisible(false);
    Action->SetImageIndex(3);
    Action->SetShortCut(VK_F9);
    Action->SetGroupIndex(2);
    EXPECT_EQ(Item->Caption(), "&Stop");
    EXPECT_FALSE(Item->Enabled);
    EXPECT_TRUE(Item->Checked());
    EXPECT_FALSE(Item->Visible);
    EXPECT_EQ(Item->ImageIndex, 3);
    EXPECT_EQ(Item->ShortCut, VK_F9);
    EXPECT_TRUE(Item->RadioItem);

    // The action dies first: the item keeps its last state and no longer links.
    delete Action;
    EXPECT_EQ(Item->Action(), nullptr);
    EXPECT_EQ(Item->Caption(), "&Stop");

    // The item dies first: the action forgets it.
    TAction Second(nullptr);
    auto* Other = Menu.Items()->Add("other");
    Other->SetAction(&Second);
    EXPECT_EQ(Second.Links().size(), 1u);
    delete Other;
    EXPECT_TRUE(Second.Links().empty());
    Second.SetCaption("still fine");
}

TEST(MenuTest, AcceleratorMarksAreStrippedAndADoubledOneStaysAsAnAmpersand) {
    const std::pair<const char*, const char*> Cases[] = {
        {"&Open", "Open"}, {"Save &As", "Save As"}, {"Tom && Jerry", "Tom & Jerry"},
        {"a&&&b", "a&b"},  {"end&", "end"},         {"", ""},
    };
    for (const auto& [Caption, Shown] : Cases) EXPECT_EQ(StripAccelerators(Caption), Shown) << Caption;
}

TEST(MenuTest, AnEscapedNameShowsAsItIsWithoutAnAccelerator) {
    EXPECT_EQ(EscapeAccelerators("Tom & Jerry"), "Tom && Jerry");
    for (const char* Name : {"Tom & Jerry", "&&", "end&", "R&D & Co", ""})
        EXPECT_EQ(StripAccelerators(EscapeAccelerators(Name)), Name) << Name;
}

TEST(MenuTest, ItemsBuiltAtRunTimeGetTheirOwnCommands) {
    TForm Form(nullptr);
    TPopupMenu Menu(&Form);
    std::vector<std::string> Clicked;
    const auto Record = [&](TObject* Sender) { Clicked.push_back(static_cast<TMenuItem*>(Sender)->Caption()); };
    Menu.Items()->Add("-");
    Menu.Items()->Add("&Settings", Record);
    for (const char* Name : {"eth0", "wlan0"}) Menu.Items()->Insert(0, Name, Record);
    ASSERT_EQ(Menu.Items()->Count(), 4);
    EXPECT_EQ(Menu.Items()->Item(0)->Caption(), "wlan0");
    EXPECT_EQ(Menu.Items()->Find("settings"), Menu.Items()->Item(3));
    auto* Language = Menu.Items()->Add("Language");
    auto* English = Language->Add("English", Record);
    auto* German = Language->Add("Deutsch", Record);
    for (TMenuItem* L : {English, German}) {
        L->RadioItem = true;
        L->AutoCheck = true;
        L->GroupIndex = 2;
    }
    English->SetChecked(true);

    Form.Show();
    const auto Command = [&](TMenuItem* Item) { SendMessageW(Form.Handle(), WM_COMMAND, Item->Command(), 0); };
    Command(Menu.Items()->Item(1));
    Command(German);
    EXPECT_EQ(Clicked, (std::vector<std::string>{"eth0", "Deutsch"}));
    EXPECT_TRUE(German->Checked());
    EXPECT_FALSE(English->Checked());

    // Removing the adapter items above the separator frees them; their commands go nowhere.
    const UINT Stale = Menu.Items()->Item(0)->Command();
    while (!Menu.Items()->Item(0)->IsLine()) Menu.Items()->Delete(0);
    EXPECT_EQ(Menu.Items()->Count(), 3);
    SendMessageW(Form.Handle(), WM_COMMAND, Stale, 0);
    EXPECT_EQ(Clicked.size(), 2u);
    Language->Clear();
    EXPECT_EQ(Language->Count(), 0);
}

class TFixedImages : public TImageSource {
public:
    TSize ImageSizePx(int Dpi) override { return {ScaleDip(32, Dpi), ScaleDip(32, Dpi)}; }
    const TBitmap32* Image(int, int Dpi, bool) override {
        FImage.SetSize(ScaleDip(32, Dpi), ScaleDip(32, Dpi));
        return &FImage;
    }

private:
    TBitmap32 FImage;
};

TEST(MenuTest, OwnerDrawnItemsMeasureForTheMenusDpi) {
    TForm Form(nullptr);
    TPopupMenu Menu(&Form);
    auto* Plain = Menu.Items()->Add("Usage report");
    auto* Bold = Menu.Items()->Add("Usage report");
    Bold->Default = true;
    auto* WithKey = Menu.Items()->Add("Usage report");
    WithKey->ShortCut = MakeShortCut('U', ssCtrl);
    auto* Line = Menu.Items()->Add("-");

    const TSize At96 = MeasureMenuItemPx(*Plain, 96);
    const TSize At192 = MeasureMenuItemPx(*Plain, 192);
    EXPECT_NEAR(At192.Height, 2 * At96.Height, 2);
    EXPECT_NEAR(At192.Width, 2 * At96.Width, 6);
    EXPECT_GE(MeasureMenuItemPx(*Bold, 96).Width, At96.Width);
    EXPECT_GT(MeasureMenuItemPx(*WithKey, 96).Width, At96.Width + 24);
    EXPECT_LT(MeasureMenuItemPx(*Line, 96).Height, At96.Height);

    // Images widen the gutter of every item and set the height.
    TFixedImages Images;
    Menu.Images = &Images;
    const TSize WithImages = MeasureMenuItemPx(*Plain, 96);
    EXPECT_GE(WithImages.Height, 32);
    EXPECT_EQ(WithImages.Width - At96.Width, 32 - 16);

    // The window's WM_MEASUREITEM reaches the menu unit.
    Form.Show();
    MEASUREITEMSTRUCT Mis{};
    Mis.CtlType = ODT_MENU;
    Mis.itemID = Plain->Command();
    Mis.itemData = Plain->Command();
    EXPECT_EQ(SendMessageW(Form.Handle(), WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&Mis)), TRUE);
    EXPECT_EQ(static_cast<int>(Mis.itemHeight), MeasureMenuItemPx(*Plain, Menu.Dpi()).Height);
}

TEST(MenuTest, PopupUpdatesActionsBeforeOnPopupAndRunsTheChosenItemAfterClosing) {
    TForm Form(nullptr);
    auto* List = new TActionList(&Form);  // the form stays hidden, as the main form does
    auto* Report = new TAction(List);
    Report->SetCaption("Report");
    int Updates = 0, Runs = 0;
    Report->OnUpdate = [&](TObject*) { ++Updates; };
    Report->OnExecute = [&](TObject*) { ++Runs; };
    TPopupMenu Menu(&Form);
    auto* Item = Menu.Items()->Add("");
    Item->SetAction(Report);
    std::vector<std::string> Events;
    Menu.OnPopup = [&](TObject*) {
        Events.push_back("popup after " + std::to_string(Updates) + " update");
        Menu.Items()->Add("Added in OnPopup");
    };
    Menu.OnClose = [&](TObject*) { Events.push_back("close, ran " + std::to_string(Runs)); };

    // Close the open menu from the loop it runs: Esc once it shows.
    QueueUntil([&] {
        if (!Menu.IsOpen()) return false;
        TPopupMenu::CloseActive();
        return true;
    });
    Menu.Popup(100, 100);
    EXPECT_FALSE(Menu.IsOpen());
    EXPECT_EQ(Events, (std::vector<std::string>{"popup after 1 update", "close, ran 0"}));
    EXPECT_EQ(Runs, 0);
    EXPECT_EQ(Menu.Items()->Count(), 2);

    // Choose the first item with the keyboard: the action runs after OnClose.
    Events.clear();
    Menu.OnPopup = nullptr;
    QueueUntil([&] {
        HWND Popup = FindWindowW(L"#32768", nullptr);
        if (!Popup || !IsWindowVisible(Popup)) return false;
        PostMessageW(Popup, WM_KEYDOWN, VK_DOWN, 0);
        PostMessageW(Popup, WM_KEYDOWN, VK_RETURN, 0);
        return true;
    });
    Menu.Popup(100, 100);
    EXPECT_EQ(Events, (std::vector<std::string>{"close, ran 0"}));
    EXPECT_EQ(Runs, 1);
}

TEST(MenuTest, AControlsRightClickShowsItsPopupMenuWithItselfAsPopupComponent) {
    TForm Form(nullptr);
    auto* Box = new TTestBox(&Form);
    TPopupMenu Menu(&Form);
    Menu.Items()->Add("Copy");
    Box->PopupMenu = &Menu;
    Form.Show();
    bool Shown = false;
    Menu.OnPopup = [&](TObject*) { Shown = true; };
    QueueUntil([&] {
        if (!Menu.IsOpen()) return false;
        TPopupMenu::CloseActive();
        return true;
    });
    POINT P{5, 5};
    ClientToScreen(Box->Handle(), &P);
    SendMessageW(Box->Handle(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(Box->Handle()), MAKELPARAM(P.x, P.y));
    EXPECT_TRUE(Shown);
    EXPECT_EQ(Menu.PopupComponent(), Box);
}

// ---- timers -------------------------------------------------------------------------------------

TEST(TimerTest, ATickDoesNotReenterItsHandlerWhileItPumpsMessages) {
    TTimer Timer(nullptr);
    Timer.SetInterval(15);
    int Ticks = 0, Depth = 0, MaxDepth = 0;
    Timer.OnTimer = [&](TObject*) {
        ++Ticks;
        MaxDepth = std::max(MaxDepth, ++Depth);
        if (Ticks == 1) {  // like an error box: a nested loop long enough for several ticks
            const DWORD Start = GetTickCount();
            PumpUntil([&] { return GetTickCount() - Start > 150; });
        }
        --Depth;
    };
    EXPECT_TRUE(PumpUntil([&] { return Ticks >= 3; }));
    EXPECT_EQ(MaxDepth, 1);

    // Disabling stops the ticks; a handler may free its timer.
    Timer.SetEnabled(false);
    const int Before = Ticks;
    const DWORD Start = GetTickCount();
    PumpUntil([&] { return GetTickCount() - Start > 80; });
    EXPECT_EQ(Ticks, Before);

    auto* Doomed = new TTimer(nullptr);
    Doomed->SetInterval(10);
    TWeakRef<TTimer> Ref(Doomed);
    Doomed->OnTimer = [](TObject* Sender) { delete static_cast<TTimer*>(Sender); };
    EXPECT_TRUE(PumpUntil([&] { return !Ref; }));
}

// ---- dialogs ------------------------------------------------------------------------------------

// The input query's form, once it shows.
HWND QueryWindow(const char* Caption) {
    for (TForm* F : Screen().Forms())
        if (F->Caption() == Caption && F->Visible()) return F->Handle();
    return nullptr;
}

TEST(DialogTest, InputQueryReturnsTheTypedTextOnOkAndKeepsTheValueOnCancel) {
    struct TCase {
        const wchar_t* Button;
        bool Result;
        std::string Value;
    };
    for (const TCase& C : {TCase{L"OK", true, "Office LAN"}, TCase{L"Cancel", false, "eth0"}}) {
        bool PasswordStyle = false;
        QueueUntil([&] {
            HWND Query = QueryWindow("Rename");
            if (!Query) return false;
            HWND Edit = FindWindowExW(Query, nullptr, L"Edit", nullptr);
            PasswordStyle = GetWindowLongPtrW(Edit, GWL_STYLE) & ES_PASSWORD;
            SetWindowTextW(Edit, L"Office LAN");
            SendMessageW(FindWindowExW(Query, nullptr, L"Button", C.Button), BM_CLICK, 0, 0);
            return true;
        });
        std::string Value = "eth0";
        EXPECT_EQ(InputQuery("Rename", "New name:", Value), C.Result);
        EXPECT_EQ(Value, C.Value);
        EXPECT_FALSE(PasswordStyle);
    }
    bool Masked = false;
    QueueUntil([&] {
        HWND Query = QueryWindow("Password");
        if (!Query) return false;
        Masked = GetWindowLongPtrW(FindWindowExW(Query, nullptr, L"Edit", nullptr), GWL_STYLE) & ES_PASSWORD;
        PostMessageW(FindWindowExW(Query, nullptr, L"Edit", nullptr), WM_KEYDOWN, VK_ESCAPE, 0);
        return true;
    });
    std::string Secret;
    EXPECT_FALSE(InputQuery("Password", "Password:", Secret, true));
    EXPECT_TRUE(Masked);
}

TEST(DialogTest, MessageBoxFlagsAndAnswersMapToModalResults) {
    struct TCase {
        TMsgDlgType Type;
        TMsgDlgButtons Buttons;
        TModalResult Default;
        UINT Flags;
    };
    const TCase Cases[] = {
        {TMsgDlgType::Error, mbOK, mrNone, MB_OK | MB_ICONERROR},
        {TMsgDlgType::Information, mbOK, mrOk, MB_OK | MB_ICONINFORMATION},
        {TMsgDlgType::Confirmation, mbOKCancel, mrNone, MB_OKCANCEL | MB_ICONQUESTION},
        {TMsgDlgType::Confirmation, mbYesNo, mrNo, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2},
        {TMsgDlgType::Warning, mbYesNoCancel, mrCancel, MB_YESNOCANCEL | MB_ICONWARNING | MB_DEFBUTTON3},
        {TMsgDlgType::Warning, mbYesNo, mrCancel, MB_YESNO | MB_ICONWARNING},  // default not offered
        {TMsgDlgType::Custom, mbAbort | mbRetry | mbIgnore, mrIgnore, MB_ABORTRETRYIGNORE | MB_DEFBUTTON3},
    };
    for (const TCase& C : Cases) EXPECT_EQ(MessageBoxFlags(C.Type, C.Buttons, C.Default), C.Flags);
    EXPECT_THROW(MessageBoxFlags(TMsgDlgType::Warning, mbYes | mbOK, mrNone), Exception);

    const std::pair<int, TModalResult> Answers[] = {{IDOK, mrOk},         {IDCANCEL, mrCancel},  {IDYES, mrYes},
                                                    {IDNO, mrNo},         {IDABORT, mrAbort},    {IDRETRY, mrRetry},
                                                    {IDIGNORE, mrIgnore}, {IDTRYAGAIN, mrRetry}, {0, mrNone}};
    for (const auto& [Answer, Result] : Answers) EXPECT_EQ(ModalResultFromMessageBox(Answer), Result);
}

BOOL CALLBACK FindSystemDialog(HWND W, LPARAM L) {
    wchar_t Class[16] = {};
    GetClassNameW(W, Class, 16);
    if (lstrcmpW(Class, L"#32770") == 0 && IsWindowVisible(W)) *reinterpret_cast<HWND*>(L) = W;
    return TRUE;
}

TEST(DialogTest, AMessageBoxBelongsToTheActiveFormAndReturnsThePressedButton) {
    TForm Form(nullptr);
    Form.SetCaption("Owner");
    Form.Show();
    SetForegroundWindow(Form.Handle());
    SetActiveWindow(Form.Handle());
    ASSERT_EQ(Screen().ActiveForm(), &Form);
    HWND Owner = nullptr;
    QueueUntil([&] {
        HWND Box = nullptr;
        EnumThreadWindows(GetCurrentThreadId(), &FindSystemDialog, reinterpret_cast<LPARAM>(&Box));
        if (!Box) return false;
        Owner = GetWindow(Box, GW_OWNER);
        PostMessageW(Box, WM_COMMAND, IDNO, 0);
        return true;
    });
    EXPECT_EQ(MessageDlg("Delete the source?", TMsgDlgType::Warning, mbYesNo), mrNo);
    EXPECT_EQ(Owner, Form.Handle());
    EXPECT_TRUE(IsWindowEnabled(Form.Handle()));
}

TEST(DialogTest, FileDialogFiltersAndDefaultExtensionsTakeTheSystemsForm) {
    using namespace std::string_literals;
    const std::pair<const char*, std::wstring> Filters[] = {
        {"Plain text|*.txt|CSV|*.csv", L"Plain text\0*.txt\0CSV\0*.csv\0\0"s},
        {"Images|*.bmp;*.png;*.jpg", L"Images\0*.bmp;*.png;*.jpg\0\0"s},
        {"Everything", L"Everything\0*.*\0\0"s},
        {"DB3||Logs|*.log", L"DB3\0*.*\0Logs\0*.log\0\0"s},
        {"", L""s},
    };
    for (const auto& [Filter, Expected] : Filters) EXPECT_EQ(FileDialogFilter(Filter), Expected) << Filter;
    EXPECT_EQ(FileDialogDefaultExt(".txt"), L"txt");
    EXPECT_EQ(FileDialogDefaultExt("DB3"), L"DB3");
    EXPECT_EQ(FileDialogDefaultExt("*.ini"), L"ini");
    EXPECT_EQ(FileDialogDefaultExt(""), L"");
}

}  // namespace
}  // namespace kovalix::ui
