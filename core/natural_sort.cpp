#include "core/natural_sort.h"

#include <cstddef>
#include <utility>

#include "base/datetime.h"

namespace kovalix {

namespace {

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

int Sign(int Value) { return (Value > 0) - (Value < 0); }

// A number as its digits: held as text, it compares exactly however long it is.
struct TNumber {
    std::string Whole;      // without leading zeros
    std::string Fraction;   // without trailing zeros
    std::size_t Chars = 0;  // characters of its notation, separators included
};

bool ThreeDigitsAt(std::string_view Text, std::size_t Pos) {
    return Pos + 3 <= Text.size() && IsDigit(Text[Pos]) && IsDigit(Text[Pos + 1]) && IsDigit(Text[Pos + 2]);
}

// Reads the number that starts with the digit at Pos and moves Pos past it.
TNumber ReadNumber(std::string_view Text, std::size_t& Pos, bool DecimalMode, std::string_view DecimalSeparator,
                   std::string_view ThousandSeparator) {
    TNumber Number;
    const std::size_t Start = Pos;
    bool InFraction = false;
    while (Pos < Text.size()) {
        if (IsDigit(Text[Pos])) {
            (InFraction ? Number.Fraction : Number.Whole) += Text[Pos++];
            continue;
        }
        // Separators count only up to the decimal separator.
        if (!DecimalMode || InFraction) break;
        const std::string_view Rest = Text.substr(Pos);
        if (!DecimalSeparator.empty() && Rest.starts_with(DecimalSeparator)) {
            InFraction = true;
            Pos += DecimalSeparator.size();
        } else if (!ThousandSeparator.empty() && Rest.starts_with(ThousandSeparator) && IsDigit(Text[Pos - 1]) &&
                   ThreeDigitsAt(Text, Pos + ThousandSeparator.size())) {
            Pos += ThousandSeparator.size();
        } else {
            break;
        }
    }
    // Characters, not bytes: a separator may take several bytes of UTF-8.
    for (std::size_t I = Start; I < Pos; ++I)
        if ((static_cast<unsigned char>(Text[I]) & 0xC0) != 0x80) ++Number.Chars;
    const std::size_t FirstNonZero = Number.Whole.find_first_not_of('0');
    Number.Whole.erase(0, FirstNonZero == std::string::npos ? Number.Whole.size() : FirstNonZero);
    const std::size_t LastNonZero = Number.Fraction.find_last_not_of('0');
    Number.Fraction.resize(LastNonZero == std::string::npos ? 0 : LastNonZero + 1);
    return Number;
}

int CompareNumbers(const TNumber& X, const TNumber& Y) {
    if (X.Whole.size() != Y.Whole.size()) return X.Whole.size() < Y.Whole.size() ? -1 : 1;
    if (const int Whole = X.Whole.compare(Y.Whole)) return Sign(Whole);
    return Sign(X.Fraction.compare(Y.Fraction));
}

// Two runs that differ in their bytes. A failed system comparison falls back to the byte order, so the
// answer stays -1 or 1 and the same for the same texts.
int CompareRuns(std::string_view A, std::string_view B, TLinguisticCompare Compare) {
    if (Compare)
        if (const std::optional<int> Result = Compare(A, B)) return Sign(*Result);
    return Sign(A.compare(B));  // char_traits<char> compares bytes as unsigned
}

// Hoare partition around a pivot whose position is tracked as items move. The scans stop at the bounds
// even when the comparison is not a strict weak order; recursion goes into the smaller part.
template <class C>
void QuickSort(std::vector<std::string>& Items, std::ptrdiff_t L, std::ptrdiff_t R, const C& Compare) {
    while (L < R) {
        std::ptrdiff_t I = L, J = R, P = L + (R - L) / 2;
        do {
            while (I < R && Compare(Items[I], Items[P]) < 0) ++I;
            while (J > L && Compare(Items[J], Items[P]) > 0) --J;
            if (I <= J) {
                if (I != J) std::swap(Items[I], Items[J]);
                if (P == I)
                    P = J;
                else if (P == J)
                    P = I;
                ++I;
                --J;
            }
        } while (I <= J);
        if (J - L < R - I) {
            QuickSort(Items, L, J, Compare);
            L = I;
        } else {
            QuickSort(Items, I, R, Compare);
            R = J;
        }
    }
}

}  // namespace

int NaturalCompare(std::string_view A, std::string_view B, bool DecimalMode, std::string_view DecimalSeparator,
                   std::string_view ThousandSeparator, TLinguisticCompare Compare) {
    int Result = 0;
    std::size_t I = 0, J = 0;
    while (Result == 0 && I < A.size() && J < B.size()) {
        std::size_t BlanksA = 0, BlanksB = 0;
        for (; I < A.size() && A[I] == ' '; ++I) ++BlanksA;
        for (; J < B.size() && B[J] == ' '; ++J) ++BlanksB;
        if (I < A.size() && J < B.size() && IsDigit(A[I]) && IsDigit(B[J])) {
            const TNumber X = ReadNumber(A, I, DecimalMode, DecimalSeparator, ThousandSeparator);
            const TNumber Y = ReadNumber(B, J, DecimalMode, DecimalSeparator, ThousandSeparator);
            Result = CompareNumbers(X, Y);
            // Equal numbers: the shorter notation, blanks before it included, comes first.
            const std::size_t LengthA = BlanksA + X.Chars, LengthB = BlanksB + Y.Chars;
            if (Result == 0) Result = LengthA < LengthB ? -1 : (LengthA > LengthB ? 1 : 0);
        } else {
            // Up to the next digit; a run is empty when its text stands at a digit or at its end.
            std::size_t EndA = I, EndB = J;
            while (EndA < A.size() && !IsDigit(A[EndA])) ++EndA;
            while (EndB < B.size() && !IsDigit(B[EndB])) ++EndB;
            const std::string_view RunA = A.substr(I, EndA - I), RunB = B.substr(J, EndB - J);
            if (RunA != RunB) Result = CompareRuns(RunA, RunB, Compare);
            I = EndA;
            J = EndB;
        }
    }
    if (Result == 0) Result = A.size() < B.size() ? -1 : (A.size() > B.size() ? 1 : 0);
    return Result;
}

int NaturalCompareInt(std::string_view A, std::string_view B) {
    const TFormatSettings& Settings = FormatSettings();
    return NaturalCompare(A, B, false, Settings.DecimalSeparator, Settings.ThousandSeparator);
}

int NaturalCompareDec(std::string_view A, std::string_view B) {
    const TFormatSettings& Settings = FormatSettings();
    return NaturalCompare(A, B, true, Settings.DecimalSeparator, Settings.ThousandSeparator);
}

void SortNatural(std::vector<std::string>& List, int Mode, TLinguisticCompare Compare) {
    if (Mode != 0 && Mode != 1) return;
    const bool DecimalMode = Mode == 1;
    const std::string DecimalSeparator = FormatSettings().DecimalSeparator;
    const std::string ThousandSeparator = FormatSettings().ThousandSeparator;
    // Sorted in a copy, so that a comparison that throws leaves the list as it was.
    std::vector<std::string> Items = List;
    QuickSort(Items, 0, static_cast<std::ptrdiff_t>(Items.size()) - 1, [&](const std::string& X, const std::string& Y) {
        return NaturalCompare(X, Y, DecimalMode, DecimalSeparator, ThousandSeparator, Compare);
    });
    List.swap(Items);
}

}  // namespace kovalix
