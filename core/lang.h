#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/format.h"

namespace kovalix {

// One language: English texts mapped to their translations, and its window scale.
struct TLanguageTable {
    std::string Name;
    std::unordered_map<std::string, std::string> Texts;
    int WindowScalePercent = 0;  // the "WindowScale" entry when it is 100 to 200, else 0
};

// An entry left out of its table because its placeholders differ from its key's (FormatSignature).
struct TRejectedEntry {
    std::string Language, Key, Value;
};

// The languages of one language text, in the order of their sections.
struct TLanguageSet {
    std::vector<TLanguageTable> Languages;
    std::vector<TRejectedEntry> Rejected;

    const TLanguageTable* Find(std::string_view Name) const;
};

// Limits on what a language text may hold; the built-in one is far below them.
constexpr std::size_t MaxLanguageFileBytes = 16 * 1024 * 1024;
constexpr std::size_t MaxLanguageLineBytes = 64 * 1024;

// Reads a language text: UTF-8 (a leading byte-order mark skipped), lines ending in CR LF, LF or CR.
// "[Name]" opens a section (the line without its first and last character), ";" starts a comment,
// any other line is "key = value" with blanks and control characters trimmed from both; lines
// before the first section, lines without "=" and entries with an empty key are ignored; a later
// entry replaces an earlier one. "WindowScale" holds the section's window scale in percent and is
// not a text entry. Throws Exception on a repeated section name, invalid UTF-8 or an overlong line.
TLanguageSet ParseLanguages(std::string_view Text);

// The built-in language text (resources/languages.txt), embedded at build time.
std::string_view BuiltInLanguageText();

// The language table: every user-visible English text is translated through it on display.
// The built-in set comes from the resource; one user's language file can replace it.
//
// Threads: the setters (LoadBuiltIn, LoadFromFile, Parse, BuildReverseIndex, SetLanguage) belong
// to the UI thread. Every reader may run on any thread: each works on an immutable snapshot of the
// tables, which a setter replaces as a whole, so a worker that translates while the UI thread loads
// a file sees either the old or the new tables, never freed memory.
class TLanguage {
public:
    // The built-in set with "English" current.
    TLanguage();
    TLanguage(const TLanguage&) = delete;
    TLanguage& operator=(const TLanguage&) = delete;

    // Parses the built-in set, rebuilds the reverse index, FromFile() becomes false.
    void LoadBuiltIn();
    // Replaces the tables with a user's file (UTF-8 path) that must hold exactly one language,
    // which becomes current; FromFile() becomes true; the reverse index keeps the built-in texts.
    // A file that cannot be opened throws and changes nothing. A file that is not one valid
    // section throws after reloading the built-in set ("Language file must contain one section").
    void LoadFromFile(const std::string& FileName);
    // Replaces the tables with those of Text (see ParseLanguages) and looks the current language
    // up again by name; with no such language every text stays English. On an error nothing changes.
    void Parse(std::string_view Text);
    // Maps every translated text of every loaded language back to its English key.
    void BuildReverseIndex();
    // Makes a loaded language current; an unknown name (letter case counts) changes nothing.
    void SetLanguage(const std::string& Name);

    // The current language's text for English (or for a text already translated into a built-in
    // language); a trailing "..." is kept; a text without an entry comes back unchanged.
    std::string Translate(const std::string& Text) const;
    // Translates each Delimiter-separated item of Text on its own.
    std::string TranslateDelimited(const std::string& Text, char Delimiter) const;
    // The names of the loaded languages, sorted alphabetically.
    std::vector<std::string> GetLanguageNames() const;
    std::string CurrentName() const;
    bool IsEnglish() const;
    bool FromFile() const;
    // The current language's window scale as a factor: 1.0 to 2.0, 1.0 when missing or invalid.
    double WindowScale() const;
    // The largest window scale of the loaded languages, at least 1.0.
    double MaxWindowScale() const;
    bool IsScaled() const;

private:
    struct TState;
    std::shared_ptr<const TState> Snapshot() const;
    template <class TChange>
    void Change(TChange&& Apply);

    mutable std::mutex FStateLock;  // guards the FState pointer only
    std::mutex FChangeLock;         // serialises the setters
    std::shared_ptr<const TState> FState;
};

// The program's one language table, created on first use.
TLanguage& Language();

// Language().Translate(English): the call that units below the windows use.
std::string Translate(const std::string& English);

// Format over the translation of English. A translation that takes other arguments falls back to the
// English text: it must never break the text.
std::string FormatTranslated(const char* English, std::initializer_list<TFormatArg> Args);
std::string FormatTranslated(const char* English, std::initializer_list<TFormatArg> Args,
                             const TFormatSettings& Locale);

}  // namespace kovalix
