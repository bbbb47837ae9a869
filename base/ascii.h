#pragma once
// ASCII-only character rules for protocol and file-format texts: letter case and hexadecimal digits,
// the same under every locale; bytes outside ASCII (UTF-8 included) are left as they are.
#include <cstddef>
#include <string_view>

namespace kovalix {

constexpr char AsciiLower(char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; }

// A and B equal when ASCII letter case is ignored.
constexpr bool SameAsciiText(std::string_view A, std::string_view B) {
    if (A.size() != B.size()) return false;
    for (std::size_t I = 0; I < A.size(); ++I)
        if (AsciiLower(A[I]) != AsciiLower(B[I])) return false;
    return true;
}

// The value of a hexadecimal digit of either case, or -1.
constexpr int HexDigitValue(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

}  // namespace kovalix
