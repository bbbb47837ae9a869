#include <windows.h>

#include <optional>
#include <string>

#include "base/utf.h"
#include "core/formatter.h"

namespace kovalix {

namespace {

// A value of the user's locale as UTF-8; nothing when the system does not answer.
std::optional<std::string> LocaleText(LCTYPE Type) {
    wchar_t Buffer[256];
    const int Length = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, Type, Buffer, 256);
    if (Length <= 0) return std::nullopt;
    return WideToUtf8(std::wstring_view(Buffer, static_cast<std::size_t>(Length - 1)));
}

// Names and pictures: an empty answer keeps the English default.
void Take(std::string& Target, LCTYPE Type) {
    auto Value = LocaleText(Type);
    if (Value && !Value->empty()) Target = std::move(*Value);
}

void TakePicture(std::string& Target, LCTYPE Type) {
    const auto Value = LocaleText(Type);
    if (Value && !Value->empty()) Target = LocalePictureToFormat(*Value);
}

// A separator that is one ASCII character; the settings keep a single byte for these two.
void TakeSeparator(char& Target, LCTYPE Type) {
    const auto Value = LocaleText(Type);
    if (Value && Value->size() == 1 && static_cast<unsigned char>((*Value)[0]) < 0x80) Target = (*Value)[0];
}

}  // namespace

void LoadLocaleFormatSettings() {
    TFormatSettings& S = FormatSettings();
    TakeSeparator(S.DateSeparator, LOCALE_SDATE);
    TakeSeparator(S.TimeSeparator, LOCALE_STIME);
    // The thousands separator may be empty (no grouping) or a no-break space of several bytes.
    if (auto Value = LocaleText(LOCALE_STHOUSAND)) S.ThousandSeparator = std::move(*Value);
    Take(S.DecimalSeparator, LOCALE_SDECIMAL);
    Take(S.ListSeparator, LOCALE_SLIST);
    TakePicture(S.ShortDateFormat, LOCALE_SSHORTDATE);
    TakePicture(S.LongDateFormat, LOCALE_SLONGDATE);
    TakePicture(S.LongTimeFormat, LOCALE_STIMEFORMAT);
    TakePicture(S.ShortTimeFormat, LOCALE_SSHORTTIME);
    Take(S.TimeAMString, LOCALE_S1159);
    Take(S.TimePMString, LOCALE_S2359);
    for (int I = 0; I < 12; ++I) {
        Take(S.ShortMonthNames[I], LOCALE_SABBREVMONTHNAME1 + I);
        Take(S.LongMonthNames[I], LOCALE_SMONTHNAME1 + I);
    }
    // The locale counts days from Monday (1); the settings from Sunday (index 0).
    for (int I = 0; I < 7; ++I) {
        Take(S.ShortDayNames[(I + 1) % 7], LOCALE_SABBREVDAYNAME1 + I);
        Take(S.LongDayNames[(I + 1) % 7], LOCALE_SDAYNAME1 + I);
    }
}

}  // namespace kovalix
