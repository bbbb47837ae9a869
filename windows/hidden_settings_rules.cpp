/*
 * Turns the advanced settings into the eight rows of the name/value list and reads the edited
 * texts back. The two functions share one row order by index, so a row moved in one must move in
 * the other. For the number and Boolean rows, the defaults that decide the bold flag are the same
 * ones the read-back falls back to. The helpers below trim blanks and never raise;
 * ValidateCustomRanges is the only part that raises.
 */
#include "windows/hidden_settings_rules.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

#include "core/net/custom_ranges.h"
#include "core/rate_history.h"

namespace kovalix {

namespace {

const char* BoolText(bool Value) { return Value ? "True" : "False"; }

std::string_view Trimmed(std::string_view Text) {
    while (!Text.empty() && std::isspace(static_cast<unsigned char>(Text.front()))) Text.remove_prefix(1);
    while (!Text.empty() && std::isspace(static_cast<unsigned char>(Text.back()))) Text.remove_suffix(1);
    return Text;
}

// Accepts blanks around the number and one leading '+', but nothing after it, so "12px" gives no
// value. The text is parsed into 32 bits, so "99999999999" gives no value either, and neither does
// an empty text.
std::optional<int64_t> IntOf(std::string_view Text) {
    Text = Trimmed(Text);
    if (!Text.empty() && Text.front() == '+') Text.remove_prefix(1);
    int32_t Value = 0;
    const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    if (Text.empty() || Error != std::errc() || End != Text.data() + Text.size()) return std::nullopt;
    return Value;
}

// "True"/"False" in any letter case, or a number (0 false); anything else is no Boolean.
bool BoolOf(std::string_view Text, bool Default) {
    Text = Trimmed(Text);
    const auto Same = [&](std::string_view Word) {
        return Text.size() == Word.size() && std::equal(Text.begin(), Text.end(), Word.begin(), [](char A, char B) {
                   return std::tolower(static_cast<unsigned char>(A)) == std::tolower(static_cast<unsigned char>(B));
               });
    };
    if (Same("true")) return true;
    if (Same("false")) return false;
    // A number counts as a Boolean, so " 2" is true and "0" is false; "yes" falls back to Default.
    if (const auto N = IntOf(Text)) return *N != 0;
    return Default;
}

// A text that is no number takes Default before clamping, and a number out of range goes to its
// nearer end: "-3" decimals give 0, a period of "0" gives 1 and "5000" gives 3600.
int64_t IntWithin(std::string_view Text, int64_t Default, int64_t Min, int64_t Max) {
    return std::clamp(IntOf(Text).value_or(Default), Min, Max);
}

}  // namespace

std::vector<THiddenRow> HiddenSettingsRows(const THidden& H) {
    return {
        {"Smooth graph", BoolText(H.SmoothGraph), true, !H.SmoothGraph},
        {"Mean samples", std::to_string(H.MeanSamples), false, H.MeanSamples != 5},
        {"Number of decimals", std::to_string(H.NumberOfDecimals), false, H.NumberOfDecimals != 0},
        {"Thousand separator", BoolText(H.ThousandSeparator), true, !H.ThousandSeparator},
        {"Graph data file", H.GraphDataFile, false, !H.GraphDataFile.empty()},
        {"Graph data period", std::to_string(H.GraphDataPeriod), false, H.GraphDataPeriod != 1},
        {"Custom LAN ranges", H.CustomRanges, false, !H.CustomRanges.empty()},
        {"Y-axis at graph origin", BoolText(H.OriginAxis), true, !H.OriginAxis},
    };
}

void ReadHiddenSettingsRows(const std::vector<std::string>& Values, THidden& H) {
    // A shorter list changes nothing at all, not even the rows it does hold.
    if (Values.size() < HiddenRowCount) return;
    H.SmoothGraph = BoolOf(Values[0], true);
    // The ranges of TSettings::Load.
    H.MeanSamples = static_cast<uint32_t>(IntWithin(Values[1], 5, 1, RateHistorySize));
    H.NumberOfDecimals = static_cast<int32_t>(IntWithin(Values[2], 0, 0, MaxNumberOfDecimals));
    H.ThousandSeparator = BoolOf(Values[3], true);
    // The two text rows are taken as typed, blanks included.
    H.GraphDataFile = Values[4];
    H.GraphDataPeriod = static_cast<int32_t>(IntWithin(Values[5], 1, 1, 3600));
    H.CustomRanges = Values[6];
    H.OriginAxis = BoolOf(Values[7], true);
}

void ValidateCustomRanges(std::string_view Text) {
    // The scratch set is thrown away; only whether Parse raises matters.
    TCustomRanges Scratch;
    Scratch.Parse(Text, true);
}

}  // namespace kovalix
