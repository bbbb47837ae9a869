#include "shell/welcome_rules.h"

#include <gtest/gtest.h>

#include "core/lang.h"

namespace kovalix {
namespace {

TEST(WelcomeRules, TheUserInterfaceLanguagePicksABuiltInLanguage) {
    struct TCase {
        uint16_t LanguageId;
        const char* Name;
    };
    const TCase Cases[] = {
        {0x0404, "Chinese (Traditional)"},  // Taiwan
        {0x0804, "Chinese (Simplified)"},   // PRC
        {0x0C04, "Chinese (Simplified)"},   // Hong Kong: only Taiwan's sub-language counts
        {0x0407, "German"},
        {0x0807, "German"},  // Germany, Switzerland: any sub-language
        {0x0419, "Russian"},
        {0x0416, "Portuguese"},
        {0x0816, "Portuguese"},
        {0x0414, "Norwegian"},
        {0x0814, "Norwegian"},  // Bokmål, Nynorsk
        {0x041D, "Swedish"},
        {0x0413, "Dutch"},
        {0x0405, "Czech"},
        {0x0409, "English"},
        {0x0809, "English"},
        {0x0408, "English"},  // Greek: no table
        {0x0000, "English"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.LanguageId);
        EXPECT_EQ(DefaultLanguageName(Case.LanguageId), Case.Name);
    }
}

// Every name the rule can give is a language the program carries, so the Welcome window finds it.
TEST(WelcomeRules, EveryDefaultNameIsABuiltInLanguage) {
    const TLanguageSet Set = ParseLanguages(BuiltInLanguageText());
    for (unsigned Primary = 0; Primary < 0x400; ++Primary)
        for (unsigned Sub : {0u, 1u, 2u}) {
            const std::string Name = DefaultLanguageName(static_cast<uint16_t>(Sub << 10 | Primary));
            EXPECT_NE(Set.Find(Name), nullptr) << Name;
        }
}

}  // namespace
}  // namespace kovalix
