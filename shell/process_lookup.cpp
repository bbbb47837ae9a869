/*
 * Builds the search address and the file manager's parameter text, then hands them to the two
 * stored seams. Any seam left empty is filled with the platform default. ProcessLookup holds the
 * one instance the windows use.
 */
#include "shell/process_lookup.h"

#include "core/os_util.h"

namespace kovalix {

namespace {

// An outside web search service that takes the query as "/search?q=".
constexpr std::string_view SearchServiceUrl = "https://www.bing.com/search?q=";

}  // namespace

TProcessLookup::TProcessLookup(TShellOpenFunc ShellOpen, TStartProgramFunc StartProgram)
    : FShellOpen(std::move(ShellOpen)), FStartProgram(std::move(StartProgram)) {
    // An empty std::function would throw std::bad_function_call when called, so each missing seam
    // gets the real service.
    if (!FShellOpen) FShellOpen = [](const std::string& Target) { return OSUtilInstance().ShellOpen(Target); };
    if (!FStartProgram) FStartProgram = StartProgramDetached;
}

bool TProcessLookup::SearchWeb(const std::string& Text) const { return FShellOpen(SearchWebAddress(Text)); }

bool TProcessLookup::OpenFileLocation(const std::string& FileName) const {
    if (FileName.find('\0') != std::string::npos) return false;
    const std::string Application = FileManagerPath();
    // An empty path means no file manager is known (the Linux twin always gives one), so nothing
    // is started.
    if (Application.empty()) return false;
    return FStartProgram(Application, SelectFileParameter(FileName));
}

std::string SearchWebAddress(std::string_view Text) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string Result(SearchServiceUrl);
    for (const char C : Text) {
        const auto Byte = static_cast<unsigned char>(C);
        // Unreserved characters pass as they are. Every other byte, including each byte of a
        // multi-byte UTF-8 character, becomes %XX: "a b&c" gives "a%20b%26c".
        if ((Byte >= 'A' && Byte <= 'Z') || (Byte >= 'a' && Byte <= 'z') || (Byte >= '0' && Byte <= '9') ||
            Byte == '-' || Byte == '.' || Byte == '_' || Byte == '~') {
            Result += C;
        } else {
            Result += '%';
            Result += Hex[Byte >> 4];
            Result += Hex[Byte & 15];
        }
    }
    return Result;
}

std::string SelectFileParameter(std::string_view FileName) {
    std::string Result = "/select,\"";
    for (const char C : FileName) {
        // A quote is written twice, so a"b gives /select,"a""b".
        if (C == '"') Result += '"';
        Result += C;
    }
    Result += '"';
    return Result;
}

TProcessLookup& ProcessLookup() {
    static TProcessLookup Instance;
    return Instance;
}

}  // namespace kovalix
