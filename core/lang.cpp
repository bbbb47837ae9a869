/*
 * Parses language text, made of "[Name]" sections of "key=value" lines, into tables, and serves
 * translations from them. TLanguage keeps the loaded set, a reverse index from any translation
 * back to its English key, and the chosen table in one immutable state. Writers copy that state,
 * edit the copy and publish it under locks, so readers on any thread work from a snapshot without
 * holding a lock. A translation maps the text back to its English key, then forward through the
 * current table. When a language file fails to load, the built-in set is restored before the error
 * propagates.
 */
#include "core/lang.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unordered_set>
#include <utility>

#include "base/exception.h"
#include "base/format.h"
#include "base/utf.h"

namespace kovalix {

// Generated from resources/languages.txt by cmake/embed_resource.cmake.
extern const unsigned char BuiltInLanguagesData[];
extern const std::size_t BuiltInLanguagesSize;

namespace {

// Offset of the first byte that does not belong to a valid UTF-8 sequence (overlong forms,
// surrogates and values above U+10FFFF are invalid), or npos.
std::size_t FindInvalidUtf8(std::string_view Text) {
    std::size_t I = 0;
    while (I < Text.size()) {
        const auto B = static_cast<unsigned char>(Text[I]);
        if (B < 0x80) {
            ++I;
            continue;
        }
        std::size_t Length;
        // The limits on the second byte exclude overlong forms (E0 needs A0 or more, F0 needs 90
        // or more), surrogates (ED stops at 9F) and values above U+10FFFF (F4 stops at 8F). For
        // example, ED A0 80 (U+D800) returns its own offset.
        unsigned char Low = 0x80, High = 0xBF;  // allowed range of the second byte
        if (B >= 0xC2 && B <= 0xDF) {
            Length = 2;
        } else if (B >= 0xE0 && B <= 0xEF) {
            Length = 3;
            if (B == 0xE0) Low = 0xA0;
            if (B == 0xED) High = 0x9F;
        } else if (B >= 0xF0 && B <= 0xF4) {
            Length = 4;
            if (B == 0xF0) Low = 0x90;
            if (B == 0xF4) High = 0x8F;
        } else {
            return I;
        }
        // A sequence cut off by the end of the text is reported at its lead byte.
        if (I + Length > Text.size()) return I;
        for (std::size_t K = 1; K < Length; ++K) {
            const auto C = static_cast<unsigned char>(Text[I + K]);
            if (K == 1 ? (C < Low || C > High) : (C & 0xC0) != 0x80) return I;
        }
        I += Length;
    }
    return std::string_view::npos;
}

std::size_t LineNumberAt(std::string_view Text, std::size_t Offset) {
    // The 1-based line is one more than the number of '\n' bytes before Offset.
    return static_cast<std::size_t>(std::count(Text.begin(), Text.begin() + Offset, '\n')) + 1;
}

// A decimal percentage from 100 to 200, else 0.
int ParseWindowScale(std::string_view Value) {
    std::size_t I = 0;
    if (I < Value.size() && (Value[I] == '+' || Value[I] == '-')) ++I;
    if (I == Value.size()) return 0;
    int Percent = 0;
    for (; I < Value.size(); ++I) {
        if (Value[I] < '0' || Value[I] > '9') return 0;
        // Clamping at 100000 keeps a long run of digits from overflowing int. It still gives 0 in
        // the end, because the result is out of range.
        Percent = std::min(Percent * 10 + (Value[I] - '0'), 100000);
    }
    // A sign is accepted while parsing but a minus rejects the value. "+150" gives 150, while
    // "-150", "99", "" and "+" give 0.
    if (Value[0] == '-') return 0;
    return Percent >= 100 && Percent <= 200 ? Percent : 0;
}

using TReverseIndex = std::unordered_map<std::string, std::string>;

std::shared_ptr<const TReverseIndex> MakeReverseIndex(const TLanguageSet& Set) {
    auto Index = std::make_shared<TReverseIndex>();
    // English goes last, so a text that is itself an English key maps to that key even when some
    // language happens to translate another key into it ("Start" stays "Start").
    const auto Add = [&](const TLanguageTable& Table) {
        // When two keys share a value, the table added later wins.
        for (const auto& [Key, Value] : Table.Texts) (*Index)[Value] = Key;
    };
    for (const TLanguageTable& Table : Set.Languages)
        if (Table.Name != "English") Add(Table);
    if (const TLanguageTable* English = Set.Find("English")) Add(*English);
    return Index;
}

// The whole file, or throws when it cannot be opened or read. A file over the size limit comes
// back one byte longer than the limit, for the parser's caller to refuse.
std::string ReadTextFile(const std::string& FileName) {
    const std::filesystem::path Path = Utf8Path(FileName);
    std::error_code Error;
    if (std::filesystem::is_directory(Path, Error)) throw Exception("Cannot open file \"" + FileName + "\"");
    std::ifstream In(Path, std::ios::binary);
    if (!In) throw Exception("Cannot open file \"" + FileName + "\"");
    std::string Text;
    char Buffer[65536];
    // The file is read in 64 KiB blocks and reading stops once more than the limit is held, so a
    // huge file is never read whole. A short final read sets the fail state and ends the loop.
    while (Text.size() <= MaxLanguageFileBytes) {
        In.read(Buffer, sizeof Buffer);
        Text.append(Buffer, static_cast<std::size_t>(In.gcount()));
        if (!In) break;
    }
    // bad() separates a read error from the ordinary end of file.
    if (In.bad()) throw Exception("Cannot read file \"" + FileName + "\"");
    if (Text.size() > MaxLanguageFileBytes) Text.resize(MaxLanguageFileBytes + 1);
    return Text;
}

}  // namespace

const TLanguageTable* TLanguageSet::Find(std::string_view Name) const {
    for (const TLanguageTable& Table : Languages)
        if (Table.Name == Name) return &Table;
    return nullptr;
}

TLanguageSet ParseLanguages(std::string_view Text) {
    // The byte order mark is skipped so that a first line such as "[English]" still starts with
    // '['.
    if (Text.starts_with("\xEF\xBB\xBF")) Text.remove_prefix(3);
    if (const std::size_t Bad = FindInvalidUtf8(Text); Bad != std::string_view::npos)
        throw Exception("Language text is not valid UTF-8 (line " + std::to_string(LineNumberAt(Text, Bad)) + ")");

    TLanguageSet Set;
    std::unordered_set<std::string_view> Names;
    TLanguageTable* Current = nullptr;
    std::size_t LineNumber = 0;
    std::size_t Pos = 0;
    while (Pos < Text.size()) {
        std::size_t End = Text.find_first_of("\r\n", Pos);
        if (End == std::string_view::npos) End = Text.size();
        const std::string_view Line = Text.substr(Pos, End - Pos);
        // A break is "\r\n", "\r" or "\n", and "\r\n" counts as one break so the line numbers stay
        // right. At the end of the text, End equals the size, substr yields an empty view, and Pos
        // moves past the end, which ends the loop.
        Pos = End + (Text.substr(End, 2) == "\r\n" ? 2 : 1);
        ++LineNumber;
        if (Line.size() > MaxLanguageLineBytes)
            throw Exception("Language text line " + std::to_string(LineNumber) + " is longer than " +
                            std::to_string(MaxLanguageLineBytes) + " bytes");

        if (Line.starts_with('[')) {
            // The name is the line without its first and its last character (a whole code point).
            std::string_view Name = Line.substr(1);
            // Last steps back over continuation bytes to the lead byte of the final code point, so
            // a multi-byte closing character leaves no partial sequence behind. "[Deutsch]" gives
            // "Deutsch".
            std::size_t Last = Name.empty() ? 0 : Name.size() - 1;
            while (Last > 0 && (static_cast<unsigned char>(Name[Last]) & 0xC0) == 0x80) --Last;
            Name = Name.substr(0, Last);
            // Names holds views into Text, which outlives the loop. A repeated section name fails
            // the whole parse.
            if (!Names.insert(Name).second) throw Exception("Duplicates not allowed in dictionary");
            Set.Languages.push_back(TLanguageTable{std::string(Name), {}, 0});
            // The pointer is taken again after each push_back, so a reallocation never leaves it
            // dangling.
            Current = &Set.Languages.back();
            continue;
        }
        // Lines before the first section, lines starting with ';' and lines without '=' are
        // ignored.
        if (!Current || Line.starts_with(';')) continue;
        const std::size_t Equals = Line.find('=');
        if (Equals == std::string_view::npos) continue;
        // The split is at the first '=', so a value may itself contain '='.
        const std::string Key(Trim(Line.substr(0, Equals)));
        const std::string_view Value = Trim(Line.substr(Equals + 1));
        if (Key.empty()) continue;
        // A WindowScale line is a setting, not a translation; an invalid value stores 0.
        if (Key == "WindowScale") {
            Current->WindowScalePercent = ParseWindowScale(Value);
        } else if (FormatSignature(Key) != FormatSignature(Value)) {
            // Translations are format texts and users load language files: a translation that
            // takes other arguments than its key is dropped, so the English text is used.
            Set.Rejected.push_back({Current->Name, Key, std::string(Value)});
            // A rejected line also removes any earlier valid translation of the same key in this
            // section. Otherwise a later line for a key overwrites an earlier one.
            Current->Texts.erase(Key);
        } else {
            Current->Texts[Key] = std::string(Value);
        }
    }
    return Set;
}

std::string_view BuiltInLanguageText() {
    return {reinterpret_cast<const char*>(BuiltInLanguagesData), BuiltInLanguagesSize};
}

// Everything a reader needs, never changed once published; a setter publishes a new one.
struct TLanguage::TState {
    // The empty defaults mean Snapshot never hands out null set or index pointers.
    std::shared_ptr<const TLanguageSet> Set = std::make_shared<TLanguageSet>();
    std::shared_ptr<const TReverseIndex> ReverseIndex = std::make_shared<TReverseIndex>();
    std::string CurrentName = "English";
    // The table pointer stays valid only while this state holds Set. Every change that replaces
    // Set looks the table up again.
    const TLanguageTable* CurrentTable = nullptr;  // in *Set, or none
    bool FromFile = false;
};

// Loading the built-in set with the default name "English" already makes the English table
// current.
TLanguage::TLanguage() : FState(std::make_shared<TState>()) {
    LoadBuiltIn();
    SetLanguage("English");
}

std::shared_ptr<const TLanguage::TState> TLanguage::Snapshot() const {
    // The lock covers only the pointer copy; the caller then reads the snapshot without locking.
    std::lock_guard<std::mutex> Guard(FStateLock);
    return FState;
}

template <class TChange>
void TLanguage::Change(TChange&& Apply) {
    // FChangeLock lets only one writer run at a time, so two changes cannot copy the same old
    // state and lose one edit. The copy shares the set and index pointers rather than copying
    // them.
    std::lock_guard<std::mutex> Guard(FChangeLock);
    auto Next = std::make_shared<TState>(*Snapshot());
    Apply(*Next);
    std::shared_ptr<const TState> Old;
    {
        std::lock_guard<std::mutex> StateGuard(FStateLock);
        Old = std::exchange(FState, std::move(Next));
    }
    // Old dies here, outside the lock, or later in the last reader that still holds it.
}

void TLanguage::Parse(std::string_view Text) {
    // Parsing happens before Change, so an exception leaves the published state untouched. The
    // reverse index is not rebuilt here; that is BuildReverseIndex's job.
    auto Set = std::make_shared<const TLanguageSet>(ParseLanguages(Text));
    Change([&](TState& S) {
        S.Set = std::move(Set);
        // If the current name is missing from the new set, the table becomes null and translations
        // return English keys.
        S.CurrentTable = S.Set->Find(S.CurrentName);
    });
}

void TLanguage::BuildReverseIndex() {
    Change([](TState& S) { S.ReverseIndex = MakeReverseIndex(*S.Set); });
}

void TLanguage::LoadBuiltIn() {
    auto Set = std::make_shared<const TLanguageSet>(ParseLanguages(BuiltInLanguageText()));
    auto ReverseIndex = MakeReverseIndex(*Set);
    Change([&](TState& S) {
        S.Set = std::move(Set);
        S.ReverseIndex = std::move(ReverseIndex);
        S.CurrentTable = S.Set->Find(S.CurrentName);
        S.FromFile = false;
    });
}

void TLanguage::LoadFromFile(const std::string& FileName) {
    const std::string Text = ReadTextFile(FileName);  // throws with the tables unchanged
    std::shared_ptr<const TLanguageSet> Set;
    try {
        // Any failure from here on replaces whatever set was loaded, including an earlier file,
        // with the built-in one and then rethrows.
        if (Text.size() > MaxLanguageFileBytes)
            throw Exception("Language file is larger than " + std::to_string(MaxLanguageFileBytes) + " bytes");
        Set = std::make_shared<const TLanguageSet>(ParseLanguages(Text));
        if (Set->Languages.size() != 1) throw Exception("Language file must contain one section");
    } catch (const Exception&) {
        LoadBuiltIn();
        throw;
    }
    Change([&](TState& S) {
        S.Set = std::move(Set);
        // The file's only section becomes current whatever its name. The reverse index is kept as
        // it was.
        S.CurrentTable = &S.Set->Languages.front();
        S.CurrentName = S.CurrentTable->Name;
        S.FromFile = true;
    });
}

void TLanguage::SetLanguage(const std::string& Name) {
    Change([&](TState& S) {
        // An unknown name leaves the selection unchanged, though Change still publishes a copy of
        // the state.
        if (Name == S.CurrentName) return;
        if (const TLanguageTable* Table = S.Set->Find(Name)) {
            S.CurrentName = Name;
            S.CurrentTable = Table;
        }
    });
}

namespace {

std::string TranslateIn(const TLanguageTable* Table, const std::unordered_map<std::string, std::string>& ReverseIndex,
                        std::string_view Text) {
    const bool Dots = Text.ends_with("...");
    // A trailing "..." is stripped for the lookup and added back, so "Open..." is looked up as
    // "Open".
    std::string Key(Dots ? Text.substr(0, Text.size() - 3) : Text);
    // A translation in any loaded language maps back to its English key first, so a French text
    // still comes out in the current language. With no table, or no entry for the key, the English
    // key is returned.
    if (const auto It = ReverseIndex.find(Key); It != ReverseIndex.end()) Key = It->second;
    if (Table)
        if (const auto It = Table->Texts.find(Key); It != Table->Texts.end()) Key = It->second;
    if (Dots) Key += "...";
    return Key;
}

}  // namespace

std::string TLanguage::Translate(const std::string& Text) const {
    const auto S = Snapshot();
    return TranslateIn(S->CurrentTable, *S->ReverseIndex, Text);
}

std::string TLanguage::TranslateDelimited(const std::string& Text, char Delimiter) const {
    const auto S = Snapshot();
    std::string Result;
    std::size_t Start = 0;
    while (true) {
        // Every delimiter splits the text, empty pieces included, and the delimiters are kept in
        // the result. On the last piece, substr with npos takes the rest of the text.
        const std::size_t End = Text.find(Delimiter, Start);
        Result += TranslateIn(S->CurrentTable, *S->ReverseIndex,
                              std::string_view(Text).substr(Start, End == std::string::npos ? End : End - Start));
        if (End == std::string::npos) break;
        Result += Delimiter;
        Start = End + 1;
    }
    return Result;
}

std::vector<std::string> TLanguage::GetLanguageNames() const {
    const auto S = Snapshot();
    std::vector<std::string> Names;
    for (const TLanguageTable& Table : S->Set->Languages) Names.push_back(Table.Name);
    // Alphabetically: ASCII letter case ignored, then byte order so the result is stable.
    const auto Folded = [](const std::string& Text) {
        std::string Result(Text);
        for (char& C : Result)
            if (C >= 'A' && C <= 'Z') C = static_cast<char>(C + ('a' - 'A'));
        return Result;
    };
    std::sort(Names.begin(), Names.end(), [&](const std::string& A, const std::string& B) {
        const std::string FoldedA = Folded(A), FoldedB = Folded(B);
        return FoldedA != FoldedB ? FoldedA < FoldedB : A < B;
    });
    return Names;
}

std::string TLanguage::CurrentName() const { return Snapshot()->CurrentName; }

bool TLanguage::IsEnglish() const { return Snapshot()->CurrentName == "English"; }

bool TLanguage::FromFile() const { return Snapshot()->FromFile; }

double TLanguage::WindowScale() const {
    const auto S = Snapshot();
    // A percentage of 0 means the section set none, which gives 1.0; 150 gives 1.5.
    return S->CurrentTable && S->CurrentTable->WindowScalePercent ? S->CurrentTable->WindowScalePercent / 100.0 : 1.0;
}

double TLanguage::MaxWindowScale() const {
    const auto S = Snapshot();
    int Percent = 100;
    // The result is the highest percentage over all sections, never below 1.0.
    for (const TLanguageTable& Table : S->Set->Languages) Percent = std::max(Percent, Table.WindowScalePercent);
    return Percent / 100.0;
}

bool TLanguage::IsScaled() const { return WindowScale() > 1.0; }

TLanguage& Language() {
    // The instance is built on first use, which initialises it once even when threads race.
    static TLanguage Instance;
    return Instance;
}

std::string Translate(const std::string& English) { return Language().Translate(English); }

std::string FormatTranslated(const char* English, std::initializer_list<TFormatArg> Args) {
    return FormatTranslated(English, Args, FormatSettings());
}

std::string FormatTranslated(const char* English, std::initializer_list<TFormatArg> Args,
                             const TFormatSettings& Locale) {
    // If the translated format text makes Format throw, the English text is formatted with the
    // same arguments. A failure there propagates.
    try {
        return Format(Translate(English), Args, Locale);
    } catch (const EFormatError&) {
        return Format(English, Args, Locale);
    }
}

}  // namespace kovalix
