/*
 * Tests TLanguage, which parses sectioned "key = text" data into one table per language, picks a
 * current language and translates English keys into it. Parse replaces the tables, and
 * BuildReverseIndex maps every translation back to its key, so text already in another language
 * can be translated again; the fixture calls both before each test. LoadFromFile swaps in a
 * one-section file, LoadBuiltIn restores the built-in resource, and a failing file load falls back
 * to the built-in set. The last tests hold the built-in resource itself to its rules, and one runs
 * a worker thread against table swaps.
 */
#include "core/lang.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "base/format.h"
#include "test_util.h"

namespace kovalix {
namespace {

using test::TTempDir;
using test::WriteFile;

// A small stand-in for the resource: three languages built the way LoadBuiltIn builds them.
const char* const ThreeLanguages = "[English]\r\n"
                                   "WindowScale = 100\r\n"
                                   "Cancel = Cancel\r\n"
                                   "Settings = Settings\r\n"
                                   "Colourful icon = Colorful icon\r\n"
                                   "%s of %s = %s of %s\r\n"
                                   "\r\n"
                                   "[Russian]\r\n"
                                   "WindowScale = 120\r\n"
                                   "Cancel = Отмена\r\n"
                                   "Settings = Настройки\r\n"
                                   "%s of %s = %s из %s\r\n"
                                   "\r\n"
                                   "[German]\r\n"
                                   "WindowScale = 120\r\n"
                                   "Cancel = Abbrechen\r\n"
                                   "Settings = Einstellungen\r\n"
                                   "%s of %s = %s von %s\r\n";

class LanguageTest : public ::testing::Test {
protected:
    TLanguage L;

    // BuildReverseIndex follows Parse here, because the reverse-lookup tests rely on the index.
    void SetUp() override {
        L.Parse(ThreeLanguages);
        L.BuildReverseIndex();
    }

    // Turns a throwing load into its message and a clean load into "no error", so expectations
    // compare plain strings.
    std::string Error(const std::string& FileName) {
        try {
            L.LoadFromFile(FileName);
        } catch (const Exception& E) {
            return E.Message();
        }
        return "no error";
    }
};

TEST_F(LanguageTest, TheCurrentLanguageTranslatesKeepsTrailingDotsAndLeavesUnknownTexts) {
    L.SetLanguage("German");
    struct Case {
        const char* Text;
        const char* Expected;
    };
    const Case Cases[] = {
        {"Cancel", "Abbrechen"}, {"Cancel...", "Abbrechen..."},
        {"Nope", "Nope"},        {"Nope...", "Nope..."},
        {"cancel", "cancel"},  // keys compare exactly
        {"...", "..."},          {"", ""},
    };
    // A trailing "..." survives translation, so "Cancel..." gives "Abbrechen..."; "..." alone and
    // the empty text come back unchanged.
    for (const Case& C : Cases) EXPECT_EQ(L.Translate(C.Text), C.Expected) << C.Text;
}

TEST_F(LanguageTest, AnAlreadyTranslatedTextIsTranslatedAgainIntoTheCurrentLanguage) {
    L.SetLanguage("Russian");
    // A German text resolves through the reverse index to its key, "Cancel", and then into the
    // current language, Russian.
    EXPECT_EQ(L.Translate("Abbrechen"), "Отмена");
    EXPECT_EQ(L.Translate("Einstellungen..."), "Настройки...");
    L.SetLanguage("English");
    EXPECT_EQ(L.Translate("Отмена"), "Cancel");
    EXPECT_EQ(L.Translate("Colourful icon"), "Colorful icon");
    EXPECT_EQ(L.Translate("Colorful icon"), "Colorful icon");  // English's own translation maps back too
    // "%s von %s" resolves through German's table back to the key "%s of %s".
    EXPECT_EQ(L.Translate("%s von %s"), "%s of %s");
}

// A language may translate one key into another key's English text; that English text must still
// translate as itself.
TEST(LanguageReverseIndexTest, AnEnglishKeyIsNotMistakenForAnotherKeysTranslation) {
    TLanguage L;
    L.Parse("[English]\r\nStart = Start\r\nRun = Run\r\n\r\n[German]\r\nStart = Starten\r\nRun = Start\r\n");
    L.BuildReverseIndex();
    L.SetLanguage("German");
    // Key lookup wins over the reverse index. "Start" is a key, so it gives "Starten" even though
    // German's "Run" also translates to "Start".
    EXPECT_EQ(L.Translate("Start"), "Starten");
    EXPECT_EQ(L.Translate("Run"), "Start");
}

TEST_F(LanguageTest, TranslateDelimitedSplitsOnlyAtTheDelimiter) {
    L.SetLanguage("German");
    EXPECT_EQ(L.TranslateDelimited("Cancel|Settings|Nope", '|'), "Abbrechen|Einstellungen|Nope");
    // Pieces are not trimmed: after the split at ',' the second piece is " Settings" with its
    // leading blank, which matches no key.
    EXPECT_EQ(L.TranslateDelimited("Cancel, Settings", ','), "Abbrechen, Settings");  // " Settings" has no entry
    // Empty pieces stay empty, so every delimiter keeps its place.
    EXPECT_EQ(L.TranslateDelimited("|Cancel||", '|'), "|Abbrechen||");
    EXPECT_EQ(L.TranslateDelimited("", '|'), "");
}

TEST_F(LanguageTest, SetLanguageIgnoresNamesThatAreNotLoaded) {
    EXPECT_EQ(L.CurrentName(), "English");
    EXPECT_TRUE(L.IsEnglish());
    L.SetLanguage("German");
    EXPECT_FALSE(L.IsEnglish());
    for (const char* Name : {"german", "Klingon", ""}) {
        // Names compare exactly; "german", an unknown name and the empty name all leave German
        // current.
        L.SetLanguage(Name);
        EXPECT_EQ(L.CurrentName(), "German") << Name;
        EXPECT_EQ(L.Translate("Cancel"), "Abbrechen") << Name;
    }
}

TEST_F(LanguageTest, ParsingAgainLooksTheCurrentLanguageUpByName) {
    L.SetLanguage("German");
    L.Parse("[German]\r\nCancel = Abbruch\r\n");
    EXPECT_EQ(L.Translate("Cancel"), "Abbruch");
    // German is gone from the new tables but stays the current name. With no table of that name,
    // Translate returns its input and WindowScale falls back to 1.0.
    L.Parse("[Russian]\r\nCancel = Отмена\r\n");  // German gone: no current table, English texts
    EXPECT_EQ(L.CurrentName(), "German");
    EXPECT_EQ(L.Translate("Cancel"), "Cancel");
    EXPECT_EQ(L.WindowScale(), 1.0);
    // Two sections named "A" fail the parse, and the earlier tables, Russian only, remain.
    EXPECT_THROW(L.Parse("[A]\r\n[A]\r\n"), Exception);  // a failed parse keeps the tables
    EXPECT_EQ(L.GetLanguageNames(), std::vector<std::string>{"Russian"});
}

TEST_F(LanguageTest, WindowScaleIsThePercentageFrom100To200) {
    struct Case {
        const char* Entry;
        double Scale;
    };
    const Case Cases[] = {
        {"WindowScale = 120", 1.2},
        {"WindowScale = 100", 1.0},
        {"WindowScale = 200", 2.0},
        {"WindowScale = 150 ", 1.5},
        {"WindowScale = 250", 1.0},
        {"WindowScale = 99", 1.0},
        {"WindowScale = -120", 1.0},
        {"WindowScale = 1.5", 1.0},
        {"WindowScale = big", 1.0},
        {"WindowScale =", 1.0},
        {"Cancel = Abbrechen", 1.0},                     // no entry at all
        {"WindowScale = 150\r\nWindowScale = 99", 1.0},  // the later entry replaces the earlier
    };
    // Only a whole number from 100 to 200 counts, as a percentage: 120 gives 1.2 and a trailing
    // blank is ignored. 250, 99, negatives, fractions, words and an empty value all give 1.0.
    // IsScaled is true only above 1.0.
    for (const Case& C : Cases) {
        L.Parse(std::string("[X]\r\n") + C.Entry + "\r\n");
        L.SetLanguage("X");
        EXPECT_DOUBLE_EQ(L.WindowScale(), C.Scale) << C.Entry;
        EXPECT_EQ(L.IsScaled(), C.Scale > 1.0) << C.Entry;
    }
    L.Parse("[A]\r\nWindowScale = 120\r\n[B]\r\nWindowScale = 250\r\n[C]\r\n");
    // MaxWindowScale takes the largest valid scale over all loaded languages. A's 120 counts, B's
    // 250 is invalid and C has none, so the result is 1.2; a lone 90 gives 1.0.
    EXPECT_DOUBLE_EQ(L.MaxWindowScale(), 1.2);
    L.Parse("[A]\r\nWindowScale = 90\r\n");
    EXPECT_DOUBLE_EQ(L.MaxWindowScale(), 1.0);
}

TEST_F(LanguageTest, WindowScaleIsNotATextEntry) {
    L.SetLanguage("German");
    EXPECT_EQ(L.Translate("WindowScale"), "WindowScale");
    // Translate("WindowScale") coming back unchanged shows that the entry is stored apart from the
    // text table.
    EXPECT_EQ(L.Translate("100"), "100");  // English's "100" must not turn into German's "120"
}

TEST_F(LanguageTest, GetLanguageNamesSortsAlphabetically) {
    EXPECT_EQ(L.GetLanguageNames(), (std::vector<std::string>{"English", "German", "Russian"}));
    L.Parse("[beta]\r\n[Gamma]\r\n[Alpha]\r\n");
    // The order ignores case; plain byte order would put "Gamma" before "beta".
    EXPECT_EQ(L.GetLanguageNames(), (std::vector<std::string>{"Alpha", "beta", "Gamma"}));
}

TEST(LanguageParseTest, EntriesAreTrimmedAndOddLinesHaveNoEffect) {
    const TLanguageSet Set = ParseLanguages("\xEF\xBB\xBF"          // byte-order mark
                                            "Before = ignored\r\n"  // before the first section
                                            "[Français]\r\n"
                                            " \t Cancel \t =  Annuler \t \r\n"  // blanks and tabs around everything
                                            "; Comment = not an entry\r\n"
                                            "no equals sign\r\n"
                                            " = empty key\r\n"
                                            "Formula = a = b\n"      // lone LF; the first "=" splits
                                            "Settings = Réglages\r"  // lone CR
                                            "Help = Aide\r\n"
                                            "Help = Aide (2)\r\n"  // a later entry replaces the earlier
                                            "[Name\r\n");          // no closing bracket: the last character still goes
    // Two sections result: the entry before the first section joins neither, and the unclosed
    // bracket line still opens a section.
    ASSERT_EQ(Set.Languages.size(), 2u);
    const TLanguageTable& Fr = Set.Languages[0];
    EXPECT_EQ(Fr.Name, "Français");
    const std::unordered_map<std::string, std::string> Expected{
        {"Cancel", "Annuler"}, {"Formula", "a = b"}, {"Settings", "Réglages"}, {"Help", "Aide (2)"}};
    EXPECT_EQ(Fr.Texts, Expected);
    EXPECT_EQ(Set.Languages[1].Name, "Nam");
    EXPECT_TRUE(Set.Rejected.empty());
    EXPECT_EQ(ParseLanguages("[é]\r\n").Languages[0].Name, "é");
    // An empty section name is allowed; "[]" and a lone "[" both produce one.
    EXPECT_EQ(ParseLanguages("[]\r\n").Languages[0].Name, "");
    EXPECT_EQ(ParseLanguages("[\r\n").Languages[0].Name, "");
}

TEST(LanguageParseTest, ATranslationWithOtherPlaceholdersThanItsKeyIsLeftOut) {
    const TLanguageSet Set =
        ParseLanguages("[X]\r\n"
                       "Last %d hours = %s%s%n\r\n"
                       "%s (%d days left) = %d (%s)\r\n"         // order
                       "%s of %s = %s\r\n"                       // count
                       "Display %u = Anzeige %d\r\n"             // type
                       "%dh %dm = %d h %d min\r\n"               // fine
                       "Window opacity, % = Deckkraft in %\r\n"  // a lone "%" on both sides is fine
                       "Used = 100% used\r\n"                    // a "%" the key lacks
                       "%ds = %d s\r\n"
                       "%ds = %s s\r\n");  // a bad later entry removes the good one
    // Each rejected entry is removed from its table and reported in Rejected with its language and
    // key.
    const auto& Texts = Set.Languages.at(0).Texts;
    const std::unordered_map<std::string, std::string> Kept{{"%dh %dm", "%d h %d min"},
                                                            {"Window opacity, %", "Deckkraft in %"}};
    // Only entries whose placeholders match the key's in count, order and type survive. A lone "%"
    // has to appear on both sides or on neither.
    EXPECT_EQ(Texts, Kept);
    std::set<std::string> RejectedKeys;
    for (const TRejectedEntry& R : Set.Rejected) {
        EXPECT_EQ(R.Language, "X");
        RejectedKeys.insert(R.Key);
    }
    EXPECT_EQ(RejectedKeys,
              (std::set<std::string>{"Last %d hours", "%s (%d days left)", "%s of %s", "Display %u", "Used", "%ds"}));
}

TEST(LanguageParseTest, DamagedTextsAreRefusedWithAClearMessage) {
    struct Case {
        std::string Text;
        const char* Message;
    };
    const Case Cases[] = {
        {"[A]\r\nx = y\r\n[B]\r\n[A]\r\n", "Duplicates not allowed in dictionary"},
        {"[A]\r\nok = ok\r\nbad = \xC3\x28\r\n", "Language text is not valid UTF-8 (line 3)"},
        {"[A]\r\n\xED\xA0\x80 = surrogate\r\n", "Language text is not valid UTF-8 (line 2)"},
        {"[A]\r\n\xC0\xAF = overlong\r\n", "Language text is not valid UTF-8 (line 2)"},
        {"[A]\r\nx = " + std::string(MaxLanguageLineBytes, 'y') + "\r\n",
         "Language text line 2 is longer than 65536 bytes"},
    };
    for (const Case& C : Cases) {
        try {
            ParseLanguages(C.Text);
            ADD_FAILURE() << C.Message << ": no error";
        } catch (const Exception& E) {
            EXPECT_EQ(E.Message(), C.Message);
        }
    }
    // "x = " is 4 bytes, so a value of MaxLanguageLineBytes - 4 makes a line of exactly the limit,
    // which parses; the case above adds 4 more bytes and fails. The line break does not count
    // toward the limit.
    const std::string Longest = "[A]\r\nx = " + std::string(MaxLanguageLineBytes - 4, 'y') + "\r\n";
    EXPECT_EQ(ParseLanguages(Longest).Languages.at(0).Texts.at("x").size(), MaxLanguageLineBytes - 4);
}

TEST_F(LanguageTest, TheDeviatingPlaceholdersOfALanguageFileFallBackToEnglish) {
    TTempDir Dir;
    WriteFile(Dir.Path("x.txt"), "[X]\r\nLast %d hours = %s%s%n\r\nDisplay %u = Zeige %u\r\n");
    L.LoadFromFile(Dir.Path("x.txt"));
    // The rejected value is dropped, so Translate returns the English key for Format to fill. The
    // matching "Display %u" entry stays translated.
    EXPECT_EQ(Format(L.Translate("Last %d hours"), {24}), "Last 24 hours");
    EXPECT_EQ(Format(L.Translate("Display %u"), {2u}), "Zeige 2");
}

TEST_F(LanguageTest, AFileWithOneSectionReplacesTheLanguagesAndBecomesCurrent) {
    TTempDir Dir;
    const std::string File = Dir.Path("язык ü.txt");  // a non-ASCII name must open on Windows too
    WriteFile(File, "[Klingon]\r\nCancel = Qagh\r\nColourful icon = rItlh\r\n");
    L.SetLanguage("German");
    L.LoadFromFile(File);
    // A one-section file replaces every loaded language, and its section becomes current whatever
    // was current before.
    EXPECT_EQ(L.CurrentName(), "Klingon");
    EXPECT_TRUE(L.FromFile());
    EXPECT_EQ(L.GetLanguageNames(), std::vector<std::string>{"Klingon"});
    EXPECT_EQ(L.Translate("Cancel"), "Qagh");
    EXPECT_EQ(L.Translate("Settings"), "Settings");  // not in the file: English
    // The reverse index still knows the texts loaded before.
    EXPECT_EQ(L.Translate("Abbrechen"), "Qagh");
    // "Colorful icon" is English's translation in the fixture text, still found through the kept
    // reverse index.
    EXPECT_EQ(L.Translate("Colorful icon"), "rItlh");

    // A file whose language has the current name still becomes current.
    WriteFile(File, "[Klingon]\r\nCancel = Qagh 2\r\n");
    L.LoadFromFile(File);
    EXPECT_EQ(L.Translate("Cancel"), "Qagh 2");

    // LoadBuiltIn keeps the current name even when the built-in set lacks it.
    L.LoadBuiltIn();
    EXPECT_FALSE(L.FromFile());
    EXPECT_EQ(L.CurrentName(), "Klingon");  // not built in: every text is English
    EXPECT_EQ(L.Translate("Cancel"), "Cancel");
}

TEST_F(LanguageTest, ABadLanguageFileReloadsTheBuiltInSetAndKeepsABuiltInLanguage) {
    TTempDir Dir;
    const auto File = [&](const std::string& Name, const std::string& Bytes) {
        WriteFile(Dir.Path(Name), Bytes);
        return Dir.Path(Name);
    };
    struct Case {
        std::string FileName;
        const char* Message;
    };
    // long.txt has a 10485760-byte line, well under the 16777216-byte file limit, so the line
    // limit reports. huge.txt is MaxLanguageFileBytes plus the 5 bytes of "[A]\r\n", just over the
    // file limit.
    const Case Cases[] = {
        {File("two.txt", "[A]\r\nCancel = a\r\n\r\n[B]\r\nCancel = b\r\n"), "Language file must contain one section"},
        {File("none.txt", "Cancel = a\r\n; no section\r\n"), "Language file must contain one section"},
        {File("empty.txt", ""), "Language file must contain one section"},
        {File("duplicate.txt", "[A]\r\n[A]\r\n"), "Duplicates not allowed in dictionary"},
        {File("utf16.txt", std::string("\xFF\xFE[\0A\0]\0", 8)), "Language text is not valid UTF-8 (line 1)"},
        {File("long.txt", "[A]\r\nCancel = " + std::string(10 * 1024 * 1024, 'a') + "\r\n"),
         "Language text line 2 is longer than 65536 bytes"},
        {File("huge.txt", "[A]\r\n" + std::string(MaxLanguageFileBytes, '\n')),
         "Language file is larger than 16777216 bytes"},
    };
    // A fresh TLanguage holds the built-in set, so its names are the ones a fallback must restore.
    const std::vector<std::string> BuiltInNames = TLanguage().GetLanguageNames();
    for (const Case& C : Cases) {
        L.LoadBuiltIn();
        L.SetLanguage("English");
        // Each round starts from a file language, so the fallback is seen replacing file tables
        // too.
        L.LoadFromFile(File("good.txt", "[Good]\r\nCancel = Gut\r\n"));  // even from a file language
        EXPECT_EQ(Error(C.FileName), C.Message);
        EXPECT_FALSE(L.FromFile()) << C.Message;
        EXPECT_EQ(L.GetLanguageNames(), BuiltInNames) << C.Message;
        // The file's language is not among the restored tables, so "Cancel" stays English.
        EXPECT_EQ(L.Translate("Cancel"), "Cancel") << C.Message;

        L.SetLanguage("English");
        EXPECT_EQ(Error(C.FileName), C.Message);
        // Starting from a built-in language, a failed load leaves it current. The built-in English
        // maps each key to itself, so "Colourful icon" keeps the key's spelling, unlike the
        // fixture text.
        EXPECT_EQ(L.CurrentName(), "English") << C.Message;
        EXPECT_EQ(L.Translate("Colourful icon"), "Colourful icon") << C.Message;
    }
}

TEST_F(LanguageTest, AFileThatCannotBeOpenedChangesNothing) {
    TTempDir Dir;
    WriteFile(Dir.Path("good.txt"), "[Good]\r\nCancel = Gut\r\n");
    L.LoadFromFile(Dir.Path("good.txt"));
    for (const std::string& Name : {Dir.Path("missing.txt"), Dir.Path("")}) {
        // Open failures throw before anything is replaced. Dir.Path("") names the folder, which
        // cannot be opened as a file either.
        EXPECT_EQ(Error(Name), "Cannot open file \"" + Name + "\"");
        EXPECT_TRUE(L.FromFile());
        EXPECT_EQ(L.Translate("Cancel"), "Gut");
    }
}

// A worker thread translates while the UI thread replaces the tables: the reader must only ever
// see whole tables (ASan and TSan watch the memory).
TEST_F(LanguageTest, TranslatingOnAWorkerWhileTheTablesAreReplacedIsSafe) {
    TTempDir Dir;
    WriteFile(Dir.Path("k.txt"), "[Klingon]\r\nCancel = Qagh\r\n");
    std::atomic<bool> Stop{false};
    std::atomic<int> Bad{0}, Reads{0};
    std::thread Worker([&] {
        const std::set<std::string> Valid{"Cancel", "Abbrechen", "Отмена", "Qagh"};
        while (!Stop) {
            // Every value "Cancel" can take while tables are swapped (English, German, Russian or
            // the file's language) counts as valid. Anything else, or an empty delimited result,
            // counts as a torn read.
            if (!Valid.count(L.Translate("Cancel")) || L.TranslateDelimited("Cancel|x", '|').empty()) ++Bad;
            L.WindowScale();
            L.GetLanguageNames();
            ++Reads;
        }
    });
    // Runs at least 20 rounds, and more until the worker has read 100 times, so reads and swaps
    // overlap.
    for (int I = 0; I < 20 || Reads < 100; ++I) {
        L.Parse(ThreeLanguages);
        L.BuildReverseIndex();
        L.SetLanguage(I % 2 ? "German" : "Russian");
        L.LoadFromFile(Dir.Path("k.txt"));
        L.LoadBuiltIn();
        L.SetLanguage("English");
    }
    Stop = true;
    Worker.join();
    EXPECT_EQ(Bad, 0);
}

TEST(GlobalLanguageTest, TranslateGoesThroughTheGlobalTable) {
    struct TRestore {
        // The destructor runs even when an expectation fails, so later tests find the global table
        // back in its built-in English state.
        ~TRestore() {
            Language().LoadBuiltIn();
            Language().SetLanguage("English");
        }
    } Restore;
    Language().SetLanguage("German");
    // This text comes from the built-in German, since the fixture text is not loaded into the
    // global table yet.
    EXPECT_EQ(Translate("Colourful icon"), "Farbiges Symbol");
    Language().Parse(ThreeLanguages);
    Language().SetLanguage("German");
    // After Parse the global table holds the three-language text, and the "..." rule applies to it
    // as well.
    EXPECT_EQ(Translate("Cancel..."), "Abbrechen...");
}

// The built-in resource is data that other people extend; these tests hold it to the rules.
TEST(BuiltInLanguagesTest, EnglishHoldsEveryKeyMappedToItself) {
    const TLanguageSet Set = ParseLanguages(BuiltInLanguageText());
    // English must come first in the resource, starting with its header line and CRLF.
    EXPECT_TRUE(BuiltInLanguageText().starts_with("[English]\r\n"));
    const TLanguageTable* English = Set.Find("English");
    ASSERT_NE(English, nullptr);
    EXPECT_EQ(English->WindowScalePercent, 100);
    // 6 + 73 + 38 + 15 + 9 + 11 + 1 + 3 + 27 + 10 + 8 + 3 + 179 + 9 + 10 + 3 + 1 + 11 keys under the window
    // comments
    EXPECT_EQ(English->Texts.size(), 417u);
    // One spelling, the British one of the keys ("Graph Colours", "Synchronise"): no text of its own.
    for (const auto& [Key, Value] : English->Texts) {
        EXPECT_EQ(Value, Key);
        std::string Lower = Value;
        for (char& C : Lower) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
        // No lowercase value contains "color", so an American spelling never becomes a key.
        EXPECT_EQ(Lower.find("color"), std::string::npos) << Value;
    }
    // These keys, among them ones with symbols, quotes and placeholders, must each be present
    // exactly once.
    for (const char* Key :
         {"About", "Language", "Open File", "Window opacity, %", "▼ Downloaded or ▲ Uploaded", "%dh %dm",
          "Cancel Shutdown", "Your quota has been used by %s. Please choose 'Quota' from the popup menu for details.",
          "Your quota has been used by %s."})
        EXPECT_EQ(English->Texts.count(Key), 1u) << Key;

    TLanguage L;
    EXPECT_TRUE(L.IsEnglish());
    EXPECT_FALSE(L.FromFile());
    // A default TLanguage starts with the built-in set, English current and not from a file, so a
    // key with dots translates to itself.
    EXPECT_EQ(L.Translate("Colourful icon..."), "Colourful icon...");
}

TEST(BuiltInLanguagesTest, EveryTranslationHasItsKeysPlaceholdersAndEverySectionHasEveryKey) {
    const TLanguageSet Set = ParseLanguages(BuiltInLanguageText());
    // A rejected entry is a built-in translation whose placeholders differ from its key's, and
    // each one is reported as a separate failure.
    for (const TRejectedEntry& R : Set.Rejected)
        ADD_FAILURE() << R.Language << ": \"" << R.Value << "\" does not take the arguments of \"" << R.Key << "\"";
    const TLanguageTable* English = Set.Find("English");
    ASSERT_NE(English, nullptr);
    for (const TLanguageTable& Table : Set.Languages) {
        // A WindowScalePercent of 0 marks a missing or invalid WindowScale entry.
        EXPECT_NE(Table.WindowScalePercent, 0) << Table.Name << ": WindowScale missing or invalid";
        // Checking in both directions makes each section's key set equal to English's.
        for (const auto& Entry : English->Texts)
            EXPECT_EQ(Table.Texts.count(Entry.first), 1u) << Table.Name << " lacks " << Entry.first;
        for (const auto& Entry : Table.Texts)
            EXPECT_EQ(English->Texts.count(Entry.first), 1u) << Table.Name << " has an unknown key " << Entry.first;
    }
}

TEST(BuiltInLanguagesTest, EighteenSectionsInOrderWithTheirWindowScales) {
    const TLanguageSet Set = ParseLanguages(BuiltInLanguageText());
    const std::vector<std::string> Order{"English",
                                         "Russian",
                                         "French",
                                         "German",
                                         "Chinese (Simplified)",
                                         "Chinese (Traditional)",
                                         "Polish",
                                         "Italian",
                                         "Portuguese",
                                         "Swedish",
                                         "Spanish",
                                         "Korean",
                                         "Finnish",
                                         "Czech",
                                         "Dutch",
                                         "Japanese",
                                         "Norwegian",
                                         "Danish"};
    std::vector<std::string> Names;
    for (const TLanguageTable& Table : Set.Languages) {
        Names.push_back(Table.Name);
        // Only Russian and German use 120 percent; every other section uses 100.
        EXPECT_EQ(Table.WindowScalePercent, Table.Name == "Russian" || Table.Name == "German" ? 120 : 100)
            << Table.Name;
    }
    EXPECT_EQ(Names, Order);
    EXPECT_NE(BuiltInLanguageText().find("\r\n\r\n[Russian]\r\n"), std::string_view::npos);  // one blank line between

    TLanguage L;
    // The built-in maximum comes from the 120 of Russian and German.
    EXPECT_DOUBLE_EQ(L.MaxWindowScale(), 1.2);
    L.SetLanguage("German");
    EXPECT_DOUBLE_EQ(L.WindowScale(), 1.2);
    const std::string GermanCancel = L.Translate("Cancel");
    EXPECT_NE(GermanCancel, "Cancel");
    EXPECT_EQ(L.Translate("Cancel..."), GermanCancel + "...");
    L.SetLanguage("Russian");
    // German's "Cancel" text resolves through the reverse index to its key and then into Russian.
    EXPECT_EQ(L.Translate(GermanCancel), L.Translate("Cancel"));
    L.SetLanguage("French");
    // French has 100 percent, so it is not scaled.
    EXPECT_DOUBLE_EQ(L.WindowScale(), 1.0);
    EXPECT_FALSE(L.IsScaled());
}

}  // namespace
}  // namespace kovalix
