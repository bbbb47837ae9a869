// Linux twin of the natural order: the collation of the environment's locale (LC_COLLATE).
#include <locale.h>

#include <cstring>
#include <string>

#include "core/natural_sort.h"

namespace kovalix {

std::optional<int> LinguisticCompare(std::string_view A, std::string_view B) {
    // Made once and kept for the life of the process; a collation never changes under a running program.
    static const locale_t Locale = newlocale(LC_COLLATE_MASK, "", static_cast<locale_t>(nullptr));
    // strcoll stops at a NUL byte and would call texts that differ after it equal.
    if (!Locale || A.find('\0') != std::string_view::npos || B.find('\0') != std::string_view::npos)
        return std::nullopt;
    const int Result = strcoll_l(std::string(A).c_str(), std::string(B).c_str(), Locale);
    return (Result > 0) - (Result < 0);
}

int CompareLogical(std::string_view A, std::string_view B) { return NaturalCompareInt(A, B); }

}  // namespace kovalix
