#pragma once

#include "core/net/snmp.h"
#include "shell/base_dialog.h"
#include "windows/snmp_settings_rules.h"

namespace kovalix {

namespace ui {
class TAction;
class TActionList;
class TComboBox;
class TLabeledEdit;
class TPageControl;
class TTabSheet;
}  // namespace ui

// "Settings": the SNMP version of a router and its community or SNMPv3 credentials, one page per
// version, with a Test button that reads the router's system information. The router dialog loads it
// from its record, shows it modally and takes the record back on OK; a test changes nothing. The
// fields' rules are in windows/snmp_settings_rules.h.
class TfmSnmpSettings : public TfmBaseDialog {
public:
    explicit TfmSnmpSettings(ui::TComponent* Owner);

    void LoadFromComm(const TCommInfo& Comm);
    // A fresh record made from the active page.
    void SaveToComm(TCommInfo& Comm);

    ui::TPageControl* pcDeviceInfo;
    ui::TTabSheet *tsSNMPv1, *tsSNMPv2, *tsSNMPv3;
    ui::TLabeledEdit *leCommunityV1, *leCommunityV2, *leUserName, *leAuthPass, *lePrivPass;
    ui::TComboBox *cmbAuthPriv, *cmbAuthType, *cmbPrivType;
    ui::TActionList* acSNMP;
    ui::TAction* acTest;

private:
    TSnmpSettingsFields ReadFields();
    void UpdateV3Controls();
    void TestExecute();

    std::string FHost;
};

}  // namespace kovalix
