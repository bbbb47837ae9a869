// The SNMP settings dialog's fields without a window: a record in and out of the three pages, the SNMPv3
// fields by security level, the test's enabling and the text it shows.
#include "windows/snmp_settings_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace kovalix {
namespace {

// Builds a record whose host, community, user and two passwords are the fixed strings that the
// assertions below compare against. Level and both protocol indices default to 0 unless a caller
// passes them.
TCommInfo Record(int32_t Version, uint8_t Level = 0, uint8_t Auth = 0, uint8_t Priv = 0) {
    TCommInfo Comm;
    Comm.Host = "192.168.1.1";
    Comm.Version = Version;
    Comm.Community = "sesame";
    Comm.UserName = "admin";
    Comm.AuthPassword = "auth pass";
    Comm.PrivPassword = "priv pass";
    Comm.SecurityLevel = Level;
    Comm.AuthProtocol = Auth;
    Comm.PrivProtocol = Priv;
    return Comm;
}

// Versions 0 and 1 open spV1, 2 opens spV2 and 3 opens spV3. Versions 4 and -1 leave the page as
// it was set before the load. Whatever the version, the community is copied into both the v1 and
// the v2 fields.
TEST(SnmpSettingsRulesTest, ARecordOpensItsVersionsPageAndKeepsSelectionsForValuesOutOfRange) {
    // Version, the page before, the page after.
    for (const auto& [Version, Before, After] : std::vector<std::tuple<int32_t, int, int>>{
             {0, spV3, spV1}, {1, spV2, spV1}, {2, spV1, spV2}, {3, spV1, spV3}, {4, spV2, spV2}, {-1, spV3, spV3}}) {
        // A fresh Fields object on each pass makes Before the only page that could survive an
        // out-of-range version.
        TSnmpSettingsFields Fields;
        Fields.Page = Before;
        LoadFieldsFromComm(Record(Version), Fields);
        EXPECT_EQ(Fields.Page, After) << "version " << Version;
        EXPECT_EQ(Fields.CommunityV1, "sesame");
        EXPECT_EQ(Fields.CommunityV2, "sesame");
        EXPECT_EQ(Fields.Host, "192.168.1.1");
    }
    TSnmpSettingsFields Fields;
    // Level 2, authentication 1 and privacy 4 land unchanged as the list indices AuthPriv,
    // AuthType and PrivType.
    LoadFieldsFromComm(Record(3, 2, 1, 4), Fields);
    EXPECT_EQ(std::tie(Fields.AuthPriv, Fields.AuthType, Fields.PrivType), std::make_tuple(2, 1, 4));
    EXPECT_EQ(std::tie(Fields.UserName, Fields.AuthPassword, Fields.PrivPassword),
              std::make_tuple("admin", "auth pass", "priv pass"));
    // Level 3, authentication 3 and privacy 5 are beyond their lists: each keeps what it showed.
    LoadFieldsFromComm(Record(3, 3, 3, 5), Fields);
    // Fields is reused from the load above, so 2, 1, 4 here are the values carried over, not
    // defaults.
    EXPECT_EQ(std::tie(Fields.AuthPriv, Fields.AuthType, Fields.PrivType), std::make_tuple(2, 1, 4));
}

TEST(SnmpSettingsRulesTest, TheActivePageAloneMakesTheRecordTheOtherVersionsKeepingTheirDefaults) {
    TSnmpSettingsFields Fields;
    LoadFieldsFromComm(Record(1), Fields);
    Fields.CommunityV1 = "edited on v1";
    Fields.CommunityV2 = "the v2 one";
    // The record was loaded as version 1, but the page alone decides the saved version and which
    // community field is read.
    Fields.Page = spV2;
    TCommInfo Comm = CommFromFields(Fields);
    EXPECT_EQ(Comm.Version, 2);
    EXPECT_EQ(Comm.Community, "the v2 one") << "the v2 page saves its own community";
    EXPECT_EQ(Comm.UserName, "") << "v3 fields keep their defaults";
    EXPECT_EQ(Comm.Host, "192.168.1.1");

    // Only Page changes between calls, so each call reads whichever page is current when it runs.
    Fields.Page = spV1;
    EXPECT_EQ(CommFromFields(Fields).Community, "edited on v1");
    EXPECT_EQ(CommFromFields(Fields).Version, 1);

    Fields.Page = spV3;
    Fields.AuthPriv = 2;
    Fields.AuthType = 2;
    Fields.PrivType = 3;
    // The three v3 indices are written straight back as SecurityLevel, AuthProtocol and
    // PrivProtocol, as the check below shows: 2, 2, 3 in gives 2, 2, 3 out.
    Comm = CommFromFields(Fields);
    EXPECT_EQ(Comm.Version, 3);
    EXPECT_EQ(Comm.Community, TCommInfo().Community) << "v3 keeps the default community";
    EXPECT_EQ(std::tie(Comm.UserName, Comm.AuthPassword, Comm.PrivPassword),
              std::make_tuple("admin", "auth pass", "priv pass"));
    EXPECT_EQ(std::make_tuple(Comm.SecurityLevel, Comm.AuthProtocol, Comm.PrivProtocol),
              std::make_tuple(uint8_t{2}, uint8_t{2}, uint8_t{3}));
}

// Levels -1 and 0 enable neither password field, level 1 enables authentication only, and level 2
// enables both.
TEST(SnmpSettingsRulesTest, TheV3FieldsOpenByLevelAndTheTestRunsExactlyForACompleteRecord) {
    for (const auto& [Level, Auth, Priv] : std::vector<std::tuple<int, bool, bool>>{
             {-1, false, false}, {0, false, false}, {1, true, false}, {2, true, true}})
        EXPECT_EQ(std::make_tuple(SnmpV3FieldsFor(Level).AuthEnabled, SnmpV3FieldsFor(Level).PrivEnabled),
                  std::make_tuple(Auth, Priv))
            << "level " << Level;

    // Page, community, user, level, auth password, priv password: enabled.
    struct TCase {
        int Page;
        const char *Community, *User;
        int Level;
        const char *AuthPass, *PrivPass;
        bool Enabled;
    };
    // On v1 and v2, a non-empty community is enough. On v3, a user is required, plus an
    // authentication password at level 1 and both passwords at level 2. A community alone never
    // satisfies v3.
    for (const TCase& C : std::vector<TCase>{{spV1, "public", "", 0, "", "", true},
                                             {spV1, "", "admin", 2, "a", "p", false},
                                             {spV2, "public", "", 0, "", "", true},
                                             {spV2, "", "", 0, "", "", false},
                                             {spV3, "", "admin", 0, "", "", true},
                                             {spV3, "public", "", 0, "", "", false},
                                             {spV3, "", "admin", 1, "", "", false},
                                             {spV3, "", "admin", 1, "a", "", true},
                                             {spV3, "", "admin", 2, "a", "", false},
                                             {spV3, "", "admin", 2, "a", "p", true}}) {
        TSnmpSettingsFields Fields;
        Fields.Page = C.Page;
        Fields.CommunityV1 = Fields.CommunityV2 = C.Community;
        Fields.UserName = C.User;
        Fields.AuthPriv = C.Level;
        Fields.AuthPassword = C.AuthPass;
        Fields.PrivPassword = C.PrivPass;
        EXPECT_EQ(SnmpTestEnabled(Fields), C.Enabled) << "page " << C.Page << " level " << C.Level;
        // The test's enabling must agree with the completeness of the record a save would produce
        // from the same fields.
        EXPECT_EQ(SnmpTestEnabled(Fields), IsCommInfoComplete(CommFromFields(Fields)));
    }
}

// Texts are joined with CRLF and no trailing separator, so a single text comes back unchanged and
// an empty list gives an empty string.
TEST(SnmpSettingsRulesTest, TheTestShowsOneLinePerText) {
    EXPECT_EQ(SnmpSystemInfoText({"router", "Linux 6.1", "Lab"}), "router\r\nLinux 6.1\r\nLab");
    EXPECT_EQ(SnmpSystemInfoText({"router"}), "router");
    EXPECT_EQ(SnmpSystemInfoText({}), "");
}

}  // namespace
}  // namespace kovalix
