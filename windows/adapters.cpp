/*
 * Builds a modal dialog that lists every connection source from the adapter list in a check list
 * box, one line per source, with the source item attached to its line as the line's object.
 * Selecting a line fills the bottom label with that source's details. A popup menu's rename and
 * delete actions work on the selected line, and a button adds a router source chosen in a second
 * dialog. Check marks reach the items' active state only in Validate, after the base dialog's own
 * check passes. A single handler shared by all instances runs after each deletion.
 */
#include "windows/adapters.h"

#include <memory>
#include <string>
#include <utility>

#include "core/db.h"
#include "core/lang.h"
#include "core/net/adapters.h"
#include "shell/adapter_list.h"
#include "shell/helpers.h"
#include "ui/action.h"
#include "ui/button.h"
#include "ui/dialogs.h"
#include "ui/label.h"
#include "ui/list_box.h"
#include "ui/menus.h"
#include "ui/panel.h"
#include "windows/adapters_rules.h"
#include "windows/router_select.h"

namespace kovalix {

namespace {

// A function-local static, so the handler exists before its first use and is shared by every
// dialog. It stays empty until SetOnSourceDeleted stores one.
std::function<void()>& SourceDeleted() {
    static std::function<void()> Handler;
    return Handler;
}

}  // namespace

void TfmAdapters::SetOnSourceDeleted(std::function<void()> Handler) { SourceDeleted() = std::move(Handler); }

// True only when the dialog closes with mrOk. The unique_ptr frees the dialog on every exit path,
// including an exception from ShowModal.
bool TfmAdapters::Execute(ui::TComponent* Owner) {
    const std::unique_ptr<TfmAdapters> Dialog = std::make_unique<TfmAdapters>(Owner);
    return Dialog->ShowModal() == ui::mrOk;
}

TfmAdapters::TfmAdapters(ui::TComponent* Owner) : TfmBaseDialog(Owner) {
    Name = "fmAdapters";
    SetCaption("All Connections");
    SetClientSizeDip(506, 389);

    pnDetails = new ui::TPanel(this);
    pnDetails->Name = "pnDetails";
    pnDetails->SetAlign(ui::TAlign::Bottom);
    pnDetails->SetHeight(30);
    pnDetails->SetBorderSpacing({.Top = 15, .Bottom = 15});
    pnDetails->SetBevelOuter(ui::TBevelCut::None);
    pnDetails->SetBevelInner(ui::TBevelCut::Lowered);
    lbDetails = new ui::TLabel(pnDetails);
    lbDetails->Name = "lbDetails";
    lbDetails->SetAlign(ui::TAlign::Client);
    lbDetails->SetBorderSpacing({.Left = 5, .Right = 5});
    lbDetails->SetLayout(ui::TTextLayout::Center);
    lbDetails->SetCaption("");

    clAdapters = new ui::TCheckListBox(this);
    clAdapters->Name = "clAdapters";
    clAdapters->SetAlign(ui::TAlign::Client);

    alAdapterActions = new ui::TActionList(this);
    acDeleteAdapter = new ui::TAction(alAdapterActions);
    acDeleteAdapter->Name = "acDeleteAdapter";
    acDeleteAdapter->SetCaption("Delete");
    acRename = new ui::TAction(alAdapterActions);
    acRename->Name = "acRename";
    acRename->SetCaption("Rename...");
    pmAdapterActions = new ui::TPopupMenu(this);
    pmiRename = pmAdapterActions->Items()->Add(std::string());
    pmiRename->Name = "pmiRename";
    pmiRename->SetAction(acRename);
    pmiDeleteAdapter = pmAdapterActions->Items()->Add(std::string());
    pmiDeleteAdapter->Name = "pmiDeleteAdapter";
    pmiDeleteAdapter->SetAction(acDeleteAdapter);
    clAdapters->PopupMenu = pmAdapterActions;

    acRename->OnExecute = [this](TObject*) { RenameExecute(); };
    // Each OnUpdate handler enables its action from the current selection. Rename is off with no
    // line selected; delete is also off when the selected source's kind cannot be deleted.
    acRename->OnUpdate = [this](TObject*) { acRename->SetEnabled(clAdapters->ItemIndex() >= 0); };
    acDeleteAdapter->OnExecute = [this](TObject*) { DeleteExecute(); };
    acDeleteAdapter->OnUpdate = [this](TObject*) {
        const TAdapterItemEx* Item = LineItem(clAdapters->ItemIndex());
        acDeleteAdapter->SetEnabled(Item && CanDeleteSource(Item->Kind));
    };
    clAdapters->OnSelectionChange = [this](TObject*) { ShowDetails(); };

    // Each line stores its item as the line's object. LineItem and LineOf rely on this to map
    // between lines and items in both directions.
    for (TAdapterItemEx* Item : AdapterLines(AdapterList())) {
        const int Line = clAdapters->Items().Add(Item->GetDisplayName(), Item);
        clAdapters->SetChecked(Line, Item->Active());
    }
    AddButton(Translate("Router Monitoring"))->OnClick = [this](TObject*) { RouterMonitoringClick(); };
}

// The range check turns ItemIndex's -1 (no selection) or any out-of-range index into nullptr
// instead of reading past the list.
TAdapterItemEx* TfmAdapters::LineItem(int Index) {
    if (Index < 0 || Index >= clAdapters->Items().Count()) return nullptr;
    return clAdapters->Items().ObjectAs<TAdapterItemEx>(Index);
}

int TfmAdapters::LineOf(const TAdapterItemEx* Item) { return clAdapters->Items().IndexOfObject(Item); }

void TfmAdapters::ShowDetails() {
    // Cleared first, so that with no selection the label is blank rather than still showing the
    // previous line's details.
    lbDetails->SetCaption("");
    const TAdapterItemEx* Item = LineItem(clAdapters->ItemIndex());
    if (!Item) return;
    std::string Details;
    Item->GetDetails(Details);
    lbDetails->SetCaption(AdapterDetailsLine(Item->Kind, Details));
}

void TfmAdapters::RenameExecute() {
    const int Line = clAdapters->ItemIndex();
    TAdapterItemEx* Item = LineItem(Line);
    if (!Item) return;
    std::string Name = Item->GetDisplayName();
    if (!ui::InputQuery(Translate("Rename"), Translate("Connection"), Name)) return;
    // An empty name would leave the line blank and the row without its text: the old one stays.
    if (!AcceptableSourceName(Name)) return;
    Item->Description = Name;
    // The line's text is read back from the item after the change, so the list shows whatever
    // GetDisplayName now builds.
    clAdapters->Items().SetString(Line, Item->GetDisplayName());
}

void TfmAdapters::DeleteExecute() {
    const int Line = clAdapters->ItemIndex();
    TAdapterItemEx* Item = LineItem(Line);
    if (!Item || !CanDeleteSource(Item->Kind)) return;
    const ui::TModalResult Answer =
        ui::MessageDlg({.Text = Translate("This will delete all usage data associated with this network interface. Do "
                                          "you want to continue?"),
                        .Caption = Caption(),
                        .Type = ui::TMsgDlgType::Warning,
                        .Buttons = ui::mbYesNo});
    if (Answer != ui::mrYes) return;
    // The line is removed, and the label refreshed, before DeleteSource runs.
    clAdapters->Items().Delete(Line);
    ShowDetails();
    // The database's error reaches the application's handler after the source has left the list.
    DeleteSource(AdapterList(), Item, UsageDB());
    // Runs only when a handler was set and DeleteSource returned normally.
    if (SourceDeleted()) SourceDeleted()();
}

void TfmAdapters::RouterMonitoringClick() {
    const std::unique_ptr<TfmRouterSelect> Router = std::make_unique<TfmRouterSelect>(this);
    if (Router->ShowModal() != ui::mrOk) return;
    const uint8_t Kind = Router->GetKind();
    const std::string Config = Router->GetConfigText();
    // A source with the same kind and configuration is selected instead of being added again, so
    // the list never holds two of it.
    if (TAdapterItemEx* Known = FindSameSource(AdapterList(), Kind, Config)) {
        clAdapters->SetItemIndex(LineOf(Known));
        ShowDetails();
        return;
    }
    TAdapterItemEx* Item = AddRouterSource(AdapterList(), Kind, Config, Router->GetDescription());
    const int Line = clAdapters->Items().Add(Item->GetDisplayName(), Item);
    // A new router source starts checked and selected, so Validate makes it active unless the user
    // unchecks it first.
    clAdapters->SetChecked(Line, true);
    clAdapters->SetItemIndex(Line);
    ShowDetails();
}

void TfmAdapters::Validate(bool& Valid) {
    TfmBaseDialog::Validate(Valid);
    if (!Valid) return;
    // Every line's item takes its check mark as its active state. Lines and items stay paired
    // because add and delete change both together, and rename changes only the text.
    for (int Line = 0; Line < clAdapters->Items().Count(); ++Line) LineItem(Line)->SetActive(clAdapters->Checked(Line));
}

}  // namespace kovalix
