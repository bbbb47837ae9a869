/*
 * Gives the program's virtual string trees their shared behaviour: a custom expand button, an
 * option set chosen by TTreeFlags, columns that fill the client width, and a context menu of copy
 * and save actions. SetTreeOptions stores the flags that decide which actions CreatePopupActions
 * makes. ContextPopupMenu and AttachPopupItems then add those actions to either the assigned popup
 * or one the tree makes itself, once per tree. Copy and save gather the columns through shared
 * helpers and write to the clipboard or to a file chosen in the export dialog.
 */
#include "shell/common_tree.h"

#include <windows.h>

#include "core/lang.h"
#include "core/settings.h"
#include "shell/helpers.h"
#include "ui/application.h"
#include "ui/clipboard.h"
#include "ui/form.h"

namespace kovalix {

using namespace kovalix::ui;

namespace {

// A square with a minus, and a plus while collapsed: grey strokes 3 pixels inside its edges.
void PaintExpandButton(TObject*, TButtonPaintArgs& Args, COLORREF Back) {
    const TRect& R = Args.Rect;
    // Stock DC pen and brush let the colours be set without creating GDI objects; all four are
    // restored at the end so the tree's later drawing is unaffected.
    const HGDIOBJ OldPen = SelectObject(Args.Dc, GetStockObject(DC_PEN));
    const HGDIOBJ OldBrush = SelectObject(Args.Dc, GetStockObject(DC_BRUSH));
    const COLORREF OldPenColor = SetDCPenColor(Args.Dc, RGB(128, 128, 128));
    const COLORREF OldBrushColor = SetDCBrushColor(Args.Dc, Back);
    // Rectangle outlines with the grey pen and fills with the brush, so the box takes the tree's
    // background.
    Rectangle(Args.Dc, R.Left, R.Top, R.Right, R.Bottom);
    // For a box from 0 to 9, MidX and MidY are 4, and the minus covers x = 2..6 because LineTo
    // leaves out its end point at 7.
    const int MidX = (R.Left + R.Right) / 2, MidY = (R.Top + R.Bottom) / 2;
    MoveToEx(Args.Dc, R.Left + 2, MidY, nullptr);
    LineTo(Args.Dc, R.Right - 2, MidY);  // the end point is not drawn: 3 inside each edge
    if (!Args.Expanded) {
        MoveToEx(Args.Dc, MidX, R.Top + 2, nullptr);
        LineTo(Args.Dc, MidX, R.Bottom - 2);
    }
    SetDCBrushColor(Args.Dc, OldBrushColor);
    SetDCPenColor(Args.Dc, OldPenColor);
    SelectObject(Args.Dc, OldBrush);
    SelectObject(Args.Dc, OldPen);
}

}  // namespace

TLazVirtualStringTree::TLazVirtualStringTree(TWindow* Parent) : TVirtualTree(Parent) {
    SetTextCompare(&CompareListText);
    OnPaintButton = [this](TObject* Sender, TButtonPaintArgs& Args) {
        // The background is resolved from the tree's colour at each paint, falling back to the
        // window system colour, so later colour changes are picked up.
        PaintExpandButton(Sender, Args, ui::ResolveColor(Color(), ui::SystemColor(COLOR_WINDOW)));
    };
}

void TLazVirtualStringTree::SetTreeOptions(TTreeFlags Flags) {
    FTreeFlags = Flags;
    // Starts from the current options, so settings not named here keep their values.
    TVirtualTreeOptions O = Options();
    O.FullRowSelect = true;
    O.RightClickSelect = true;
    O.HideFocusRect = true;
    O.HideSelectionUnfocused = false;
    if (Flags & tfCheckBoxes) O.CheckBoxes = true;
    // The toolkit's tree draws no tree lines; nesting shows by indent and the top-level buttons.
    O.ShowRoot = (Flags & tfHierarchy) != 0;
    if (Flags & tfSortable) O.HeaderClickSorts = true;
    if (Flags & (tfSortable | tfHeader)) O.HeaderVisible = true;
    if (Flags & tfMultiSelect) {
        O.MultiSelect = true;
        // With multi-select, a right click leaves the selection as it is.
        O.RightClickSelect = false;
    }
    O.HeaderDblClickFits = true;
    SetOptions(O);
    // CreatePopupActions skips names that already exist, so calling this again only adds actions
    // for newly set flags.
    CreatePopupActions();
    if (PopupMenu) AttachPopupItems(PopupMenu);
    SetHeaderHeightDip(25);  // scaled with the form like every Dip size
}

void TLazVirtualStringTree::ApplyFilter(const std::string& Text) { ApplyTextFilter(*this, Columns(), Text); }

void TLazVirtualStringTree::FitColumns() {
    // There is nothing to fit without columns or before the window exists.
    if (ColumnCount() == 0 || !HandleAllocated()) return;
    int Sum = 0;
    for (int Index : Columns().VisibleOrder()) Sum += ColumnWidthPx(Index);
    const int Room =
        ClientSizePx().Width - MulDiv(GetSystemMetrics(SM_CXVSCROLL), Dpi(), ui::Screen().PixelsPerInch(true));
    // Only the difference is spread over the columns, positive to widen and negative to narrow; an
    // equal sum leaves them alone.
    if (Room > 0 && Room != Sum) SpreadColumnWidths(Room - Sum);
}

void TLazVirtualStringTree::Resized() {
    TVirtualTree::Resized();
    // Fitting after the base resize uses the new client width.
    FitColumns();
}

TPopupMenu* TLazVirtualStringTree::ContextPopupMenu() {
    if (PopupMenu) {
        // The assigned popup gets the actions on first use; AttachPopupItems does nothing on later
        // calls.
        AttachPopupItems(PopupMenu);
        return PopupMenu;
    }
    // No menu of its own when the flags give it no actions.
    if (!(FTreeFlags & (tfCopy | tfSaveToFile))) return nullptr;
    if (!FOwnPopup) {
        // Owned by the tree, made once and then reused.
        FOwnPopup = new TPopupMenu(this);
        AttachPopupItems(FOwnPopup);
    }
    return FOwnPopup;
}

void TLazVirtualStringTree::CreatePopupActions() {
    if (!FPopupActions) FPopupActions = new TActionList(this);
    // The captions are keys: the form's preparation translates them with the rest of the window, and
    // the menu items that link to the actions later show the translated texts.
    const auto AddAction = [&](const char* ActionName, const char* Caption, std::function<bool()> Enabled,
                               TNotify Execute) {
        // Looking the name up first keeps repeated calls from adding an action twice.
        if (FPopupActions->Find(ActionName)) return;
        auto* A = new TAction(FPopupActions);
        A->Name = ActionName;
        A->SetCaption(Caption);
        A->OnExecute = std::move(Execute);
        // Enabled is moved into the update handler, which sets the action's state each time the
        // action is updated.
        A->OnUpdate = [A, Enabled = std::move(Enabled)](TObject*) { A->SetEnabled(Enabled()); };
    };
    const auto HasSelection = [this] { return SelectedCount() > 0; };
    const auto HasNodes = [this] { return GetFirst() != nullptr; };
    if (FTreeFlags & tfCopy) {
        AddAction("acCopyRow", "Copy Row", HasSelection, [this](TObject*) { CopyRowClick(); });
        AddAction("acCopyAll", "Copy All", HasNodes, [this](TObject*) { CopyAllClick(); });
    }
    if (FTreeFlags & tfSaveToFile)
        AddAction("acSaveToFile", "Save to File", HasNodes, [this](TObject*) { SaveToFileClick(); });
}

void TLazVirtualStringTree::AttachPopupItems(TPopupMenu* Menu) {
    if (FItemsAttached || !Menu) return;
    FItemsAttached = true;
    CreatePopupActions();
    // With no actions nothing is added, yet the tree already counts as attached.
    if (FPopupActions->Actions().empty()) return;
    bool HasVisible = false;
    for (TMenuItem* Item : Menu->Items()->Items())
        if (TAction* A = Item->Action(); A && A->Update() && A->Visible()) HasVisible = true;
    // The separator appears only when the menu already shows an action, setting the tree's items
    // apart.
    if (HasVisible) Menu->Items()->Add("-");
    // Items get an empty caption; the linked action supplies the text.
    for (TAction* A : FPopupActions->Actions()) Menu->Items()->Add(std::string())->SetAction(A);
}

void TLazVirtualStringTree::CopyRowClick() { SetClipboardText(CopyText(*this, Columns(), SelectedNodes())); }

void TLazVirtualStringTree::CopyAllClick() { SetClipboardText(CopyText(*this, Columns(), ShownNodes(*this))); }

bool ExecuteListExportDialog(std::string& FileName) {
    return ExecuteFileDialog(
        FileName, Language().TranslateDelimited("Plain text|*.txt|CSV|*.csv|HTML|*.htm|XML|*.xml|JSON|*.json", '|'),
        ".txt", true);
}

void TLazVirtualStringTree::SaveToFileClick() {
    std::string FileName;
    // A cancelled dialog writes nothing.
    if (ExecuteListExportDialog(FileName)) SaveToFile(FileName);
}

void TLazVirtualStringTree::SaveToFile(const std::string& FileName) {
    // The format is picked from the file name.
    TListExport Export = GatherListExport(*this, Columns(), ExportFormatForFileName(FileName));
    Export.Title = Caption();
    TForm* Form = ParentForm();
    // The title is the tree's caption and the caption its form's, empty without a form.
    Export.Caption = Form ? Form->Caption() : std::string();
    WriteListExport(Export, FileName);
}

void TLazVirtualStringTree::DrawUsageBar(TCellPaintArgs& Args, std::uint64_t Value, std::uint64_t Maximum,
                                         std::uint32_t Colour) {
    const TSelectionColours Selection{Args.SelectionBack, Args.SelectionText};
    // Selection colours are passed only for selected cells; dark mode comes from the settings.
    kovalix::DrawUsageBar(Args.Canvas(), Args.CellRect, Value, Maximum, Colour, Settings().DarkMode,
                          Args.Selected ? &Selection : nullptr);
}

void TLazVirtualStringTree::SetHeaderStateText(const std::string& Text) {
    // Text that yields no state for the current column count leaves the header as it is.
    if (const auto State = HeaderStateFromText(Text, ColumnCount())) SetHeaderState(*State);
}

}  // namespace kovalix
