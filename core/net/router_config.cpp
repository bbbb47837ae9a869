#include "core/net/router_config.h"

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "base/utf.h"
#include "core/net/adapters.h"
#include "core/secrets.h"

namespace kovalix {

namespace {

// ---- The compact writer ------------------------------------------------------------------------------------------
//
// Our own rather than a library's: a library writer refuses (or replaces) bytes that are not UTF-8,
// and an interface description may hold such bytes. For UTF-8 text the output is the usual compact
// form byte for byte.

void AppendHex4(std::string& Out, uint32_t Value) {
    static constexpr char Digits[] = "0123456789abcdef";
    for (int Shift = 12; Shift >= 0; Shift -= 4) Out += Digits[(Value >> Shift) & 0xF];
}

void AppendString(std::string& Out, const std::string& Text) {
    Out += '"';
    for (std::size_t Pos = 0; Pos < Text.size();) {
        const char C = Text[Pos];
        const auto Byte = static_cast<unsigned char>(C);
        switch (C) {
            case '"':
                Out += "\\\"";
                break;
            case '\\':
                Out += "\\\\";
                break;
            case '\b':
                Out += "\\b";
                break;
            case '\f':
                Out += "\\f";
                break;
            case '\n':
                Out += "\\n";
                break;
            case '\r':
                Out += "\\r";
                break;
            case '\t':
                Out += "\\t";
                break;
            default:
                if (Byte < 0x20) {
                    Out += "\\u";
                    AppendHex4(Out, Byte);
                } else if (std::size_t Next = Pos; DecodeUtf8(Text, Next) != 0xFFFD || Next - Pos == 3) {
                    Out.append(Text, Pos, Next - Pos);  // well-formed: as it stands
                    Pos = Next;
                    continue;
                } else {
                    Out += "\\u";
                    AppendHex4(Out, 0xDC00 | Byte);  // a stray byte, read back as itself
                }
        }
        ++Pos;
    }
    Out += '"';
}

class TCompactWriter {
public:
    void String(const char* Key, const std::string& Value) {
        Member(Key);
        AppendString(FText, Value);
    }
    void Integer(const char* Key, int64_t Value) {
        Member(Key);
        FText += std::to_string(Value);
    }
    std::string Finish() { return std::move(FText) + "}"; }

private:
    void Member(const char* Key) {
        FText += FText.size() == 1 ? "" : ",";
        AppendString(FText, Key);
        FText += ':';
    }
    std::string FText = "{";
};

// ---- The reader --------------------------------------------------------------------------------------------------

// A member of the top-level object: strings and numbers are kept, anything else only as its kind.
struct TMember {
    enum TKind { jkString, jkInteger, jkOther } Kind = jkOther;
    std::string Name;
    std::string Text;
    int64_t Integer = 0;
};

class TReader {
public:
    explicit TReader(const std::string& Text) : FText(Text) {}

    // The members of the one object the text holds, in text order.
    std::vector<TMember> ReadObject() {
        SkipBlanks();
        if (!Peek('{')) Fail("the text is no JSON object");
        std::vector<TMember> Members;
        ++FPos;
        SkipBlanks();
        if (!Take('}')) {
            do {
                SkipBlanks();
                TMember Member;
                Member.Name = ReadString();
                SkipBlanks();
                if (!Take(':')) Fail("':' expected");
                SkipBlanks();
                ReadValue(Member, 1);
                Members.push_back(std::move(Member));
                SkipBlanks();
            } while (Take(','));
            if (!Take('}')) Fail("'}' expected");
        }
        SkipBlanks();
        if (FPos != FText.size()) Fail("text after the object");
        return Members;
    }

private:
    static constexpr int MaxDepth = 32;

    [[noreturn]] void Fail(const std::string& What) const {
        throw EConfigError("Invalid source configuration: " + What + " at offset " + std::to_string(FPos));
    }
    bool Peek(char C) const { return FPos < FText.size() && FText[FPos] == C; }
    bool Take(char C) {
        if (!Peek(C)) return false;
        ++FPos;
        return true;
    }
    void SkipBlanks() {
        while (FPos < FText.size() &&
               (FText[FPos] == ' ' || FText[FPos] == '\t' || FText[FPos] == '\n' || FText[FPos] == '\r'))
            ++FPos;
    }

    void ReadValue(TMember& Member, int Depth) {
        if (Depth > MaxDepth) Fail("nested too deeply");
        if (FPos >= FText.size()) Fail("value expected");
        const char C = FText[FPos];
        if (C == '"') {
            Member.Kind = TMember::jkString;
            Member.Text = ReadString();
        } else if (C == '-' || (C >= '0' && C <= '9')) {
            ReadNumber(Member);
        } else if (C == '{' || C == '[') {
            const char Close = C == '{' ? '}' : ']';
            ++FPos;
            SkipBlanks();
            if (Take(Close)) return;
            do {
                SkipBlanks();
                if (C == '{') {
                    ReadString();
                    SkipBlanks();
                    if (!Take(':')) Fail("':' expected");
                    SkipBlanks();
                }
                TMember Inner;
                ReadValue(Inner, Depth + 1);
                SkipBlanks();
            } while (Take(','));
            if (!Take(Close)) Fail(std::string("'") + Close + "' expected");
        } else if (!Word("true") && !Word("false") && !Word("null")) {
            Fail("value expected");
        }
    }

    bool Word(const char* Literal) {
        const std::string_view W(Literal);
        if (FText.compare(FPos, W.size(), W) != 0) return false;
        FPos += W.size();
        return true;
    }

    void ReadNumber(TMember& Member) {
        const std::size_t Start = FPos;
        Take('-');
        const auto Digits = [this] {
            const std::size_t From = FPos;
            while (FPos < FText.size() && FText[FPos] >= '0' && FText[FPos] <= '9') ++FPos;
            return FPos - From;
        };
        const std::size_t IntegerStart = FPos;
        const std::size_t IntegerDigits = Digits();
        if (IntegerDigits == 0 || (IntegerDigits > 1 && FText[IntegerStart] == '0')) Fail("malformed number");
        bool Fraction = false;
        if (Take('.')) {
            Fraction = true;
            if (Digits() == 0) Fail("malformed number");
        }
        if (Take('e') || Take('E')) {
            Fraction = true;
            if (!Take('+')) Take('-');
            if (Digits() == 0) Fail("malformed number");
        }
        if (Fraction) return;  // a number, but no integer: jkOther
        errno = 0;
        const std::string Text = FText.substr(Start, FPos - Start);
        const long long Value = std::strtoll(Text.c_str(), nullptr, 10);
        if (errno == ERANGE) return;
        Member.Kind = TMember::jkInteger;
        Member.Integer = Value;
    }

    uint32_t Hex4() {
        if (FPos + 4 > FText.size()) Fail("truncated escape");
        uint32_t Value = 0;
        for (int I = 0; I < 4; ++I) {
            const char C = FText[FPos++];
            Value <<= 4;
            if (C >= '0' && C <= '9')
                Value |= static_cast<uint32_t>(C - '0');
            else if (C >= 'a' && C <= 'f')
                Value |= static_cast<uint32_t>(C - 'a' + 10);
            else if (C >= 'A' && C <= 'F')
                Value |= static_cast<uint32_t>(C - 'A' + 10);
            else
                Fail("malformed escape");
        }
        return Value;
    }

    std::string ReadString() {
        if (!Take('"')) Fail("string expected");
        std::string Out;
        for (;;) {
            if (FPos >= FText.size()) Fail("unterminated string");
            const char C = FText[FPos++];
            if (C == '"') return Out;
            if (static_cast<unsigned char>(C) < 0x20) Fail("control character in a string");
            if (C != '\\') {
                Out += C;  // bytes as they stand, UTF-8 or not
                continue;
            }
            if (FPos >= FText.size()) Fail("truncated escape");
            switch (const char E = FText[FPos++]) {
                case '"':
                    Out += '"';
                    break;
                case '\\':
                    Out += '\\';
                    break;
                case '/':
                    Out += '/';
                    break;
                case 'b':
                    Out += '\b';
                    break;
                case 'f':
                    Out += '\f';
                    break;
                case 'n':
                    Out += '\n';
                    break;
                case 'r':
                    Out += '\r';
                    break;
                case 't':
                    Out += '\t';
                    break;
                case 'u': {
                    uint32_t Code = Hex4();
                    if (Code >= 0xD800 && Code <= 0xDBFF) {
                        if (!Word("\\u")) Fail("lone surrogate");
                        const uint32_t Low = Hex4();
                        if (Low < 0xDC00 || Low > 0xDFFF) Fail("lone surrogate");
                        Code = 0x10000 + ((Code - 0xD800) << 10) + (Low - 0xDC00);
                    } else if (Code >= 0xDC80 && Code <= 0xDCFF) {
                        Out += static_cast<char>(Code & 0xFF);  // a stray byte the writer escaped
                        break;
                    } else if (Code >= 0xDC00 && Code <= 0xDFFF) {
                        Fail("lone surrogate");
                    }
                    AppendUtf8(Out, Code);
                    break;
                }
                default:
                    Fail(std::string("unknown escape \\") + E);
            }
        }
    }

    const std::string& FText;
    std::size_t FPos = 0;
};

class TMembers {
public:
    explicit TMembers(const std::string& Text) : FMembers(TReader(Text).ReadObject()) {}

    // A member given twice counts with its last value.
    const TMember* Find(const char* Name) const {
        for (auto It = FMembers.rbegin(); It != FMembers.rend(); ++It)
            if (It->Name == Name) return &*It;
        return nullptr;
    }
    std::string String(const char* Name) const {
        const TMember* Member = Find(Name);
        if (!Member) return {};
        if (Member->Kind != TMember::jkString) Wrong(Name, "a string");
        return Member->Text;
    }
    int64_t Integer(const char* Name, int64_t Default, int64_t Min, int64_t Max) const {
        const TMember* Member = Find(Name);
        if (!Member) return Default;
        if (Member->Kind != TMember::jkInteger || Member->Integer < Min || Member->Integer > Max)
            Wrong(Name, "an integer from " + std::to_string(Min) + " to " + std::to_string(Max));
        return Member->Integer;
    }

private:
    [[noreturn]] static void Wrong(const char* Name, const std::string& Expected) {
        throw EConfigError(std::string("Invalid source configuration: \"") + Name + "\" is not " + Expected);
    }
    std::vector<TMember> FMembers;
};

}  // namespace

// ---- TUPnPConfig ---------------------------------------------------------------------------------------------------

std::string TUPnPConfig::SaveToJSON() {
    TCompactWriter Writer;
    Writer.String("udn", UDN);
    Writer.String("name", Name);
    return Writer.Finish();
}

void TUPnPConfig::LoadFromJSON(const std::string& Text) {
    const TMembers Members(Text);
    // Both read before either is assigned: a text that fails leaves the configuration as it was.
    std::string NewUDN = Members.String("udn");
    std::string NewName = Members.String("name");
    UDN = std::move(NewUDN);
    Name = std::move(NewName);
}

// ---- TSNMPConfig ---------------------------------------------------------------------------------------------------

namespace {

// The members in their fixed order; Secret gives each secret's stored form.
template <class TSecretFn>
std::string WriteSNMP(const TSNMPConfig& Config, TSecretFn&& Secret) {
    const TCommInfo& Comm = Config.Comm;
    TCompactWriter Writer;
    Writer.String("wanifname", Config.WanIfName);
    Writer.String("target", Comm.Host);
    Writer.Integer("version", Comm.Version);
    if (Comm.Version == 1 || Comm.Version == 2) {
        Writer.String("community", Secret(0));
    } else if (Comm.Version == 3) {
        Writer.String("username", Comm.UserName);
        Writer.String("authpass", Secret(1));
        Writer.String("privpass", Secret(2));
        Writer.Integer("authpriv", Comm.SecurityLevel);
        Writer.Integer("authtype", Comm.AuthProtocol);
        Writer.Integer("privtype", Comm.PrivProtocol);
    }
    return Writer.Finish();
}

}  // namespace

const std::string& TSNMPConfig::Seal(const std::string& Clear, TStoredSecret& Secret) {
    // An old clear value (not sealed, not empty) is sealed even though it did not change.
    const bool Kept = Clear == Secret.Clear && (Secret.Stored.empty() ? Clear.empty() : IsSealedSecret(Secret.Stored));
    if (!Kept) {
        Secret.Stored = SealSecret(Clear);
        Secret.Clear = Clear;
    }
    return Secret.Stored;
}

std::string TSNMPConfig::SaveToJSON() {
    // Only the secrets the version writes are sealed; a failure to seal leaves no text at all.
    return WriteSNMP(*this, [this](int Index) -> const std::string& {
        if (Index == 0) return Seal(Comm.Community, FCommunity);
        return Index == 1 ? Seal(Comm.AuthPassword, FAuthPass) : Seal(Comm.PrivPassword, FPrivPass);
    });
}

void TSNMPConfig::LoadFromJSON(const std::string& Text) {
    const TMembers Members(Text);
    TCommInfo Fresh;
    std::string NewWanIfName = Members.String("wanifname");
    Fresh.Host = Members.String("target");
    Fresh.Version = static_cast<int32_t>(Members.Integer("version", 1, INT32_MIN, INT32_MAX));
    TStoredSecret Community, AuthPass, PrivPass;
    const auto Open = [](TStoredSecret& Secret, std::string Stored) {
        Secret.Clear = OpenSecret(Stored);
        Secret.Stored = std::move(Stored);
        return Secret.Clear;
    };
    if (Fresh.Version == 1 || Fresh.Version == 2) {
        Fresh.Community = Open(Community, Members.String("community"));
    } else if (Fresh.Version == 3) {
        Fresh.UserName = Members.String("username");
        Fresh.AuthPassword = Open(AuthPass, Members.String("authpass"));
        Fresh.PrivPassword = Open(PrivPass, Members.String("privpass"));
        Fresh.SecurityLevel = static_cast<uint8_t>(Members.Integer("authpriv", 0, 0, 255));
        Fresh.AuthProtocol = static_cast<uint8_t>(Members.Integer("authtype", 0, 0, 255));
        Fresh.PrivProtocol = static_cast<uint8_t>(Members.Integer("privtype", 0, 0, 255));
    }
    // Assigned only once everything was read: a text that fails leaves the configuration as it was.
    Comm = std::move(Fresh);
    WanIfName = std::move(NewWanIfName);
    FCommunity = std::move(Community);
    FAuthPass = std::move(AuthPass);
    FPrivPass = std::move(PrivPass);
}

bool TSNMPConfig::HoldsClearSecret() const {
    const auto Clear = [](const TStoredSecret& Secret) {
        return !Secret.Stored.empty() && !IsSealedSecret(Secret.Stored);
    };
    if (Comm.Version == 1 || Comm.Version == 2) return Clear(FCommunity);
    return Comm.Version == 3 && (Clear(FAuthPass) || Clear(FPrivPass));
}

bool HoldsClearSecret(uint8_t Kind, const std::string& Text) {
    if (Kind != akSNMP) return false;  // a gateway's text holds no secret
    TSNMPConfig Config;
    try {
        Config.LoadFromJSON(Text);
    } catch (const EConfigError&) {
        return false;
    }
    return Config.HoldsClearSecret();
}

std::string SealedSourceConfig(uint8_t Kind, const std::string& Text) {
    if (Kind != akSNMP) return Text;
    TSNMPConfig Config;
    Config.LoadFromJSON(Text);
    return Config.SaveToJSON();
}

bool SameSourceConfig(uint8_t Kind, const std::string& A, const std::string& B) {
    try {
        if (Kind == akSNMP) {
            TSNMPConfig First, Second;
            First.LoadFromJSON(A);
            Second.LoadFromJSON(B);
            // The clear form, for comparing only; never stored.
            const auto Clear = [](const TSNMPConfig& Config) {
                return WriteSNMP(Config, [&Config](int Index) {
                    return Index == 0   ? Config.Comm.Community
                           : Index == 1 ? Config.Comm.AuthPassword
                                        : Config.Comm.PrivPassword;
                });
            };
            return Clear(First) == Clear(Second);
        }
        if (Kind == akUPnP) {
            TUPnPConfig First, Second;
            First.LoadFromJSON(A);
            Second.LoadFromJSON(B);
            return First.UDN == Second.UDN && First.Name == Second.Name;
        }
    } catch (const EConfigError&) {}
    return A == B;
}

}  // namespace kovalix
