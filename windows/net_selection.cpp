#include "windows/net_selection.h"

#include <algorithm>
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
        const TNetSelectionItem* Item = ItemOf(Node);
        if (!Item) return;
        States.CheckType = ui::TCheckType::CheckBox;
        States.CheckState = Item->Enabled ? ui::TCheckState::Checked : ui::TCheckState::Unchecked;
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
            if (const TNetSelectionItem* Item = ItemOf(Node))
                KnownNetwork(*Item).Enabled = stNetworks->CheckState(Node) == ui::TCheckState::Checked;
    };

    // FormCreate.
    FGateways = NetConfigMonitor().GetGatewayMACs();
    stNetworks->SetTreeOptions(tfCheckBoxes | tfHeader);
    NetConfigMonitor().OnChange = TNotifyEvent::Of<&TfmNetSelection::ConfigChange>(this);
    ReloadNetworks();
}

TfmNetSelection::~TfmNetSelection() {
    NetConfigMonitor().OnChange = TNotifyEvent();
    // The rows read FNetworks, which goes before the tree does; none is read after this.
    stNetworks->SetRootNodeCount(0);
}

const TNetSelectionItem* TfmNetSelection::ItemOf(ui::TVirtualNode* Node) const {
    if (!Node) return nullptr;
    const unsigned Index = stNetworks->NodeIndex(Node);
    return Index < FNetworks.size() ? &FNetworks[Index] : nullptr;
}

void TfmNetSelection::RenameNetwork(ui::TVirtualNode* Node) {
    const TNetSelectionItem* Item = ItemOf(Node);
    if (!Item) return;
    // A copy: the name box's modal loop may append to FNetworks, which moves its items.
    TNetSelectionItem Network = *Item;
    if (!ui::InputQuery(Translate("Name"), Translate("Name"), Network.Name)) return;
    if (ItemOf(Node)) FNetworks[stNetworks->NodeIndex(Node)].Name = Network.Name;
    KnownNetwork(Network).Name = Network.Name;
    stNetworks->InvalidateNode(Node);
}

void TfmNetSelection::ConfigChange(TObject*) {
    FGateways = NetConfigMonitor().GetGatewayMACs();
    // Adds a network met for the first time, disabled, and stores the list.
    NetSelectionDict().IsCurrentNetworkEnabled();
    ReloadNetworks();
}

void TfmNetSelection::ReloadNetworks() {
    // The rows made so far keep their places and the check marks the user set, and take the names and
    // days the dictionary has now; a network new to the dialog is appended, checked as it is known.
    for (const TNetSelectionItem* Known : NetSelectionDict().Items()) {
        const auto Shown = std::find_if(FNetworks.begin(), FNetworks.end(),
                                        [Known](const TNetSelectionItem& N) { return N.HWAddr == Known->HWAddr; });
        if (Shown == FNetworks.end()) {
            FNetworks.push_back(*Known);
        } else {
            Shown->Name = Known->Name;
            Shown->LastSeen = Known->LastSeen;
        }
    }
    stNetworks->SetRootNodeCount(static_cast<unsigned>(FNetworks.size()));
    stNetworks->Invalidate();
}

TNetSelectionItem& TfmNetSelection::KnownNetwork(const TNetSelectionItem& Shown) {
    // Looked up each time: an item found earlier may have been freed since. One the dictionary no longer
    // holds (read from another file meanwhile) joins it as the dialog shows it.
    if (TNetSelectionItem* Item = NetSelectionDict().Find(Shown.HWAddr)) return *Item;
    return NetSelectionDict().Add(Shown);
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
