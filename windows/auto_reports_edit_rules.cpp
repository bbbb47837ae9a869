#include "windows/auto_reports_edit_rules.h"

#include <cctype>

namespace kovalix {

int ReportFormatOfFileName(std::string_view FileName, int Current) {
    constexpr std::string_view Endings[] = {".htm", ".csv", ".txt", ".xml", ".json"};
    for (int I = 0; I < 5; ++I)
        if (FileName.ends_with(Endings[I])) return I;
    return Current;
}

std::string ReportTargetHint(int Output, const std::string& ProfileFolder, const std::string& FormatText) {
    switch (Output) {
        case 0:
            return "someone@example.com";
        case 1: {
            std::string Ext;
            for (char C : FormatText) Ext += static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
            return ProfileFolder + "\\example." + Ext;
        }
        case 2:
            return "https://reports.example.com/upload";
        default:
            return {};
    }
}

}  // namespace kovalix
