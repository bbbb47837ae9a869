/*
 * Pure conversions behind the SNMP settings dialog, with no window involved. LoadFieldsFromComm
 * copies a record into the field values, mapping its version to a page and keeping the current
 * list selections when a record index is out of range. CommFromFields builds a fresh record from
 * just the active page. The remaining helpers derive the v3 enabling, the Test action's enabled
 * state and the text shown after a test.
 */
#include "windows/snmp_settings_rules.h"

namespace kovalix {

namespace {

// These must equal the item counts of the dialog's three lists (3, 3 and 5).
constexpr int AuthPrivCount = 3, AuthTypeCount = 3, PrivTypeCount = 5;

// Out-of-range values change nothing: a SecurityLevel of 7 with Count 3 keeps the current
// selection, and so does -1.
void SelectInRange(int& Selection, int Value, int Count) {
    if (Value >= 0 && Value < Count) Selection = Value;
}

}  // namespace

void LoadFieldsFromComm(const TCommInfo& Comm, TSnmpSettingsFields& Fields) {
    Fields.Host = Comm.Host;
    switch (Comm.Version) {
        // Version 0 opens the v1 page, the same as version 1.
        case 0:
        case 1:
            Fields.Page = spV1;
            break;
        case 2:
            Fields.Page = spV2;
            break;
        case 3:
            Fields.Page = spV3;
            break;
        default:
            break;
    }
    // Both pages receive the record's community, so switching between v1 and v2 keeps it.
    Fields.CommunityV1 = Comm.Community;
    Fields.CommunityV2 = Comm.Community;
    Fields.UserName = Comm.UserName;
    Fields.AuthPassword = Comm.AuthPassword;
    Fields.PrivPassword = Comm.PrivPassword;
    SelectInRange(Fields.AuthPriv, Comm.SecurityLevel, AuthPrivCount);
    SelectInRange(Fields.PrivType, Comm.PrivProtocol, PrivTypeCount);
    SelectInRange(Fields.AuthType, Comm.AuthProtocol, AuthTypeCount);
}

TCommInfo CommFromFields(const TSnmpSettingsFields& Fields) {
    TCommInfo Comm;
    Comm.Host = Fields.Host;
    switch (Fields.Page) {
        case spV1:
            Comm.Version = 1;
            Comm.Community = Fields.CommunityV1;
            break;
        case spV2:
            Comm.Version = 2;
            Comm.Community = Fields.CommunityV2;
            break;
        case spV3:
            Comm.Version = 3;
            Comm.UserName = Fields.UserName;
            Comm.AuthPassword = Fields.AuthPassword;
            Comm.PrivPassword = Fields.PrivPassword;
            // A list without a selection reads as its first item.
            Comm.SecurityLevel = static_cast<uint8_t>(Fields.AuthPriv > 0 ? Fields.AuthPriv : 0);
            Comm.PrivProtocol = static_cast<uint8_t>(Fields.PrivType > 0 ? Fields.PrivType : 0);
            Comm.AuthProtocol = static_cast<uint8_t>(Fields.AuthType > 0 ? Fields.AuthType : 0);
            break;
        // An unknown page yields a record carrying only the host.
        default:
            break;
    }
    return Comm;
}

// Level 0 gives {false, false}, 1 gives {true, false}, 2 gives {true, true}.
TSnmpV3Fields SnmpV3FieldsFor(int AuthPriv) { return {AuthPriv > 0, AuthPriv > 1}; }

bool SnmpTestEnabled(const TSnmpSettingsFields& Fields) { return IsCommInfoComplete(CommFromFields(Fields)); }

std::string SnmpSystemInfoText(const std::vector<std::string>& Info) {
    std::string Text;
    for (const std::string& Line : Info) {
        // The separator goes only between entries: an empty Info gives "", and {"a", "b"} gives
        // "a\r\nb".
        if (!Text.empty()) Text += "\r\n";
        Text += Line;
    }
    return Text;
}

}  // namespace kovalix
