#pragma once
// What both benchmark harnesses (the native one and the one under wine) do with work timed in turns: the
// median of each contender's runs and the counters that report them.
#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace kovalix::bench {

// The middle value (the mean of the two middle ones for an even count); 0 for none.
inline double Median(std::vector<double> Values) {
    if (Values.empty()) return 0;
    std::sort(Values.begin(), Values.end());
    const std::size_t Middle = Values.size() / 2;
    return Values.size() % 2 ? Values[Middle] : (Values[Middle - 1] + Values[Middle]) / 2;
}

// Each contender's median run in microseconds ("NAME_us") and the first one's median over each other's
// ("FIRST/NAME"), told to SetCounter(name, value). Times holds each contender's runs, in Names' order.
template <typename TSetCounter>
void ReportTurns(const std::vector<std::string>& Names, const std::vector<std::vector<double>>& Times,
                 TSetCounter SetCounter) {
    if (Names.empty()) return;
    const double Leader = Median(Times[0]);
    for (std::size_t Index = 0; Index < Names.size(); ++Index) {
        const double Middle = Median(Times[Index]);
        SetCounter(Names[Index] + "_us", Middle);
        if (Index > 0 && Middle > 0) SetCounter(Names[0] + "/" + Names[Index], Leader / Middle);
    }
}

}  // namespace kovalix::bench
