// Linux twin of the collations and case functions: full Unicode simple case mapping from the C.UTF-8
// locale; ordering compares case-folded text first and, when only letter case differs, puts the
// lower-case letter first, as the Windows user locale does.
#include <locale.h>
#include <wctype.h>

#include <cstring>

#include "base/utf.h"
#include "core/sqlite_db.h"

namespace kovalix {

namespace {

locale_t Utf8Locale() {
    static const locale_t Locale = [] {
        locale_t L = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return L ? L : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    }();
    return Locale;
}

char32_t Lower(char32_t C) { return static_cast<char32_t>(towlower_l(static_cast<wint_t>(C), Utf8Locale())); }
char32_t Upper(char32_t C) { return static_cast<char32_t>(towupper_l(static_cast<wint_t>(C), Utf8Locale())); }

std::string MapCase(std::string_view Text, char32_t (*Map)(char32_t)) {
    std::u32string Chars = Utf8ToUtf32(Text);
    for (char32_t& C : Chars) C = Map(C);
    return Utf32ToUtf8(Chars);
}

}  // namespace

int CompareUserLocale(std::string_view A, std::string_view B, bool IgnoreCase) {
    const std::u32string X = Utf8ToUtf32(A), Y = Utf8ToUtf32(B);
    const std::size_t N = X.size() < Y.size() ? X.size() : Y.size();
    for (std::size_t I = 0; I < N; ++I) {
        const char32_t LX = Lower(X[I]), LY = Lower(Y[I]);
        if (LX != LY) return LX < LY ? -1 : 1;
    }
    if (X.size() != Y.size()) return X.size() < Y.size() ? -1 : 1;
    if (IgnoreCase) return 0;
    for (std::size_t I = 0; I < N; ++I) {
        if (X[I] == Y[I]) continue;
        const bool XLower = X[I] == Lower(X[I]);
        const bool YLower = Y[I] == Lower(Y[I]);
        if (XLower != YLower) return XLower ? -1 : 1;
        return X[I] < Y[I] ? -1 : 1;
    }
    return 0;
}

std::string UnicodeUpper(std::string_view Text) { return MapCase(Text, &Upper); }

std::string UnicodeLower(std::string_view Text) { return MapCase(Text, &Lower); }

}  // namespace kovalix
