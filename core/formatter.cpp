#include "core/formatter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/clock.h"
#include "base/format.h"
#include "core/lang.h"

namespace kovalix {

namespace {

// The argument of "%s": the translated unit name.
std::string Unit(const char* English) { return Translate(English); }

}  // namespace

TFormatter::TFormatter(std::shared_ptr<const TSettingsValues> Values, const TFormatSettings* Locale)
    : FValues(std::move(Values)), FLocale(Locale) {}

std::shared_ptr<const TSettingsValues> TFormatter::Values() const { return FValues ? FValues : Settings().Snapshot(); }

const TFormatSettings& TFormatter::Locale() const { return FLocale ? *FLocale : FormatSettings(); }

char TFormatter::NumberFormatChar() const { return Values()->Hidden.ThousandSeparator ? 'n' : 'f'; }

uint64_t TFormatter::UnitBase() const { return Values()->Hidden.VolumeMult == 1 ? 1000 : 1024; }

namespace {

char NumberChar(const TSettingsValues& V) { return V.Hidden.ThousandSeparator ? 'n' : 'f'; }

// Decimals of automatic numbers: none from 10 on (and for a value that is no number), one below.
int AutomaticDecimals(double Value) { return std::isnan(Value) || Value >= 10 ? 0 : 1; }

// NumberOfDecimals as the count to use; 0 and below mean automatic (-1 here).
int ConfiguredDecimals(const TSettingsValues& V) {
    const int32_t N = V.Hidden.NumberOfDecimals;
    return N <= 0 ? -1 : std::min(N, MaxNumberOfDecimals);
}

std::string Pattern(int Decimals, char Letter) { return "%." + std::to_string(Decimals) + Letter + " %s"; }

}  // namespace

std::string TFormatter::FormatNumber(double Value) const {
    const auto V = Values();
    const int Decimals = ConfiguredDecimals(*V);
    return Pattern(Decimals < 0 ? AutomaticDecimals(Value) : Decimals, NumberChar(*V));
}

// Decimals < 0: as NumberOfDecimals says (FormatNumber's pattern); else exactly that many.
std::string TFormatter::Amount(const TSettingsValues& V, double Value, const char* UnitName, int Decimals) const {
    if (Decimals < 0) {
        const int Configured = ConfiguredDecimals(V);
        Decimals = Configured < 0 ? AutomaticDecimals(Value) : Configured;
    }
    return Format(Pattern(Decimals, NumberChar(V)), {Value, Unit(UnitName)}, Locale());
}

std::string TFormatter::InsertThousandSeparators(const std::string& Digits) const {
    if (!Values()->Hidden.ThousandSeparator) return Digits;
    const std::string& Separator = Locale().ThousandSeparator;
    std::string Result;
    Result.reserve(Digits.size() + Digits.size() / 3 * Separator.size());
    for (std::size_t I = 0; I < Digits.size(); ++I) {
        Result += Digits[I];
        const std::size_t Remaining = Digits.size() - I - 1;
        if (Remaining > 0 && Remaining % 3 == 0) Result += Separator;
    }
    return Result;
}

std::string TFormatter::FormatSize(uint64_t Bytes, const std::string& Caption, uint64_t Minimum) const {
    if (Bytes < Minimum) return {};
    const auto V = Values();
    const uint64_t B = V->Hidden.VolumeMult == 1 ? 1000 : 1024;
    const double B1 = static_cast<double>(B), B2 = B1 * B1, B3 = B2 * B1, B4 = B3 * B1;
    const double Value = static_cast<double>(Bytes);
    const auto AsBytes = [&] { return InsertThousandSeparators(std::to_string(Bytes)) + " " + Unit("bytes"); };
    std::string Text;
    switch (V->VolumeUnit) {
        case 1:
            Text = Amount(*V, Value / B3, "GB", 2);
            break;
        case 2:
            Text = Amount(*V, Value / B2, "MB", 2);
            break;
        case 3:
            Text = Amount(*V, Value / B1, "KB", 2);
            break;
        case 4:
            Text = AsBytes();
            break;
        case 5:
            Text = Amount(*V, Value / B4, "TB", 2);
            break;
        default:
            if (Bytes < B)
                Text = AsBytes();
            else if (Bytes < B * B)
                Text = Amount(*V, Value / B1, "KB", -1);
            else if (Bytes < B * B * B)
                Text = Amount(*V, Value / B2, "MB", -1);
            else if (Bytes < B * B * B * B)
                Text = Amount(*V, Value / B3, "GB", -1);
            else
                Text = Amount(*V, Value / B4, "TB", -1);
            break;
    }
    return Caption.empty() ? Text : Caption + " " + Text;
}

std::string TFormatter::FormatSpeed(uint64_t BytesPerSecond, const std::string& Caption, uint64_t Minimum) const {
    if (BytesPerSecond < Minimum) return {};
    constexpr uint64_t MaxBytes = std::numeric_limits<uint64_t>::max() / 8;
    const std::string Text = Values()->DisplayUnit == 1 ? FormatBitRate(std::min(BytesPerSecond, MaxBytes) * 8)
                                                        : FormatByteRate(BytesPerSecond);
    return Caption.empty() ? Text : Caption + " " + Text;
}

std::string TFormatter::FormatByteRate(uint64_t BytesPerSecond) const {
    const auto V = Values();
    constexpr double K = 1024, M = K * K, G = M * K, T = G * K;
    const double Rate = static_cast<double>(BytesPerSecond);
    switch (V->DisplayFormat) {
        case 0:
            if (Rate < M) return Amount(*V, Rate / K, "KB", -1);
            if (Rate < G) return Amount(*V, Rate / M, "MB", -1);
            if (Rate < T) return Amount(*V, Rate / G, "GB", -1);
            return Amount(*V, Rate / T, "TB", -1);
        case 1:
            return Amount(*V, Rate / K, "KB", -1);
        case 2:
            return Amount(*V, Rate / M, "MB", -1);
        case 3:
            return Amount(*V, Rate / G, "GB", -1);
        default:
            return {};
    }
}

std::string TFormatter::FormatBitRate(uint64_t BitsPerSecond) const {
    const auto V = Values();
    constexpr double K = 1000, M = K * K, G = M * K;
    const double Rate = static_cast<double>(BitsPerSecond);
    switch (V->DisplayFormat) {
        case 0:
            if (Rate < M) return Amount(*V, Rate / K, "kbit", -1);
            if (Rate < G) return Amount(*V, Rate / M, "Mbit", -1);
            return Amount(*V, Rate / G, "Gbit", -1);
        case 1:
            return Amount(*V, Rate / K, "kbit", -1);
        case 2:
            return Amount(*V, Rate / M, "Mbit", -1);
        case 3:
            return Amount(*V, Rate / G, "Gbit", -1);
        default:
            return {};
    }
}

std::string TFormatter::FormatDate(TDateTime Date, bool Relative) const {
    if (Relative) {
        const TDateTime Today = std::trunc(Now());
        if (std::trunc(Date) == Today) return Translate("Today");
        if (std::trunc(Date) == Today - 1) return Translate("Yesterday");
    }
    return kovalix::FormatDateTime("ddddd", Date, Locale());
}

std::string TFormatter::FormatDateTime(TDateTime Value, bool Relative) const {
    return FormatDate(Value, Relative) + " " + kovalix::FormatDateTime("t", Value, Locale());
}

std::string TFormatter::FormatDuration(int32_t Seconds) const {
    const int64_t Total = Seconds < 0 ? -static_cast<int64_t>(Seconds) : Seconds;
    const int64_t H = Total / 3600, M = Total % 3600 / 60, S = Total % 60;
    const std::string Sign = Seconds < 0 ? "-" : "";
    if (H >= 1) return Sign + FormatTranslated("%dh %dm", {H, M}, Locale());
    if (M > 0) return Sign + FormatTranslated("%dm %ds", {M, S}, Locale());
    return Sign + FormatTranslated("%ds", {S}, Locale());
}

std::string LocalePictureToFormat(std::string_view Picture) {
    std::string Out;
    // Text that must stay literal: in double quotes, or in single quotes when it holds a double one.
    const auto Literal = [&Out](const std::string& Text) {
        if (Text.empty()) return;
        const char Quote = Text.find('"') == std::string::npos ? '"' : '\'';
        Out += Quote;
        for (const char C : Text)
            if (C != Quote) Out += C;
        Out += Quote;
    };
    std::size_t I = 0;
    while (I < Picture.size()) {
        const char C = Picture[I];
        if (C == '\'') {
            // 'text' is literal; '' inside or outside stands for one quote.
            std::string Text;
            ++I;
            while (I < Picture.size()) {
                if (Picture[I] == '\'') {
                    if (I + 1 < Picture.size() && Picture[I + 1] == '\'') {
                        Text += '\'';
                        I += 2;
                        continue;
                    }
                    ++I;
                    break;
                }
                Text += Picture[I++];
            }
            if (Text.empty()) Text = "'";
            Literal(Text);
            continue;
        }
        std::size_t Run = 1;
        while (I + Run < Picture.size() && Picture[I + Run] == C) ++Run;
        const auto Repeat = [&Out](char Letter, std::size_t Count) { Out.append(Count, Letter); };
        switch (C) {
            case 'd':
                Repeat('d', std::min<std::size_t>(Run, 4));
                break;
            case 'M':
                Repeat('m', std::min<std::size_t>(Run, 4));
                break;
            case 'y':
                Out += Run <= 2 ? "yy" : "yyyy";
                break;
            case 'g':
                break;  // era: none in the Gregorian calendar we format
            case 'h':
            case 'H':
                Repeat('h', std::min<std::size_t>(Run, 2));
                break;
            case 'm':
                Repeat('n', std::min<std::size_t>(Run, 2));
                break;
            case 's':
                Repeat('s', std::min<std::size_t>(Run, 2));
                break;
            case 't':
                Out += "AMPM";
                break;
            case '"':
                Literal(std::string(Run, '"'));
                break;
            default:
                if ((C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'))
                    Literal(std::string(Run, C));
                else
                    Out.append(Run, C);
                break;
        }
        I += Run;
    }
    return Out;
}

TFormatter& Formatter() {
    static TFormatter Instance;
    return Instance;
}

}  // namespace kovalix
