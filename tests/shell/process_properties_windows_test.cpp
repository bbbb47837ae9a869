/*
 * Checks the process properties window: rows added with AddProperty show as name and value in a
 * two-column tree. The window is centred on its owner, with the tree inset by a border. The tree's
 * own popup menu copies the rows, and the window stays non-modal and is freed when closed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "shell/process_properties.h"
#include "ui/clipboard.h"
#include "ui/menus.h"
#include "ui_win/ui_test_util.h"

namespace kovalix {
namespace {

using namespace ui;

// Starts from "unset", so a column CellText never writes shows up as such, while one written as
// empty reads "".
std::string Cell(TVirtualTree& Tree, TVirtualNode* Node, int Column) {
    std::string Text = "unset";
    Tree.CellText(Node, Column, ttNormal, Text);
    return Text;
}

TEST(ProcessPropertiesTest, RowsShowNameAndValueInAWindowCentredOnItsOwner) {
    TForm Owner(nullptr);
    Owner.SetBoundsPx({100, 80, 900, 680});
    Owner.Show();
    auto* Window = new TfmProcessProperties(&Owner);
    // Turns false once the window is destroyed; the close at the end waits on it.
    TWeakRef<TForm> Ref(Window);
    Window->AddProperty("Process ID", "4242, 4243");
    Window->AddProperty("Application", "C:\\Program Files\\Ünïcode \"app\"\\app.exe");
    Window->AddProperty("Description", "");
    Window->Show();
    // Pumps messages for 100 ms so the window is shown and laid out before it is measured.
    PumpUntil([] { return false; }, 100);

    TVirtualTree& Tree = *Window->stProperties;
    EXPECT_EQ(Window->Caption(), "Properties");
    EXPECT_EQ(Window->ClientSizeDip(), (TSize{540, 240}));
    // 150 and 320 at first, widened to fill the list less a scroll bar.
    EXPECT_GE(Tree.ColumnWidthDip(0), 150);
    EXPECT_GE(Tree.ColumnWidthDip(1), 320);
    EXPECT_EQ(Tree.ColumnWidthPx(0) + Tree.ColumnWidthPx(1),
              Tree.ClientSizePx().Width - GetSystemMetrics(SM_CXVSCROLL));
    EXPECT_TRUE(Tree.Options().MultiSelect);
    // Inside the 15-pixel border.
    const int Border = Window->Scale(15);
    const TSize Client = Window->ClientSizePx();
    EXPECT_EQ(Tree.BoundsPx(), (TRect{Border, Border, Client.Width - Border, Client.Height - Border}));
    const TRect O = Owner.BoundsPx(), W = Window->BoundsPx();
    // Within one pixel, since halving an odd sum rounds.
    EXPECT_NEAR((W.Left + W.Right) / 2, (O.Left + O.Right) / 2, 1);
    EXPECT_NEAR((W.Top + W.Bottom) / 2, (O.Top + O.Bottom) / 2, 1);

    ASSERT_EQ(Tree.RootNodeCount(), 3u);
    TVirtualNode* Row = Tree.GetFirst();
    EXPECT_EQ(Cell(Tree, Row, 0), "Process ID");
    EXPECT_EQ(Cell(Tree, Row, 1), "4242, 4243");
    Row = Tree.GetNext(Row);
    EXPECT_EQ(Cell(Tree, Row, 1), "C:\\Program Files\\Ünïcode \"app\"\\app.exe");
    Row = Tree.GetNext(Row);
    EXPECT_EQ(Cell(Tree, Row, 0), "Description");
    EXPECT_EQ(Cell(Tree, Row, 1), "");
    EXPECT_EQ(Cell(Tree, Row, 2), "") << "columns beyond the two are empty";

    // The list tree's menu copies and saves the rows.
    TLazVirtualStringTree& List = *Window->stProperties;
    // Set up before the send so that, once the popup is open, it is closed and the send can
    // return.
    QueueUntil([&] {
        if (!List.OwnPopup() || !List.OwnPopup()->IsOpen()) return false;
        TPopupMenu::CloseActive();
        return true;
    });
    // An lParam of -1, -1 asks for the menu as from the keyboard, not at a mouse point.
    SendMessageW(List.Handle(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(List.Handle()), MAKELPARAM(-1, -1));
    TPopupMenu* Menu = List.OwnPopup();
    ASSERT_NE(Menu, nullptr);
    std::vector<std::string> Captions;
    for (TMenuItem* Item : Menu->Items()->Items()) Captions.push_back(Item->Caption());
    EXPECT_EQ(Captions, (std::vector<std::string>{"Copy Row", "Copy All", "Save to File"}));
    List.CopyAllClick();
    // Rows end in CRLF except the last, name and value are tab-separated, and the empty
    // Description row carries no tab.
    EXPECT_EQ(ClipboardText(),
              "Process ID\t4242, 4243\r\nApplication\tC:\\Program Files\\Ünïcode \"app\"\\app.exe\r\nDescription");

    // For looking at: KOVALIX_SHOW_MS keeps the window up that long.
    if (const char* Ms = std::getenv("KOVALIX_SHOW_MS")) PumpUntil([] { return false; }, std::atoi(Ms));

    // Non-modal: the owner still takes input while it is shown; closing frees it (and its rows).
    EXPECT_TRUE(IsWindowEnabled(Owner.Handle()));
    SendMessageW(Window->Handle(), WM_CLOSE, 0, 0);
    PumpUntil([&] { return !Ref; });
    EXPECT_FALSE(Ref);
}

}  // namespace
}  // namespace kovalix
