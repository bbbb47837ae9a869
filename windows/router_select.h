#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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
// windows/router_select_rules.h. The router is asked on a worker and the discovery is waited for on a
// timer: the dialog answers while it searches, and says so beside the field that waits.
class TfmRouterSelect : public TfmBaseDialog {
public:
    explicit TfmRouterSelect(ui::TComponent* Owner);
    // Waits for a reader call under way (at most the client's time-out for a silent router).
    ~TfmRouterSelect() override;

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
    // Beside the address and the gateway name: "Searching..." while an answer is awaited, or why the
    // address was refused.
    ui::TLabel *lbSNMPState, *lbUPnPState;
    ui::TTimer *tmGetSnmpWan, *tmGatewayWait;
    ui::TActionList* acRouter;
    ui::TAction* acSettings;

    TCommInfo Comm;
    std::vector<std::string> UDNs;  // parallel to cmbUPnPTarget's items

    void PrefillSNMPTarget();
    // Asks the router named in the address field for its interfaces; the list fills when it answers.
    // Text that is no address is refused at once and nothing is asked.
    void LoadSNMPInterfaces();
    void LoadUPnPGateways();
    void LoadUPnPInterfaces();
    void UpdateControls();
    // Whether the router's answer or the end of the discovery window is still awaited.
    bool Searching() const;

private:
    void SettingsExecute();
    void SnmpInterfacesArrived(TSnmpInterfaceProbe::TResult Result);
    void GatewayWaitDone();
    std::unique_ptr<TSnmpInterfaceProbe> FProbe;
    TRefreshCountdown FCountdown;
    bool FCreated = false;
};

}  // namespace kovalix
