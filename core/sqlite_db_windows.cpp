// Windows twin of the collations and case functions: the user's locale.
#include <windows.h>

#include <cstring>

#include "base/utf.h"
#include "core/sqlite_db.h"

namespace kovalix {

namespace {

std::string MapCase(std::string_view Text, DWORD Flags) {
    const std::wstring In = Utf8ToWide(Text);
    if (In.empty()) return std::string();
    const int Size = LCMapStringW(LOCALE_USER_DEFAULT, Flags, In.data(), static_cast<int>(In.size()), nullptr, 0);
    if (Size <= 0) return std::string(Text);
    std::wstring Out(static_cast<std::size_t>(Size), L'\0');
    if (LCMapStringW(LOCALE_USER_DEFAULT, Flags, In.data(), static_cast<int>(In.size()), Out.data(), Size) <= 0)
        return std::string(Text);
    return WideToUtf8(Out);
}

}  // namespace

int CompareUserLocale(std::string_view A, std::string_view B, bool IgnoreCase) {
    const std::wstring X = Utf8ToWide(A), Y = Utf8ToWide(B);
    const int Result = CompareStringW(LOCALE_USER_DEFAULT, IgnoreCase ? NORM_IGNORECASE : 0, X.data(),
                                      static_cast<int>(X.size()), Y.data(), static_cast<int>(Y.size()));
    if (Result != 0) return Result - CSTR_EQUAL;
    // The call failed: an ordinal comparison still gives SQLite a consistent order.
    const int Bytes = std::memcmp(A.data(), B.data(), A.size() < B.size() ? A.size() : B.size());
    if (Bytes != 0) return Bytes < 0 ? -1 : 1;
    return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

std::string UnicodeUpper(std::string_view Text) { return MapCase(Text, LCMAP_UPPERCASE); }

std::string UnicodeLower(std::string_view Text) { return MapCase(Text, LCMAP_LOWERCASE); }

}  // namespace kovalix
