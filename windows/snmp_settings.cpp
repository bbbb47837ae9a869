/*
 * Builds the SNMP settings dialog: three tab pages, one per SNMP version, with a masked community
 * field on the v1 and v2 pages and a user name, two masked passwords and three drop-down lists on
 * the v3 page. LoadFromComm snapshots the controls into a TSnmpSettingsFields, lets
 * LoadFieldsFromComm overwrite what the record supplies, and writes the result back. SaveToComm
 * and the Test action go the other way, through ReadFields and CommFromFields. The security-level
 * list decides which v3 controls are enabled, so UpdateV3Controls runs after construction, after
 * each load and on every change of that list. FHost is never shown; it only travels from a load to
 * a save or a test.
 */
#include "windows/snmp_settings.h"

#include <string>
#include <vector>

#include "core/lang.h"
#include "shell/helpers.h"
#include "ui/action.h"
#include "ui/application.h"
#include "ui/button.h"
#include "ui/combo_box.h"
#include "ui/edit.h"
#include "ui/label.h"
#include "ui/page_control.h"

namespace kovalix {

namespace {

// Shared layout in DIP: the lists beside an edit start at FieldLeft + FieldWidth + 10 = 205, which
// leaves 10 DIP between the edit and the list.
constexpr int FieldLeft = 15, FieldWidth = 180;

// The label sits at Top and the edit 18 DIP lower, so a field at Top 105 has its edit at 123. That
// is why the list placed beside it uses Top 123.
ui::TLabeledEdit* Field(ui::TWindow* Page, const char* Name, const char* Caption, int Top, bool Masked = false) {
    auto* Edit = new ui::TLabeledEdit(Page);
    Edit->Name = Name;
    ui::TLabel* Label = Edit->EditLabel();
    Label->SetCaption(Caption);
    // The field's width rather than the caption's: a label sized to one measurement draws its last
    // letter cut off in some fonts and languages.
    const int Height = Label->PreferredSizeDip().Height;
    // The height is read while auto-size is still on; turning auto-size off afterwards keeps that
    // one-line height with the fixed width.
    Label->SetAutoSize(false);
    Label->SetBoundsDip(0, 0, FieldWidth, Height);
    Edit->SetBoundsDip(FieldLeft, Top + 18, FieldWidth, 23);
    // The communities are secrets as much as the passwords: none is shown in the clear.
    if (Masked) Edit->SetPasswordChar(L'*');
    return Edit;
}

// The drop-down-list style allows only the given items, with no typed text. Selecting item 0 here
// means a fresh dialog reads index 0 from every list.
ui::TComboBox* List(ui::TWindow* Page, const char* Name, int Left, int Top, const std::vector<const char*>& Items) {
    auto* Box = new ui::TComboBox(Page);
    Box->Name = Name;
    Box->SetStyle(ui::TComboStyle::DropDownList);
    for (const char* Item : Items) Box->AddItem(Item);
    Box->SetItemIndex(0);
    Box->SetBoundsDip(Left, Top, FieldWidth, 23);
    return Box;
}

// Each sheet is added after the ones already on the control, so the order of calls sets the page
// indices.
ui::TTabSheet* Page(ui::TPageControl* Control, const char* Name, const char* Caption) {
    auto* Sheet = new ui::TTabSheet(Control);
    Sheet->Name = Name;
    Sheet->SetCaption(Caption);
    return Sheet;
}

}  // namespace

TfmSnmpSettings::TfmSnmpSettings(ui::TComponent* Owner) : TfmBaseDialog(Owner) {
    Name = "fmSnmpSettings";
    SetCaption("Settings");
    SetClientSizeDip(450, 380);

    pcDeviceInfo = new ui::TPageControl(this);
    pcDeviceInfo->Name = "pcDeviceInfo";
    pcDeviceInfo->SetAlign(ui::TAlign::Client);
    pcDeviceInfo->SetBorderSpacing({.Bottom = 15});
    // The creation order gives the pages indices 0, 1 and 2, which match spV1, spV2 and spV3.
    // Reordering these lines would make CommFromFields save the wrong version.
    tsSNMPv1 = Page(pcDeviceInfo, "tsSNMPv1", "SNMPv1");
    tsSNMPv2 = Page(pcDeviceInfo, "tsSNMPv2", "SNMPv2");
    tsSNMPv3 = Page(pcDeviceInfo, "tsSNMPv3", "SNMPv3");
    leCommunityV1 = Field(tsSNMPv1, "leCommunityV1", "Community", 15, true);
    leCommunityV2 = Field(tsSNMPv2, "leCommunityV2", "Community", 15, true);

    // The item order is the security level stored in the record, and SnmpV3FieldsFor opens the
    // auth pair above index 0 and the priv pair above index 1.
    cmbAuthPriv = List(tsSNMPv3, "cmbAuthPriv", FieldLeft, 15, {"noAuthNoPriv", "authNoPriv", "authPriv"});
    leUserName = Field(tsSNMPv3, "leUserName", "User Name", 50);
    leAuthPass = Field(tsSNMPv3, "leAuthPass", "Auth password", 105, true);
    // Top 123 is the auth password's edit row (105 + 18); likewise 178 below is 160 + 18.
    cmbAuthType = List(tsSNMPv3, "cmbAuthType", FieldLeft + FieldWidth + 10, 123, {"MD5", "SHA1", "SHA256"});
    lePrivPass = Field(tsSNMPv3, "lePrivPass", "Priv password", 160, true);
    cmbPrivType =
        List(tsSNMPv3, "cmbPrivType", FieldLeft + FieldWidth + 10, 178, {"DES", "3DES", "AES", "AES-192", "AES-256"});
    cmbAuthPriv->OnChange = [this](TObject*) { UpdateV3Controls(); };

    acSNMP = new ui::TActionList(this);
    acTest = new ui::TAction(acSNMP);
    acTest->Name = "acTest";
    acTest->SetCaption(Translate("Test"));
    acTest->OnExecute = [this](TObject*) { TestExecute(); };
    // Builds a whole record from the controls on each update, so Test is enabled only while the
    // active page yields a complete record.
    acTest->OnUpdate = [this](TObject*) { acTest->SetEnabled(SnmpTestEnabled(ReadFields())); };
    AddButton(Translate("Test"))->SetAction(acTest);
    // Brings the enabled state in line with the initial noAuthNoPriv selection, which disables
    // both password and protocol pairs.
    UpdateV3Controls();
}

TSnmpSettingsFields TfmSnmpSettings::ReadFields() {
    TSnmpSettingsFields Fields;
    Fields.Host = FHost;
    Fields.Page = pcDeviceInfo->ActivePageIndex();
    Fields.CommunityV1 = leCommunityV1->Text();
    Fields.CommunityV2 = leCommunityV2->Text();
    Fields.UserName = leUserName->Text();
    Fields.AuthPassword = leAuthPass->Text();
    Fields.PrivPassword = lePrivPass->Text();
    Fields.AuthPriv = cmbAuthPriv->ItemIndex();
    Fields.AuthType = cmbAuthType->ItemIndex();
    Fields.PrivType = cmbPrivType->ItemIndex();
    return Fields;
}

void TfmSnmpSettings::LoadFromComm(const TCommInfo& Comm) {
    // Starting from the current controls means that a version outside 0..3, or an out-of-range
    // list index in the record, leaves the dialog's current choice.
    TSnmpSettingsFields Fields = ReadFields();
    LoadFieldsFromComm(Comm, Fields);
    FHost = Fields.Host;
    pcDeviceInfo->SetActivePageIndex(Fields.Page);
    leCommunityV1->SetText(Fields.CommunityV1);
    leCommunityV2->SetText(Fields.CommunityV2);
    leUserName->SetText(Fields.UserName);
    leAuthPass->SetText(Fields.AuthPassword);
    lePrivPass->SetText(Fields.PrivPassword);
    cmbAuthPriv->SetItemIndex(Fields.AuthPriv);
    cmbPrivType->SetItemIndex(Fields.PrivType);
    cmbAuthType->SetItemIndex(Fields.AuthType);
    // Run explicitly so the enabled state follows the loaded level whether or not setting the
    // index raised OnChange.
    UpdateV3Controls();
}

// Replaces the caller's whole record, so the settings of versions other than the active page's are
// reset to their defaults.
void TfmSnmpSettings::SaveToComm(TCommInfo& Comm) { Comm = CommFromFields(ReadFields()); }

void TfmSnmpSettings::UpdateV3Controls() {
    const TSnmpV3Fields Open = SnmpV3FieldsFor(cmbAuthPriv->ItemIndex());
    leAuthPass->SetEnabled(Open.AuthEnabled);
    cmbAuthType->SetEnabled(Open.AuthEnabled);
    lePrivPass->SetEnabled(Open.PrivEnabled);
    cmbPrivType->SetEnabled(Open.PrivEnabled);
}

void TfmSnmpSettings::TestExecute() {
    // A copy of its own: the test leaves the dialog's record as it was.
    TCommInfo Comm = CommFromFields(ReadFields());
    std::vector<std::string> Info;
    bool Read;
    {
        // The wait cursor covers only the synchronous query; its scope ends before either message
        // box appears.
        ui::TCursorScope Wait;
        Read = GetSNMPSystemInfo(Comm, Info);
    }
    if (Read)
        ShowInfoBox(SnmpSystemInfoText(Info));
    else
        ShowErrorBox(Translate("Connection error"));
}

}  // namespace kovalix
