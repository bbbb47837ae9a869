// Any bytes as a language file: parsing either refuses them with an Exception or yields tables in
// which every translation takes the same arguments as its key. For each kept entry, arguments made
// to fit the key must format the translation as safely as the key itself. The language table then
// loads the text and translates every key and value without fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/exception.h"
#include "base/format.h"
#include "core/lang.h"

namespace {

void Check(bool Condition) {
    if (!Condition) std::abort();
}

// One argument of the right kind for each letter of a signature ("*" takes a width).
std::vector<kovalix::TFormatArg> ArgumentsFor(const std::string& Signature) {
    std::vector<kovalix::TFormatArg> Args;
    for (const char C : Signature) {
        switch (C) {
            case '*':
                Args.emplace_back(3);
                break;
            case 'd':
            case 'u':
            case 'x':
                Args.emplace_back(-12345);
                break;
            case 'f':
            case 'n':
            case 'e':
            case 'g':
                Args.emplace_back(-1234.5);
                break;
            case 's':
                Args.emplace_back("text");
                break;
            default:
                return {};  // an explicit index or a lone "%": nothing simple fits
        }
    }
    return Args;
}

bool Formats(std::string_view Text, const std::vector<kovalix::TFormatArg>& Args) {
    try {
        kovalix::Format(Text, Args, kovalix::TFormatSettings());
        return true;
    } catch (const kovalix::EFormatError&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
    using namespace kovalix;
    const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
    TLanguageSet Set;
    try {
        Set = ParseLanguages(Text);
    } catch (const Exception&) {
        return 0;
    }
    for (const TLanguageTable& Table : Set.Languages) {
        for (const auto& [Key, Value] : Table.Texts) {
            Check(!Key.empty());
            const std::string Signature = FormatSignature(Key);
            Check(Signature == FormatSignature(Value));
            const auto Args = ArgumentsFor(Signature);
            if (!Args.empty() && Formats(Key, Args)) Check(Formats(Value, Args));
        }
    }

    static TLanguage Language;  // one instance: building it parses the whole built-in set
    Language.Parse(Text);
    Language.BuildReverseIndex();
    if (!Set.Languages.empty()) Language.SetLanguage(Set.Languages.back().Name);
    for (const TLanguageTable& Table : Set.Languages) {
        for (const auto& [Key, Value] : Table.Texts) {
            Language.Translate(Key);
            Language.TranslateDelimited(Value + "...", ',');
        }
    }
    Check(Language.WindowScale() >= 1.0 && Language.WindowScale() <= 2.0);
    Language.GetLanguageNames();
    return 0;
}
