#pragma once

#include <functional>
#include <vector>

#include "core/net/net_selection.h"
#include "shell/base_dialog.h"

namespace kovalix {

namespace ui {
class TRadioGroup;
class TVirtualNode;
}  // namespace ui

class TLazVirtualStringTree;

// The dialog in which the user chooses between monitoring on every network and only on the networks
// checked in a list of the known ones (each known by its gateway's address), and names them. A
// network that becomes current while it is open joins the list unchecked. A rename changes the
// known network at once (also when the dialog is cancelled later); the check boxes apply only on OK.
// Modal; freed by the code that shows it.
class TfmNetSelection : public TfmBaseDialog {
public:
    explicit TfmNetSelection(ui::TComponent* Owner);
    ~TfmNetSelection() override;

    // The double click on a row: asks for the network's name and sets it when confirmed.
    void RenameNetwork(ui::TVirtualNode* Node);
    // The dialog's copy of the row's network; nullptr for no row.
    const TNetSelectionItem* ItemOf(ui::TVirtualNode* Node) const;

    ui::TRadioGroup* rgNetSelection;
    TLazVirtualStringTree* stNetworks;

private:
    // The watcher told of a change of the current networks.
    void ConfigChange(TObject* Sender);
    void ReloadNetworks();
    // The dictionary's item of a network the dialog shows, by its gateway.
    static TNetSelectionItem& KnownNetwork(const TNetSelectionItem& Shown);

    std::vector<THWAddr> FGateways;  // the current gateways
    // Copies of the known networks, one a row. Never the dictionary's items: it reads them anew (and
    // frees the old ones) when the database is opened late, which can happen while the dialog is open.
    std::vector<TNetSelectionItem> FNetworks;
};

// The settings dialog's "Networks" button: shows the dialog with the NetSelection setting; on OK
// stores the choice and the known networks and calls Apply (the running program takes them). True on
// OK. Throws what storing throws.
bool ExecuteNetSelection(const std::function<void()>& Apply);

}  // namespace kovalix
