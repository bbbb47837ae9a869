#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/net/snmp.h"
#include "shell/base_dialog.h"
#include "windows/router_select_rules.h"

namespace kovalix {

namespace ui {
class TAction;
class TActionList;
class TComboBox;
class TLabel;
class TLabeledEdit;
class TRadioButton;
class TTimer;
}  // namespace ui

// "Router": an SNMP router (its address, proposed from the default gateway, and the WAN interface read
// from it, with the SNMP settings behind the Settings button) or a UPnP gateway found on the network.
// The adapters dialog shows it modally and, on OK, reads the kind, the configuration text (the new
// source's NAME, its secrets sealed) and the description. It writes nothing itself. The rules are in
// windows/router_select_rules.h. Loading the interfaces blocks the user-interface thread for up to the
// client's time-outs, under the wait cursor.
class TfmRouterSelect : public TfmBaseDialog {
public:
    explicit TfmRouterSelect(ui::TComponent* Owner);

    // akSNMP, akUPnP, or 0 when neither is chosen.
    uint8_t GetKind();
    // Throws ECryptoError when a secret cannot be sealed.
    std::string GetConfigText();
    std::string GetDescription();

    void Validate(bool& Valid) override;

    // Where the dialog reads interfaces and gateways: the SNMP client and the program's discovery
    // (started by its first use) unless a test installs others; an empty member keeps the program's.
    struct TLinks {
        TSnmpInterfaceReader ReadInterfaces;
        std::function<TUPnPDiscovery::TUPnPServiceRoot&()> Gateways;
        uint32_t GatewayWaitMs = 3000;  // for the first answers when the table is still empty
    };
    static void SetLinks(TLinks Links);

    ui::TLabel* lbRouterInfo;
    ui::TRadioButton *rbSNMP, *rbUPnP;
    ui::TLabeledEdit* leSNMPTarget;
    ui::TLabel *lbSNMPWanIf, *lbUPnPTarget, *lbUPnPWanIf;
    ui::TComboBox *cmbSNMPWanIf, *cmbUPnPTarget, *cmbUPnPWanIf;
    ui::TTimer* tmGetSnmpWan;
    ui::TActionList* acRouter;
    ui::TAction* acSettings;

    TCommInfo Comm;
    std::vector<std::string> UDNs;  // parallel to cmbUPnPTarget's items

    void PrefillSNMPTarget();
    void LoadSNMPInterfaces();
    void LoadUPnPGateways();
    void LoadUPnPInterfaces();
    void UpdateControls();

private:
    void SettingsExecute();
    TRefreshCountdown FCountdown;
    bool FCreated = false;
};

}  // namespace kovalix
