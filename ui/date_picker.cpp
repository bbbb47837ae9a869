#include "ui/date_picker.h"

#include <cmath>

#include "base/clock.h"
#include "base/utf.h"

namespace kovalix::ui {

namespace {

SYSTEMTIME ToSystemTime(TDateTime Value) {
    const TDateParts D = DecodeDate(Value);
    const TTimeParts T = DecodeTime(Value);
    SYSTEMTIME S{};
    S.wYear = static_cast<WORD>(D.Year);
    S.wMonth = static_cast<WORD>(D.Month);
    S.wDay = static_cast<WORD>(D.Day);
    S.wDayOfWeek = static_cast<WORD>(DayOfWeek(Value) - 1);
    S.wHour = static_cast<WORD>(T.Hour);
    S.wMinute = static_cast<WORD>(T.Minute);
    S.wSecond = static_cast<WORD>(T.Second);
    S.wMilliseconds = static_cast<WORD>(T.MilliSecond);
    return S;
}

// The whole days of a value and its time of day. Before the origin the date part keeps its sign rule:
// -1.25 is 1899-12-29 06:00 (Pascal dates), so the days round toward zero and the time adds away from it.
TDateTime DayPart(TDateTime Value) { return std::trunc(Value); }
TDateTime TimePart(TDateTime Value) { return std::fabs(Value - std::trunc(Value)); }
TDateTime Combine(TDateTime Day, TDateTime Time) { return Day >= 0 ? Day + Time : Day - Time; }

TDateTime FromSystemTime(const SYSTEMTIME& S, TDateTime Fallback) {
    TDateTime Date = 0, Time = 0;
    if (!TryEncodeDate(S.wYear, S.wMonth, S.wDay, Date) ||
        !TryEncodeTime(S.wHour, S.wMinute, S.wSecond, S.wMilliseconds, Time))
        return Fallback;
    return Combine(Date, Time);
}

// What the control can hold: whole milliseconds, and nothing before 1601 (the system's epoch).
TDateTime Normalised(TDateTime Value) { return FromSystemTime(ToSystemTime(Value), Value); }

bool SameValue(TDateTime A, TDateTime B) { return std::fabs(A - B) < 0.5 / MSecsPerDay; }

}  // namespace

TDateTimePicker::TDateTimePicker(TWindow* Parent) : TControl(Parent), FValue(Normalised(std::floor(Now()))) {
    SetBoundsDip(0, 0, 120, 23);
    SetTabStop(true);
    SetAutoSize(true);
}

TCreateArgs TDateTimePicker::CreateArgs() {
    TCreateArgs Args;
    Args.ClassName = DATETIMEPICK_CLASSW;
    if (FKind == TDateTimeKind::Time)
        Args.Style |= DTS_TIMEFORMAT;  // with up-down arrows instead of the calendar
    else
        Args.Style |= FDateFormat == TDateFormat::Long ? DTS_LONGDATEFORMAT : DTS_SHORTDATEFORMAT;
    return Args;
}

void TDateTimePicker::InitializeHandle() {
    TControl::InitializeHandle();
    SYSTEMTIME S = ToSystemTime(FValue);
    SendMessageW(FHandle, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&S));
}

void TDateTimePicker::HandleDestroying() { FValue = DateTime(); }

TDateTime TDateTimePicker::DateTime() {
    if (HandleAllocated()) {
        SYSTEMTIME S{};
        if (SendMessageW(FHandle, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&S)) == GDT_VALID)
            FValue = FromSystemTime(S, FValue);
    }
    return FValue;
}

void TDateTimePicker::SetDateTime(TDateTime Value) {
    Value = Normalised(Value);
    const TDateTime Old = DateTime();
    FValue = Value;  // before the handle hears of it, so its notification (if any) finds nothing new
    if (HandleAllocated()) {
        SYSTEMTIME S = ToSystemTime(Value);
        SendMessageW(FHandle, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&S));
    }
    if (!SameValue(Old, Value) && OnChange) OnChange(this);
}

TDateTime TDateTimePicker::Date() { return DayPart(DateTime()); }

TDateTime TDateTimePicker::Time() { return TimePart(DateTime()); }

void TDateTimePicker::SetDate(TDateTime Value) { SetDateTime(Combine(DayPart(Value), Time())); }

void TDateTimePicker::SetTime(TDateTime Value) { SetDateTime(Combine(Date(), TimePart(Value))); }

void TDateTimePicker::SetKind(TDateTimeKind Value) {
    if (FKind == Value) return;
    FKind = Value;
    RecreateHandle();
    AdjustSize();
}

void TDateTimePicker::SetDateFormat(TDateFormat Value) {
    if (FDateFormat == Value) return;
    FDateFormat = Value;
    RecreateHandle();
    AdjustSize();
}

bool TDateTimePicker::HandleNotify(NMHDR* Header, LRESULT& Result) {
    if (Header->code != DTN_DATETIMECHANGE) return false;
    const auto* Change = reinterpret_cast<const NMDATETIMECHANGE*>(Header);
    Result = 0;
    if (Change->dwFlags != GDT_VALID) return true;
    const TDateTime New = FromSystemTime(Change->st, FValue);
    if (SameValue(New, FValue)) return true;
    FValue = New;
    if (OnChange) OnChange(this);
    return true;
}

TSize TDateTimePicker::PreferredSizeDip() {
    // A wide sample in the user's format: two-digit day and month, a long month and day name.
    SYSTEMTIME Sample{};
    Sample.wYear = 2000;
    Sample.wMonth = 9;
    Sample.wDay = 27;
    Sample.wDayOfWeek = 3;
    Sample.wHour = 23;
    Sample.wMinute = 58;
    Sample.wSecond = 58;
    wchar_t Buffer[128] = {};
    if (FKind == TDateTimeKind::Time)
        GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &Sample, nullptr, Buffer, 128);
    else
        GetDateFormatW(LOCALE_USER_DEFAULT, FDateFormat == TDateFormat::Long ? DATE_LONGDATE : DATE_SHORTDATE, &Sample,
                       nullptr, Buffer, 128);
    const TSize Text = TextExtentDip(WideToUtf8(Buffer[0] ? Buffer : L"00/00/0000"));
    // Borders, field padding and the drop-down button (or the up-down arrows).
    return {Text.Width + 34, Text.Height + 8};
}

}  // namespace kovalix::ui
