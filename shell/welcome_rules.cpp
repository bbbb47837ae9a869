#include "shell/welcome_rules.h"

namespace kovalix {

namespace {

struct TLanguageOfId {
    uint16_t Primary;
    const char* Name;
};

constexpr TLanguageOfId Languages[] = {
    {0x05, "Czech"},     {0x06, "Danish"},  {0x07, "German"},     {0x0A, "Spanish"}, {0x0B, "Finnish"},
    {0x0C, "French"},    {0x10, "Italian"}, {0x11, "Japanese"},   {0x12, "Korean"},  {0x13, "Dutch"},
    {0x14, "Norwegian"}, {0x15, "Polish"},  {0x16, "Portuguese"}, {0x19, "Russian"}, {0x1D, "Swedish"},
};

}  // namespace

std::string DefaultLanguageName(uint16_t LanguageId) {
    const unsigned Primary = LanguageId & 0x3FF;
    // Traditional script is the sub-language of Taiwan; the others (PRC, Singapore, Hong Kong...) get
    // Simplified.
    if (Primary == 0x04) return (LanguageId >> 10) == 1 ? "Chinese (Traditional)" : "Chinese (Simplified)";
    for (const TLanguageOfId& Entry : Languages)
        if (Entry.Primary == Primary) return Entry.Name;
    return "English";
}

}  // namespace kovalix
