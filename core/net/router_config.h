#pragma once

#include <cstdint>
#include <string>

#include "base/exception.h"
#include "core/net/snmp.h"

namespace kovalix {

// The configuration of a router source. Its compact JSON text is the source's ADAPTER.NAME and
// identifies the source for ever after, so the members, their order and their form never change:
// no blank outside strings, "," between members, ":" after names, plain integers, strings in UTF-8
// with the escapes of a JSON writer (quotation mark, reverse solidus, control characters).
//
// Bytes of a string that are not UTF-8 (an interface description as the router sends it) are written
// as the escapes \udc80..\udcff, one per byte, and read back as those bytes, so every text survives
// Save(Load(x)) byte for byte.
class TBaseConfig {
public:
    virtual ~TBaseConfig() = default;
    // Throws ECryptoError when a secret cannot be sealed (nothing is then written in the clear).
    virtual std::string SaveToJSON() = 0;
    // Throws EConfigError when Text is no JSON object or a member has the wrong type.
    virtual void LoadFromJSON(const std::string& Text) = 0;
};

class EConfigError : public Exception {
public:
    using Exception::Exception;
};

// An Internet gateway, known by the UDN it announces and, should that change, by its friendly name.
class TUPnPConfig : public TBaseConfig {
public:
    std::string UDN;
    std::string Name;

    std::string SaveToJSON() override;
    void LoadFromJSON(const std::string& Text) override;
};

// A router interface read over SNMP. The community and the SNMPv3 passwords are stored sealed
// ("enc1:", core/secrets.h). Each keeps the stored form it was loaded with, and is sealed again only
// when its clear value changed: sealing is not deterministic, and a new text would rename the row.
// A clear value found in an old text is sealed at the next save, which renames the row once.
class TSNMPConfig : public TBaseConfig {
public:
    TCommInfo Comm;  // clear secrets
    std::string WanIfName;

    std::string SaveToJSON() override;
    // Starts from a fresh TCommInfo (its defaults and an empty working state).
    void LoadFromJSON(const std::string& Text) override;
    // A secret of those the version writes was loaded in the clear: the next save seals it.
    bool HoldsClearSecret() const;

private:
    struct TStoredSecret {
        std::string Stored;  // as read from the text
        std::string Clear;   // what Stored opened to
    };
    static const std::string& Seal(const std::string& Clear, TStoredSecret& Secret);

    TStoredSecret FCommunity, FAuthPass, FPrivPass;
};

// For the rows of sources that never run (switched off) and so never store their device's text: whether
// the configuration text of a source of Kind holds a secret in the clear (a text that does not load holds
// none), and that text as the device would store it, its secrets sealed. SealedSourceConfig throws
// ECryptoError when a secret cannot be sealed and EConfigError when the text does not load.
bool HoldsClearSecret(uint8_t Kind, const std::string& Text);
std::string SealedSourceConfig(uint8_t Kind, const std::string& Text);

// Whether two configuration texts of sources of Kind (akSNMP, akUPnP) name the same source: their
// decoded settings are compared, so two sealings of one password are equal. Texts that do not load
// compare as they stand.
bool SameSourceConfig(uint8_t Kind, const std::string& A, const std::string& B);

}  // namespace kovalix
