// The list tree of every list window, and the toolkit pieces under it: the one input path that joins
// surrogate pairs, and the clipboard.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "base/utf.h"
#include "shell/common_tree.h"
#include "ui/action.h"
#include "ui/clipboard.h"
#include "ui/edit.h"
#include "ui/form.h"
#include "ui/menus.h"
#include "ui/value_list.h"
#include "ui_win/ui_test_util.h"

namespace kovalix {
namespace {

using namespace kovalix::ui;

void Type(HWND W, const std::wstring& Units) {
    // Each UTF-16 unit is sent as its own WM_CHAR with a repeat count of 1, so a surrogate pair
    // arrives split, as it does from the keyboard.
    for (wchar_t C : Units) SendMessageW(W, WM_CHAR, C, 1);
}

// U+1F600 as the keyboard sends it: two WM_CHARs, one per UTF-16 unit.
const std::wstring Emoji = L"\xD83D\xDE00";

TEST(InputPathTest, AnEmojiTypedAsTwoCharactersArrivesAsOneCodePoint) {
    Application().Initialize();
    TForm Form(nullptr);
    Form.SetClientSizeDip(300, 200);
    auto* Box = new TTestBox(&Form);
    std::u32string Seen;
    Box->OnKeyPress = [&](TObject*, char32_t& Key) { Seen += Key; };
    Form.Show();
    // After the pair come a low half with no high half before it and a high half with nothing
    // after it. Neither reaches OnKeyPress.
    Type(Box->Handle(), L"a" + Emoji +
                            L"\xDE00"
                            L"b\xD83D");  // then a lone low and a dangling high half
    // Only a, the joined code point and b arrive.
    EXPECT_EQ(Seen, U"a\U0001F600b");

    // A system edit behind the same path gets the pair back as its two halves.
    auto* Edit = new TEdit(&Form);
    std::u32string EditSeen;
    Edit->OnKeyPress = [&](TObject*, char32_t& Key) { EditSeen += Key; };
    // The TEdit is typed into after Show, through the same WM_CHAR path as the test box.
    Type(Edit->Handle(), L"x" + Emoji);
    EXPECT_EQ(EditSeen, U"x\U0001F600");
    // The edit's text is the UTF-8 form of x followed by U+1F600, so its halves were stored as one
    // character.
    EXPECT_EQ(Edit->Text(), "x\xF0\x9F\x98\x80");
}

TEST(InputPathTest, TheValueListStartsEditingWithAWholeEmoji) {
    Application().Initialize();
    TForm Form(nullptr);
    Form.SetClientSizeDip(300, 200);
    auto* Values = new TValueListEditor(&Form);
    Values->SetAlign(TAlign::Client);
    Values->InsertRow("Name", "old");
    Form.Show();
    // Selecting a row and focusing the list lets a typed character open the editor on that row.
    Values->SetRow(0);
    Values->SetFocus();
    Type(Values->Handle(), Emoji);
    // ASSERT because EditorText has no meaning unless the editor is open.
    ASSERT_TRUE(Values->EditorMode());
    EXPECT_EQ(Values->EditorText(), "\xF0\x9F\x98\x80");  // not U+FFFD for either half
}

TEST(ClipboardTest, UnicodeTextRoundTrips) {
    const std::string Text = "Größe\t1 024\r\n\xF0\x9F\x98\x80 \xE4\xB8\xAD";
    // Tabs, CRLF, multi-byte letters and four-byte UTF-8 must all survive the round trip
    // unchanged.
    SetClipboardText(Text);
    EXPECT_EQ(ClipboardText(), Text);
    // Empty text reads back as empty.
    SetClipboardText("");
    EXPECT_EQ(ClipboardText(), "");
}

// A list window in miniature: 100,000 processes in a shuffled order, a filter edit above the tree.
class TListWindow {
public:
    static constexpr int Count = 100000;
    TListWindow() {
        Application().Initialize();
        Form = std::make_unique<TForm>(nullptr);
        Form->SetCaption("Connections");
        Form->SetClientSizeDip(500, 400);
        Filter = new TEdit(Form.get());
        Filter->SetAlign(TAlign::Top);
        // Every change to the edit's text re-filters the tree, so each typed character narrows the
        // list at once.
        Filter->OnChange = [this](TObject*) { Tree->ApplyFilter(Filter->Text()); };
        Tree = new TLazVirtualStringTree(Form.get());
        Tree->SetAlign(TAlign::Client);
        Tree->AddColumn("Application", 200);
        Tree->AddColumn("Received", 100, THorzAlign::Right);
        Tree->SetTreeOptions(tfSortable | tfCopy | tfSaveToFile | tfMultiSelect | tfHeader);
        for (int I = 1; I <= Count; ++I) Numbers.push_back(I);
        // A fixed seed gives the same unsorted insertion order on every run.
        std::shuffle(Numbers.begin(), Numbers.end(), std::mt19937(13));
        // Node data is the 1-based insertion index, and Numbers maps it to the process number N.
        // Column 0 shows processN.exe. Column 1 shows N KB, or N × 1024 for a raw export (at most
        // 102,400,000, which fits an int).
        Tree->OnGetText = [this](TObject*, TVirtualNode* Node, int Column, int TextType, std::string& Text) {
            const int N = Numbers[reinterpret_cast<size_t>(Tree->GetNodeObject(Node)) - 1];
            if (Column == 0)
                Text = "process" + std::to_string(N) + ".exe";
            else
                Text = TextType == ttExportRaw ? std::to_string(N * 1024) : std::to_string(N) + " KB";
        };
        Tree->BeginUpdate();
        // The tree is filled in insertion order between BeginUpdate and EndUpdate.
        for (size_t I = 1; I <= Numbers.size(); ++I) Tree->AddChild(nullptr, reinterpret_cast<void*>(I));
        Tree->EndUpdate();
        Form->Show();
    }
    // Row is a display position, so it reflects the current sort and filter.
    std::string RowText(int Row, int Column = 0) {
        std::string Text;
        Tree->CellText(Tree->RowNode(Row), Column, ttNormal, Text);
        return Text;
    }
    TAction* Action(const std::string& Caption) {
        // Returns the first popup action with that caption, or nullptr if there is none.
        for (TAction* A : Tree->PopupActions()->Actions())
            if (A->Caption() == Caption) return A;
        return nullptr;
    }
    std::unique_ptr<TForm> Form;
    TEdit* Filter;
    TLazVirtualStringTree* Tree;
    std::vector<int> Numbers;
};

// Opens a control's context menu the way the menu key does; Menu() names the menu expected to show,
// which is closed as soon as it is open.
void OpenAndCloseContextMenu(TWindow& Control, std::function<TPopupMenu*()> Menu) {
    // The check is queued before the send so that it can run while the menu is open. It returns
    // false, and is asked again, until the expected menu exists and is open, and then closes it.
    QueueUntil([Menu] {
        TPopupMenu* M = Menu();
        if (!M || !M->IsOpen()) return false;
        TPopupMenu::CloseActive();
        return true;
    });
    // Coordinates -1, -1 in WM_CONTEXTMENU mark a menu opened from the keyboard.
    SendMessageW(Control.Handle(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(Control.Handle()), MAKELPARAM(-1, -1));
}

long CountContaining(const std::vector<int>& Numbers, const std::string& Part) {
    // Reference count for the filter: a number matches when its name or its shown size contains
    // Part. Part must be given in the case the shown texts use.
    return static_cast<long>(std::count_if(Numbers.begin(), Numbers.end(), [&](int N) {
        return ("process" + std::to_string(N) + ".exe").find(Part) != std::string::npos ||
               (std::to_string(N) + " KB").find(Part) != std::string::npos;
    }));
}

TEST(ListTreeTest, AHundredThousandRowsSortNaturallyFilterAsTypedAndCopyARow) {
    TListWindow W;
    TLazVirtualStringTree& Tree = *W.Tree;
    ASSERT_EQ(Tree.RowCount(), TListWindow::Count);

    // A click on the first column's header sorts by it, numbers by value.
    const int X = Tree.ColumnWidthPx(0) / 2, Y = Tree.HeaderHeightPx() / 2;
    SendMessageW(Tree.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(X, Y));
    SendMessageW(Tree.Handle(), WM_LBUTTONUP, 0, MAKELPARAM(X, Y));
    ASSERT_EQ(Tree.SortColumn(), 0);
    EXPECT_EQ(W.RowText(0), "process1.exe");
    EXPECT_EQ(W.RowText(1), "process2.exe");
    // Natural order puts process10 tenth, not second.
    EXPECT_EQ(W.RowText(9), "process10.exe");
    EXPECT_EQ(W.RowText(TListWindow::Count - 1), "process100000.exe");

    // Each character typed into the filter edit narrows the list, in either column, any case.
    W.Filter->SetFocus();
    Type(W.Filter->Handle(), L"99");
    EXPECT_EQ(Tree.RowCount(), CountContaining(W.Numbers, "99"));
    // Typing appends, so the edit now holds 99999 k. The reference uses KB because the filter
    // ignores case.
    Type(W.Filter->Handle(), L"999 k");
    EXPECT_EQ(Tree.RowCount(), CountContaining(W.Numbers, "99999 KB"));
    // Only 99999 has a shown size containing 99999 KB, since every N is at most 100000.
    EXPECT_EQ(W.RowText(0), "process99999.exe");
    // SetText also raises OnChange, so clearing the edit restores every row.
    W.Filter->SetText("");
    EXPECT_EQ(Tree.RowCount(), TListWindow::Count);

    // Copy Row: the selected rows' export texts, tab-separated, in tree order.
    OpenAndCloseContextMenu(Tree, [&] { return Tree.OwnPopup(); });
    TAction* CopyRow = W.Action("Copy Row");
    ASSERT_NE(CopyRow, nullptr);
    // With nothing selected, Update leaves Copy Row disabled.
    Tree.ClearSelection();
    CopyRow->Update();
    EXPECT_FALSE(CopyRow->Enabled());
    Tree.SetSelected(Tree.RowNode(41), true);
    // Row 41 is selected before row 1, yet row 1 (process2) is copied first. Each size appears as
    // shown, for example 2 KB.
    Tree.SetSelected(Tree.RowNode(1), true);
    EXPECT_TRUE(CopyRow->Execute());
    EXPECT_EQ(ClipboardText(), "process2.exe\t2 KB\r\nprocess42.exe\t42 KB");
}

// Run by list_export_readback.py, which names the folder and reads the files back with Python's parsers:
// the whole list, sorted by name, saved in each format into a folder with a non-ASCII name.
TEST(ListTreeTest, DISABLED_SavesEachFormatForTheParsers) {
    // The test stops unless the environment names the target folder.
    const char* Folder = std::getenv("KOVALIX_LIST_EXPORT_DIR");
    ASSERT_NE(Folder, nullptr) << "run through tests/shell/list_export_readback.py";
    const std::string Target = std::string(Folder) + "\\Größe \xF0\x9F\x93\x81";
    std::error_code Error;
    // The error_code overload reports failure instead of throwing.
    std::filesystem::create_directories(Utf8Path(Target), Error);
    ASSERT_FALSE(Error) << Error.message();

    TListWindow W;
    // Sorted on the name column before saving, so each file lists rows in natural name order.
    W.Tree->SortTree(0, TSortDirection::Ascending);
    // Each file's extension picks its format.
    for (const char* Ext : {"txt", "csv", "htm", "xml", "json"}) W.Tree->SaveToFile(Target + "\\list." + Ext);
    // separator.txt holds only the list separator of the current format settings, written in
    // binary.
    std::ofstream(Utf8Path(Target + "\\separator.txt"), std::ios::binary) << FormatSettings().ListSeparator;
}

TEST(ListTreeTest, TheTreeMakesItsOwnMenuOnceWithItemsEnabledByItsContents) {
    TListWindow W;
    TLazVirtualStringTree& Tree = *W.Tree;
    EXPECT_EQ(Tree.OwnPopup(), nullptr);  // made on the first request, not before
    OpenAndCloseContextMenu(Tree, [&] { return Tree.OwnPopup(); });
    ASSERT_NE(Tree.OwnPopup(), nullptr);
    std::vector<std::string> Captions;
    // The tree's own menu holds its three commands, one for each of the tfCopy and tfSaveToFile
    // options' actions.
    for (TMenuItem* Item : Tree.OwnPopup()->Items()->Items()) Captions.push_back(Item->Caption());
    EXPECT_EQ(Captions, (std::vector<std::string>{"Copy Row", "Copy All", "Save to File"}));
    // Opening the menu a second time reuses it without adding entries.
    OpenAndCloseContextMenu(Tree, [&] { return Tree.OwnPopup(); });
    EXPECT_EQ(Tree.OwnPopup()->Items()->Count(), 3);

    // With no rows, Copy All and Save to File are disabled once updated.
    Tree.Clear();
    for (const char* Caption : {"Copy All", "Save to File"}) {
        TAction* A = W.Action(Caption);
        A->Update();
        EXPECT_FALSE(A->Enabled()) << Caption;
    }
}

TEST(ListTreeTest, AWindowMenuWithVisibleEntriesGetsASeparatorFirst) {
    Application().Initialize();
    for (const bool WithVisibleAction : {false, true}) {
        TForm Form(nullptr);
        auto* Menu = new TPopupMenu(&Form);
        auto* Actions = new TActionList(&Form);
        auto* Own = new TAction(Actions);
        Own->SetCaption("Close Connection");
        // OnUpdate sets the action's visibility, so it decides whether the window's part of the
        // menu counts as visible.
        Own->OnUpdate = [Own, WithVisibleAction](TObject*) { Own->SetVisible(WithVisibleAction); };
        Menu->Items()->Add(std::string())->SetAction(Own);
        auto* Tree = new TLazVirtualStringTree(&Form);
        Tree->PopupMenu = Menu;
        Tree->SetTreeOptions(tfCopy);  // attaches to the window's menu at once
        std::vector<std::string> Captions;
        for (TMenuItem* Item : Menu->Items()->Items()) Captions.push_back(Item->Caption());
        // A separator goes between the window's entries and the tree's only when the window's
        // action is visible. Save to File is absent because only tfCopy is set.
        const std::vector<std::string> Expected =
            WithVisibleAction ? std::vector<std::string>{"Close Connection", "-", "Copy Row", "Copy All"}
                              : std::vector<std::string>{"Close Connection", "Copy Row", "Copy All"};
        EXPECT_EQ(Captions, Expected);
    }
}

TEST(ListTreeTest, ColumnsFillTheWidthLessAScrollBar) {
    TListWindow W;
    TLazVirtualStringTree& Tree = *W.Tree;
    // Room is the client width minus a vertical scroll bar's width, and the two columns share it
    // exactly.
    const int Room = Tree.ClientSizePx().Width - GetSystemMetrics(SM_CXVSCROLL);
    EXPECT_EQ(Tree.ColumnWidthPx(0) + Tree.ColumnWidthPx(1), Room);
    W.Form->SetClientSizeDip(700, 400);
    // The resize reaches the tree through messages, so messages are pumped until the widths have
    // grown.
    PumpUntil([&] { return Tree.ColumnWidthPx(0) + Tree.ColumnWidthPx(1) > Room; });
    EXPECT_EQ(Tree.ColumnWidthPx(0) + Tree.ColumnWidthPx(1),
              Tree.ClientSizePx().Width - GetSystemMetrics(SM_CXVSCROLL));
}

TEST(ListTreeTest, HeaderStateTextRestoresWidthsOrderAndSort) {
    TListWindow W;
    TLazVirtualStringTree& Tree = *W.Tree;
    Tree.SetColumnPosition(1, 0);
    // The stored state puts Received first and sorts descending on it.
    Tree.SortTree(1, TSortDirection::Descending);
    const std::string Stored = Tree.HeaderStateText();
    Tree.SetColumnPosition(0, 0);
    Tree.SortTree(NoColumn, TSortDirection::Ascending);
    // Damaged text is ignored: the order set just before stays.
    Tree.SetHeaderStateText("damaged");
    EXPECT_EQ(Tree.ColumnPosition(0), 0);
    Tree.SetHeaderStateText(Stored);
    EXPECT_EQ(Tree.ColumnPosition(1), 0);
    EXPECT_EQ(Tree.SortColumn(), 1);
    // Restoring brings back the descending sort on Received, so the largest size, process100000,
    // leads.
    EXPECT_EQ(W.RowText(0), "process100000.exe");
}

}  // namespace
}  // namespace kovalix
