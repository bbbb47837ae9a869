#pragma once

// Windows build only: the system comparison behind LinguisticCompare, which tests replace to make it fail.

#include <windows.h>

namespace kovalix {

using TCompareStringW = int(WINAPI*)(LCID Locale, DWORD Flags, LPCWCH A, int LengthA, LPCWCH B, int LengthB);
TCompareStringW& CompareStringApi();

}  // namespace kovalix
