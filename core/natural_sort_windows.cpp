// Windows twin of the natural order: the user's locale and the shell's logical order.
#include "core/natural_sort_windows.h"

#include <shlwapi.h>

#include "base/utf.h"
#include "core/natural_sort.h"

namespace kovalix {

TCompareStringW& CompareStringApi() {
    static TCompareStringW Api = ::CompareStringW;
    return Api;
}

std::optional<int> LinguisticCompare(std::string_view A, std::string_view B) {
    const std::wstring X = Utf8ToWide(A), Y = Utf8ToWide(B);
    const int Result = CompareStringApi()(LOCALE_USER_DEFAULT, NORM_LINGUISTIC_CASING, X.data(),
                                          static_cast<int>(X.size()), Y.data(), static_cast<int>(Y.size()));
    // 0 is a failure, not "less by two".
    if (Result == 0) return std::nullopt;
    return Result - CSTR_EQUAL;
}

int CompareLogical(std::string_view A, std::string_view B) {
    return StrCmpLogicalW(Utf8ToWide(A).c_str(), Utf8ToWide(B).c_str());
}

}  // namespace kovalix
