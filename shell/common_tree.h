#pragma once

#include <cstdint>
#include <string>

#include "shell/common_tree_rules.h"
#include "ui/action.h"
#include "ui/menus.h"
#include "ui/virtual_tree.h"

// TLazVirtualStringTree: the tree control of every list window. On top of the toolkit's virtual tree
// it adds the program's standard look from a few flags, the shared context menu (Copy Row, Copy All,
// Save to File), export of the shown rows through the report writers, a text filter, natural order by
// default, one object reference per node and columns that fill the width. The window owns the data
// and answers OnGetText for ttNormal, ttExport and ttExportRaw (shell/common_tree_rules.h).
namespace kovalix {

// The save dialog of every list export: plain text, CSV, HTML, XML or JSON (".txt" by default), asking
// before a file is replaced. On OK FileName takes the chosen path and the result is true.
bool ExecuteListExportDialog(std::string& FileName);

class TLazVirtualStringTree : public ui::TVirtualTree {
public:
    explicit TLazVirtualStringTree(ui::TWindow* Parent);

    // Stores Flags and applies the look they stand for; adds the menu items to PopupMenu when the
    // window has set one already (else to the tree's own menu when it is first asked for).
    void SetTreeOptions(TTreeFlags Flags);
    TTreeFlags TreeFlags() const { return FTreeFlags; }

    // The window's object for a node; the tree neither owns nor frees it.
    void* GetNodeObject(ui::TVirtualNode* Node) { return NodeData(Node); }
    void SetNodeObject(ui::TVirtualNode* Node, void* Object) { SetNodeData(Node, Object); }

    // Hides the nodes none of whose columns contain Text (any case); empty Text shows every node.
    void ApplyFilter(const std::string& Text);
    // Spreads the width left over (client width less a vertical scroll bar) over the visible columns.
    void FitColumns();
    // Adds the program's items to Menu, once per tree.
    void AttachPopupItems(ui::TPopupMenu* Menu);

    void CopyRowClick();
    void CopyAllClick();
    // Asks for a file name, then SaveToFile.
    void SaveToFileClick();
    // Writes the shown rows and visible columns to FileName in the format its extension names.
    void SaveToFile(const std::string& FileName);

    // Windows call it from their cell painting: a bar for Value of Maximum in the cell (see DrawUsageBar
    // in shell/common_tree_rules.h), in the colours of the current mode, or the selection's in a
    // selected cell.
    static void DrawUsageBar(ui::TCellPaintArgs& Args, std::uint64_t Value, std::uint64_t Maximum,
                             std::uint32_t Colour);

    // The header as a settings entry stores it; a text that does not fit the columns is ignored.
    std::string HeaderStateText() { return HeaderStateToText(HeaderState()); }
    void SetHeaderStateText(const std::string& Text);

    ui::TPopupMenu* OwnPopup() const { return FOwnPopup; }
    // Copy Row, Copy All and Save to File as the options ask for them (null before SetTreeOptions).
    ui::TActionList* PopupActions() const { return FPopupActions; }

protected:
    void Resized() override;
    ui::TPopupMenu* ContextPopupMenu() override;

private:
    // The context menu's actions, made with the options so that the form's preparation finds them.
    void CreatePopupActions();

    bool FItemsAttached = false;
    ui::TPopupMenu* FOwnPopup = nullptr;       // owned by the tree
    ui::TActionList* FPopupActions = nullptr;  // owned by the tree
    TTreeFlags FTreeFlags = 0;
};

}  // namespace kovalix
