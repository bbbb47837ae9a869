#pragma once

#include <string>
#include <vector>

#include "core/net/snmp.h"

// The SNMP settings dialog without a window: its fields as values, how a connection record fills them
// and is made from them, which SNMPv3 fields are open, when the test may run and what it shows. The
// dialog (windows/snmp_settings.h) puts them on screen. UI thread only.
namespace kovalix {

// The pages of the dialog, one per version.
enum TSnmpPage : int { spV1 = 0, spV2 = 1, spV3 = 2 };

struct TSnmpSettingsFields {
    std::string Host;  // the router's address, kept for the test only
    int Page = spV1;
    std::string CommunityV1, CommunityV2;
    std::string UserName, AuthPassword, PrivPassword;
    // Selections of the three lists: security level, authentication and privacy protocol.
    int AuthPriv = 0, AuthType = 0, PrivType = 0;
};

// Fills Fields from a record: version 0 or 1 opens the v1 page, 2 the v2 page, 3 the v3 page, any other
// value keeps the page; both communities take the record's; a list index out of its list's range keeps
// the selection.
void LoadFieldsFromComm(const TCommInfo& Comm, TSnmpSettingsFields& Fields);
// A fresh record (defaults, empty working state) with the host and the active page's settings; the
// other versions' fields keep their defaults.
TCommInfo CommFromFields(const TSnmpSettingsFields& Fields);

// Which SNMPv3 fields are open at a security level: the authentication pair above 0, the privacy pair
// above 1.
struct TSnmpV3Fields {
    bool AuthEnabled = false, PrivEnabled = false;
};
TSnmpV3Fields SnmpV3FieldsFor(int AuthPriv);

// The test may run exactly when the record the fields make is complete.
bool SnmpTestEnabled(const TSnmpSettingsFields& Fields);
// The system information's texts, one a line (CR LF between them).
std::string SnmpSystemInfoText(const std::vector<std::string>& Info);

}  // namespace kovalix
