#pragma once

#include <functional>

#include "shell/base_dialog.h"

namespace kovalix {

class TAdapterItemEx;

namespace ui {
class TAction;
class TActionList;
class TCheckListBox;
class TLabel;
class TMenuItem;
class TPanel;
class TPopupMenu;
}  // namespace ui

// "All Connections": every traffic source but the Applications one, ticked while it counts. The user
// switches sources on and off (applied at OK, in list order), renames them, deletes a router source with
// its usage, and adds a router through the router dialog. Deletions, renames and added routers take
// effect at once, also when the dialog is then cancelled. Works on the program's adapter list; the
// rules are in windows/adapters_rules.h. UI thread only.
class TfmAdapters : public TfmBaseDialog {
public:
    explicit TfmAdapters(ui::TComponent* Owner);

    // Shows the dialog modally and frees it: true when it closed with OK.
    static bool Execute(ui::TComponent* Owner = nullptr);
    // Called after a source was deleted, to rebuild what lists the sources (the tray menu); installed
    // by the main form. Empty: nothing is told.
    static void SetOnSourceDeleted(std::function<void()> Handler);

    void Validate(bool& Valid) override;

    // The item on a line, and the line of an item (-1 when it has none).
    TAdapterItemEx* LineItem(int Index);
    int LineOf(const TAdapterItemEx* Item);

    ui::TCheckListBox* clAdapters;
    ui::TPanel* pnDetails;
    ui::TLabel* lbDetails;
    ui::TPopupMenu* pmAdapterActions;
    ui::TMenuItem *pmiRename, *pmiDeleteAdapter;
    ui::TActionList* alAdapterActions;
    ui::TAction *acDeleteAdapter, *acRename;

    void RenameExecute();
    void DeleteExecute();
    void RouterMonitoringClick();

private:
    void ShowDetails();
};

}  // namespace kovalix
