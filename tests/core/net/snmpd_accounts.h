#pragma once

// The snmpd the SNMP client's tests read from: its configuration (the community, the system's identity
// and an SNMPv3 user for every security level and protocol pair) and the client settings of each
// account it serves. The native tests start it; the Windows build under wine reads one that a native
// test started on loopback, so both sides take the users from here.
#include <cstdint>

#include "core/net/snmp.h"

namespace kovalix::test {

inline constexpr const char* SnmpdConfig = R"(rocommunity marlin default
sysName testrouter
sysLocation attic
sysContact admin@example.test
createUser noauthuser
createUser md5user MD5 md5password1
createUser shauser SHA shapassword1
createUser sha256user SHA-256 sha256password1
createUser md5des MD5 md5password2 DES desprivpass1
createUser shades SHA shapassword3 DES desprivpass2
createUser shaaes SHA shapassword2 AES aesprivpass1
createUser md5aes MD5 md5password3 AES aesprivpass2
createUser md5aes192 MD5 md5password4 AES-192 aes192privpass1
createUser shaaes256 SHA shapassword4 AES-256 aes256privpass1
createUser sha256aes256 SHA-256 sha256password2 AES-256 aes256privpass2
rouser noauthuser noauth
rouser md5user auth
rouser shauser auth
rouser sha256user auth
rouser md5des priv
rouser shades priv
rouser shaaes priv
rouser md5aes priv
rouser md5aes192 priv
rouser shaaes256 priv
rouser sha256aes256 priv
)";

struct TSnmpdAccount {
    const char* Name;
    int32_t Version;
    const char* User;
    uint8_t Level, Auth, Priv;
    const char* AuthPassword;
    const char* PrivPassword;
};

// Tests pick accounts by index: keep the order.
inline constexpr TSnmpdAccount SnmpdAccounts[] = {
    {"v1", 1, "", 0, 0, 0, "", ""},
    {"v2c", 2, "", 0, 0, 0, "", ""},
    {"v3 noAuthNoPriv", 3, "noauthuser", 0, 0, 0, "", ""},
    {"v3 MD5", 3, "md5user", 1, 0, 0, "md5password1", ""},
    {"v3 SHA", 3, "shauser", 1, 1, 0, "shapassword1", ""},
    {"v3 SHA-256", 3, "sha256user", 1, 2, 0, "sha256password1", ""},
    {"v3 MD5+DES", 3, "md5des", 2, 0, 0, "md5password2", "desprivpass1"},
    {"v3 SHA+DES", 3, "shades", 2, 1, 0, "shapassword3", "desprivpass2"},
    {"v3 SHA+AES", 3, "shaaes", 2, 1, 2, "shapassword2", "aesprivpass1"},
    {"v3 MD5+AES", 3, "md5aes", 2, 0, 2, "md5password3", "aesprivpass2"},
    {"v3 MD5+AES-192", 3, "md5aes192", 2, 0, 3, "md5password4", "aes192privpass1"},
    {"v3 SHA+AES-256", 3, "shaaes256", 2, 1, 4, "shapassword4", "aes256privpass1"},
    {"v3 SHA-256+AES-256", 3, "sha256aes256", 2, 2, 4, "sha256password2", "aes256privpass2"},
};

// The client settings of Account; the caller says where the agent listens.
inline TCommInfo SnmpdComm(const TSnmpdAccount& Account) {
    TCommInfo Comm;
    Comm.Version = Account.Version;
    Comm.UserName = Account.User;
    Comm.SecurityLevel = Account.Level;
    Comm.AuthProtocol = Account.Auth;
    Comm.PrivProtocol = Account.Priv;
    Comm.AuthPassword = Account.AuthPassword;
    Comm.PrivPassword = Account.PrivPassword;
    return Comm;
}

}  // namespace kovalix::test
