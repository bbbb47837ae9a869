#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kovalix {

// The user's linguistic order of two texts, letter case significant: -1, 0 or 1; nothing when the
// system cannot compare them. Windows: CompareStringW; Linux: the collation of the environment's locale.
std::optional<int> LinguisticCompare(std::string_view A, std::string_view B);
using TLinguisticCompare = std::optional<int> (*)(std::string_view A, std::string_view B);

// Natural order of two UTF-8 texts: -1, 0 or 1. Runs of digits compare as numbers (2 before 10),
// exactly however long they are; equal numbers put the shorter notation, blanks before it included,
// first. Other runs compare by Compare, or byte by byte where it fails. In decimal mode a number may hold
// one decimal separator and, before it, thousands separators followed by three digits.
// Not a strict weak order in general: sort with SortNatural, never std::sort.
int NaturalCompare(std::string_view A, std::string_view B, bool DecimalMode, std::string_view DecimalSeparator,
                   std::string_view ThousandSeparator, TLinguisticCompare Compare = LinguisticCompare);
// With the separators of FormatSettings().
int NaturalCompareInt(std::string_view A, std::string_view B);
int NaturalCompareDec(std::string_view A, std::string_view B);

// The shell's logical order (StrCmpLogicalW): negative, 0 or positive. Linux: NaturalCompareInt.
int CompareLogical(std::string_view A, std::string_view B);

// Sorts in place: mode 0 whole numbers, mode 1 decimal numbers, any other mode leaves the list alone.
// A quicksort that stays in bounds for any comparison, consistent or not; not stable. On an exception
// the list is unchanged.
void SortNatural(std::vector<std::string>& List, int Mode, TLinguisticCompare Compare = LinguisticCompare);

}  // namespace kovalix
