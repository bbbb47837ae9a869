#include "windows/net_selection.h"

#include <memory>

#include "core/formatter.h"
#include "core/lang.h"
#include "core/settings.h"
#include "shell/common_tree.h"
#include "ui/dialogs.h"
#include "ui/radio_group.h"
#include "windows/net_selection_rules.h"

namespace kovalix {

TfmNetSelection::TfmNetSelection(ui::TComponent* Owner) : TfmBaseDialog(Owner) {
    Name = "fmNetSelection";
    SetCaption("Networks");
    // Wider than the English texts need: the gateway column's caption runs to 195 in Spanish.
    SetClientSizeDip(563, 348);

    rgNetSelection = new ui::TRadioGroup(this);
    rgNetSelection->Name = "rgNetSelection";
    rgNetSelection->SetCaption("Monitor usage in");
    rgNetSelection->SetItems({"All networks that I connect to", "Only networks selected below"});
    rgNetSelection->SetAlign(ui::TAlign::Top);
    rgNetSelection->SetHeight(72);

    stNetworks = new TLazVirtualStringTree(this);
    stNetworks->Name = "stNetworks";
    stNetworks->SetAlign(ui::TAlign::Client);
    stNetworks->SetBorderSpacing({.Top = 10, .Bottom = 10});
    stNetworks->AddColumn("Name", 150);
    stNetworks->AddColumn("Gateway MAC Address", 200);
    stNetworks->AddColumn("Last Connect", 150);
    stNetworks->OnInitNode = [this](TObject*, ui::TVirtualNode*, ui::TVirtualNode* Node, ui::TNodeInitStates& States) {
        const unsigned Index = stNetworks->NodeIndex(Node);
        if (Index >= FNetworks.size()) return;
        stNetworks->SetNodeObject(Node, FNetworks[Index]);
        States.CheckType = ui::TCheckType::CheckBox;
        States.CheckState = FNetworks[Index]->Enabled ? ui::TCheckState::Checked : ui::TCheckState::Unchecked;
    };
    stNetworks->OnGetText = [this](TObject*, ui::TVirtualNode* Node, int Column, int, std::string& Text) {
        const TNetSelectionItem* Item = ItemOf(Node);
        Text = Item ? NetSelectionCellText(*Item, Column, Formatter()) : std::string();
    };
    stNetworks->OnPaintText = [this](TObject*, ui::TVirtualNode* Node, int, ui::TCellTextStyle& Style) {
        const TNetSelectionItem* Item = ItemOf(Node);
        if (Item && IsCurrentNetwork(*Item, FGateways)) Style.Font.Bold = true;
    };
    stNetworks->OnNodeDblClick = [this](TObject*, const ui::THitInfo& Hit) {
        if (Hit.Node) RenameNetwork(Hit.Node);
    };

    // Only OK applies the check boxes; a rename has applied already.
    OnClose = [this](TObject*, ui::TCloseAction&) {
        if (ModalResult() != ui::mrOk) return;
        for (ui::TVirtualNode* Node = stNetworks->GetFirst(); Node; Node = stNetworks->GetNextSibling(Node))
            if (TNetSelectionItem* Item = ItemOf(Node))
                Item->Enabled = stNetworks->CheckState(Node) == ui::TCheckState::Checked;
    };

    // FormCreate.
    FGateways = NetConfigMonitor().GetGatewayMACs();
    stNetworks->SetTreeOptions(tfCheckBoxes | tfHeader);
    NetConfigMonitor().OnChange = TNotifyEvent::Of<&TfmNetSelection::ConfigChange>(this);
    ReloadNetworks();
}

TfmNetSelection::~TfmNetSelection() {
    NetConfigMonitor().OnChange = TNotifyEvent();
    // The nodes point at the dictionary's items; none is read after this.
    stNetworks->SetRootNodeCount(0);
}

TNetSelectionItem* TfmNetSelection::ItemOf(ui::TVirtualNode* Node) const {
    return static_cast<TNetSelectionItem*>(stNetworks->GetNodeObject(Node));
}

void TfmNetSelection::RenameNetwork(ui::TVirtualNode* Node) {
    TNetSelectionItem* Item = ItemOf(Node);
    if (!Item) return;
    std::string Name = Item->Name;
    if (!ui::InputQuery(Translate("Name"), Translate("Name"), Name)) return;
    Item->Name = Name;
    stNetworks->InvalidateNode(Node);
}

void TfmNetSelection::ConfigChange(TObject*) {
    FGateways = NetConfigMonitor().GetGatewayMACs();
    // Adds a network met for the first time, disabled, and stores the list.
    NetSelectionDict().IsCurrentNetworkEnabled();
    ReloadNetworks();
}

void TfmNetSelection::ReloadNetworks() {
    // Items are only ever appended while the dialog is open, so the nodes made so far keep their
    // items and the check marks the user set; a new network's node is made unchecked.
    FNetworks = NetSelectionDict().Items();
    stNetworks->SetRootNodeCount(static_cast<unsigned>(FNetworks.size()));
    stNetworks->Invalidate();
}

bool ExecuteNetSelection(const std::function<void()>& Apply) {
    const auto Form = std::make_unique<TfmNetSelection>(nullptr);
    Form->rgNetSelection->SetItemIndex(Settings().NetSelection);
    if (Form->ShowModal() != ui::mrOk) return false;
    Settings().NetSelection = Form->rgNetSelection->ItemIndex() == 1 ? 1 : 0;
    Settings().Save();
    NetSelectionDict().SaveToDB();
    if (Apply) Apply();
    return true;
}

}  // namespace kovalix
