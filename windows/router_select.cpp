#include "windows/router_select.h"

#include <memory>
#include <utility>

#include "base/clock.h"
#include "core/lang.h"
#include "core/net/adapters.h"
#include "core/net/net_util.h"
#include "core/net/router_config.h"
#include "shell/adapter_list.h"
#include "shell/helpers.h"
#include "ui/action.h"
#include "ui/application.h"
#include "ui/button.h"
#include "ui/combo_box.h"
#include "ui/edit.h"
#include "ui/label.h"
#include "ui/timer.h"
#include "windows/snmp_settings.h"

namespace kovalix {

namespace {

TfmRouterSelect::TLinks& Links() {
    static TfmRouterSelect::TLinks Instance;
    return Instance;
}

TSnmpInterfaceReader InterfaceReader() {
    if (Links().ReadInterfaces) return Links().ReadInterfaces;
    return [](TCommInfo& Comm, std::vector<std::string>& Names) { return GetSNMPInterfaces(Comm, Names); };
}

TUPnPDiscovery::TUPnPServiceRoot& GatewayTable() {
    return Links().Gateways ? Links().Gateways() : UPnPDiscovery().Root();
}

constexpr int GroupLeft = 35, FieldWidth = 300;

ui::TLabel* FieldLabel(ui::TForm* Form, const char* Name, const char* Text, int Top) {
    auto* Label = new ui::TLabel(Form);
    Label->Name = Name;
    Label->SetCaption(Text);
    Label->SetBoundsDip(GroupLeft, Top, FieldWidth, 18);
    return Label;
}

ui::TComboBox* DropDown(ui::TForm* Form, const char* Name, int Top) {
    auto* Box = new ui::TComboBox(Form);
    Box->Name = Name;
    Box->SetStyle(ui::TComboStyle::DropDownList);
    Box->SetBoundsDip(GroupLeft, Top, FieldWidth, 23);
    return Box;
}

// Right of a field, two lines high for the longer translations.
ui::TLabel* StateLabel(ui::TForm* Form, const char* Name, int Top) {
    auto* Label = new ui::TLabel(Form);
    Label->Name = Name;
    Label->SetWordWrap(true);
    Label->SetBoundsDip(GroupLeft + FieldWidth + 10, Top + 3, 162, 36);
    return Label;
}

}  // namespace

void TfmRouterSelect::SetLinks(TLinks Value) { Links() = std::move(Value); }

TfmRouterSelect::TfmRouterSelect(ui::TComponent* Owner) : TfmBaseDialog(Owner) {
    Name = "fmRouterSelect";
    SetCaption("Router");
    SetClientSizeDip(517, 423);

    lbRouterInfo = new ui::TLabel(this);
    lbRouterInfo->Name = "lbRouterInfo";
    lbRouterInfo->SetWordWrap(true);
    lbRouterInfo->SetAlign(ui::TAlign::Top);
    lbRouterInfo->SetCaption(
        "In order to monitor your router, Kovalix needs to know its IP address and its interface connected to the "
        "Internet. You may need to experiment to choose the correct interface.");

    rbSNMP = new ui::TRadioButton(this);
    rbSNMP->Name = "rbSNMP";
    rbSNMP->SetCaption("SNMP");
    rbSNMP->SetBoundsDip(15, 70, 200, 20);
    leSNMPTarget = new ui::TLabeledEdit(this);
    leSNMPTarget->Name = "leSNMPTarget";
    leSNMPTarget->EditLabel()->SetCaption("IP address");
    leSNMPTarget->SetBoundsDip(GroupLeft, 115, FieldWidth, 23);
    lbSNMPState = StateLabel(this, "lbSNMPState", 115);
    lbSNMPWanIf = FieldLabel(this, "lbSNMPWanIf", "WAN interface", 148);
    cmbSNMPWanIf = DropDown(this, "cmbSNMPWanIf", 166);

    rbUPnP = new ui::TRadioButton(this);
    rbUPnP->Name = "rbUPnP";
    rbUPnP->SetCaption("UPnP");
    rbUPnP->SetBoundsDip(15, 205, 200, 20);
    lbUPnPTarget = FieldLabel(this, "lbUPnPTarget", "Gateway name", 232);
    cmbUPnPTarget = DropDown(this, "cmbUPnPTarget", 250);
    lbUPnPState = StateLabel(this, "lbUPnPState", 250);
    lbUPnPWanIf = FieldLabel(this, "lbUPnPWanIf", "WAN interface", 283);
    cmbUPnPWanIf = DropDown(this, "cmbUPnPWanIf", 301);

    tmGetSnmpWan = new ui::TTimer(this);
    tmGetSnmpWan->SetInterval(1000);
    tmGatewayWait = new ui::TTimer(this);
    tmGatewayWait->SetEnabled(false);
    acRouter = new ui::TActionList(this);
    acSettings = new ui::TAction(acRouter);
    acSettings->Name = "acSettings";
    acSettings->SetCaption(Translate("Settings"));

    rbSNMP->SetChecked(true);
    rbSNMP->OnChange = [this](TObject*) { UpdateControls(); };
    rbUPnP->OnChange = [this](TObject*) { UpdateControls(); };
    leSNMPTarget->OnChange = [this](TObject*) {
        // Changes made while the dialog is made (the proposal) do not count.
        if (!FCreated) return;
        // An answer still to come is for the address as it was: it must not fill the list.
        FProbe->Forget();
        lbSNMPState->SetCaption("");
        if (Visible()) FCountdown.Restart();
    };
    cmbUPnPTarget->OnChange = [this](TObject*) { LoadUPnPInterfaces(); };
    tmGetSnmpWan->OnTimer = [this](TObject*) {
        if (FCountdown.Tick()) LoadSNMPInterfaces();
    };
    tmGatewayWait->OnTimer = [this](TObject*) { GatewayWaitDone(); };
    acSettings->OnExecute = [this](TObject*) { SettingsExecute(); };
    acSettings->OnUpdate = [this](TObject*) { acSettings->SetEnabled(rbSNMP->Checked()); };

    FProbe = std::make_unique<TSnmpInterfaceProbe>(
        InterfaceReader(), [this](TSnmpInterfaceProbe::TResult Result) { SnmpInterfacesArrived(std::move(Result)); });

    // The table may be empty the first time: the first use starts the discovery.
    TUPnPDiscovery::TUPnPServiceRoot& Table = GatewayTable();
    bool Known;
    {
        TUPnPDiscovery::TUPnPServiceRoot::TGuard Guard(Table);
        Known = !Table.Lists.empty();
    }
    const uint64_t AskedMs = TickCountMs();
    PrefillSNMPTarget();
    LoadSNMPInterfaces();
    if (const uint64_t Waited = TickCountMs() - AskedMs; !Known && Waited < Links().GatewayWaitMs) {
        // The first SSDP answers arrive within a second or two of the first search: the gateways are
        // listed when the rest of that window has passed.
        lbUPnPState->SetCaption(Translate("Searching..."));
        tmGatewayWait->SetInterval(static_cast<unsigned>(Links().GatewayWaitMs - Waited));
        tmGatewayWait->SetEnabled(true);
    } else {
        LoadUPnPGateways();
        LoadUPnPInterfaces();
    }
    AddButton(Translate("Settings"))->SetAction(acSettings);
    UpdateControls();
    FCreated = true;
}

TfmRouterSelect::~TfmRouterSelect() {
    // Its answer would call into the controls: it goes before them.
    FProbe.reset();
}

bool TfmRouterSelect::Searching() const { return FProbe->Busy() || tmGatewayWait->Enabled(); }

void TfmRouterSelect::GatewayWaitDone() {
    tmGatewayWait->SetEnabled(false);
    lbUPnPState->SetCaption("");
    LoadUPnPGateways();
    LoadUPnPInterfaces();
}

uint8_t TfmRouterSelect::GetKind() {
    if (rbSNMP->Checked()) return akSNMP;
    if (rbUPnP->Checked()) return akUPnP;
    return 0;
}

std::string TfmRouterSelect::GetConfigText() {
    switch (GetKind()) {
        case akSNMP: {
            TSNMPConfig Config;
            Config.Comm = Comm;
            Config.Comm.Host = leSNMPTarget->Text();
            Config.WanIfName = cmbSNMPWanIf->Text();
            return Config.SaveToJSON();
        }
        case akUPnP: {
            TUPnPConfig Config;
            const int Index = cmbUPnPTarget->ItemIndex();
            if (Index >= 0 && Index < static_cast<int>(UDNs.size())) Config.UDN = UDNs[Index];
            Config.Name = cmbUPnPTarget->Text();
            return Config.SaveToJSON();
        }
        default:
            return {};
    }
}

std::string TfmRouterSelect::GetDescription() {
    const uint8_t Kind = GetKind();
    if (Kind == akSNMP) return RouterDescription(Kind, leSNMPTarget->Text(), cmbSNMPWanIf->Text());
    return RouterDescription(Kind, cmbUPnPTarget->Text(), cmbUPnPWanIf->Text());
}

void TfmRouterSelect::Validate(bool& Valid) {
    TfmBaseDialog::Validate(Valid);
    if (!Valid) return;
    const std::string Problem = RouterChoiceProblem(GetKind(), leSNMPTarget->Text(), cmbSNMPWanIf->Items().Count(),
                                                    cmbUPnPTarget->Items().Count(), cmbUPnPWanIf->Items().Count());
    if (Problem.empty()) return;
    ShowErrorBox(Problem);
    Valid = false;
}

void TfmRouterSelect::PrefillSNMPTarget() {
    leSNMPTarget->Clear();
    if (const std::unique_ptr<TIfList> Table = ReadAdapterTable()) leSNMPTarget->SetText(ProposedRouterAddress(*Table));
}

void TfmRouterSelect::LoadSNMPInterfaces() {
    const std::string Target = leSNMPTarget->Text();
    FProbe->Forget();
    lbSNMPState->SetCaption("");
    if (Target.empty()) return;
    if (!IsRouterAddress(Target)) {
        lbSNMPState->SetCaption(Translate("Invalid IP address"));
        return;
    }
    Comm.Host = Target;
    FProbe->Request(Comm);
    lbSNMPState->SetCaption(Translate("Searching..."));
}

void TfmRouterSelect::SnmpInterfacesArrived(TSnmpInterfaceProbe::TResult Result) {
    lbSNMPState->SetCaption("");
    if (!Result.Found) return;  // the list keeps what it shows
    Comm = std::move(Result.Comm);
    const std::string Remembered = cmbSNMPWanIf->Text();
    cmbSNMPWanIf->Items().Assign(Result.Names);
    cmbSNMPWanIf->SetItemIndex(InterfaceIndexAfterReload(Result.Names, Remembered));
}

void TfmRouterSelect::LoadUPnPGateways() {
    UDNs.clear();
    cmbUPnPTarget->Clear();
    for (const TGatewayChoice& Choice : ListGateways(GatewayTable())) {
        UDNs.push_back(Choice.UDN);
        cmbUPnPTarget->AddItem(Choice.FriendlyName);
    }
    if (!UDNs.empty()) cmbUPnPTarget->SetItemIndex(0);
}

void TfmRouterSelect::LoadUPnPInterfaces() {
    const int Index = cmbUPnPTarget->ItemIndex();
    if (Index < 0 || Index >= static_cast<int>(UDNs.size())) return;
    cmbUPnPWanIf->Clear();
    const std::vector<std::string> Names = ListGatewayInterfaces(GatewayTable(), UDNs[Index]);
    for (const std::string& Name : Names) cmbUPnPWanIf->AddItem(Name);
    if (!Names.empty()) cmbUPnPWanIf->SetItemIndex(0);
}

void TfmRouterSelect::UpdateControls() {
    const bool Snmp = rbSNMP->Checked(), UPnP = rbUPnP->Checked();
    leSNMPTarget->SetEnabled(Snmp);
    cmbSNMPWanIf->SetEnabled(Snmp);
    lbSNMPWanIf->SetEnabled(Snmp);
    cmbUPnPTarget->SetEnabled(UPnP);
    lbUPnPTarget->SetEnabled(UPnP);
    cmbUPnPWanIf->SetEnabled(UPnP);
    lbUPnPWanIf->SetEnabled(UPnP);
    lbSNMPState->SetEnabled(Snmp);
    lbUPnPState->SetEnabled(UPnP);
}

void TfmRouterSelect::SettingsExecute() {
    Comm.Host = leSNMPTarget->Text();
    auto Settings = std::make_unique<TfmSnmpSettings>(this);
    Settings->LoadFromComm(Comm);
    if (Settings->ShowModal() != ui::mrOk) return;
    Settings->SaveToComm(Comm);
    Settings.reset();
    LoadSNMPInterfaces();
}

}  // namespace kovalix
