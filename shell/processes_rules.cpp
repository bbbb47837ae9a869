/*
 * Turns the rate table into sorted rows and gives their cell text and header order.
 * TProcessRateList::Refresh reads the table through TProcessRateTable under its lock, merging
 * processes by path and description. ProcessRateCellText and CompareProcessRateItems then read the
 * finished items.
 */
#include "shell/processes_rules.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "base/ascii.h"
#include "core/formatter.h"

namespace kovalix {

std::string TProcessRateItem::PIDText() const {
    std::string Text;
    for (const uint32_t PID : PIDs) {
        if (!Text.empty()) Text += ", ";
        Text += std::to_string(PID);
    }
    return Text;
}

void TProcessTrackRates::ForEachProcess(const std::function<void(const TProcessRateSample&)>& Visit) {
    // The sample's Path and Description refer to the track's own strings, so they hold only for
    // the call to Visit.
    for (const auto& [PID, Process] : FTrack.Processes()) {
        uint64_t In = 0, Out = 0;
        Process->GetRates(In, Out);
        Visit({Process->PID, Process->Path, Process->Description, Process->Excluded, In, Out});
    }
}

void TProcessRateList::Refresh(TProcessRateTable& Table) {
    FItems.clear();
    try {
        // The collector's threads wait for this lock: only the summing happens under it.
        struct TGuard {
            TProcessRateTable& Table;
            ~TGuard() { Table.Unlock(); }
        };
        Table.Lock();
        // Declared after Lock, the guard unlocks when the try block is left, normally or by an
        // exception.
        const TGuard Guard{Table};
        std::unordered_map<std::string, TProcessRateItem*> ByKey;
        Table.ForEachProcess([&](const TProcessRateSample& Process) {
            if (Process.Excluded || (Process.In == 0 && Process.Out == 0)) return;
            std::string Key;
            Key.reserve(Process.Path.size() + 1 + Process.Description.size());
            // Path and description are joined by '|'. Two processes of C:\a.exe with description
            // "A" share the key C:\a.exe|A and so one row, with their rates summed and both PIDs
            // kept.
            Key.append(Process.Path).append(1, '|').append(Process.Description);
            auto [Found, Added] = ByKey.try_emplace(std::move(Key), nullptr);
            if (Added) {
                FItems.push_back(std::make_unique<TProcessRateItem>());
                FItems.back()->FileName = Process.Path;
                FItems.back()->Description = Process.Description;
                // Items are held by unique_ptr, so this pointer stays valid as FItems grows.
                Found->second = FItems.back().get();
            }
            TProcessRateItem& Item = *Found->second;
            Item.In += Process.In;
            Item.Out += Process.Out;
            Item.PIDs.push_back(Process.PID);
        });
    } catch (...) {
        FItems.clear();  // no half a second's rows
        throw;
    }
    // The sort is stable, so rows with equal totals keep the table's order. It runs after the lock
    // is released.
    std::stable_sort(FItems.begin(), FItems.end(),
                     [](const auto& A, const auto& B) { return A->In + A->Out > B->In + B->Out; });
}

std::string ProcessRateCellText(const TProcessRateItem& Item, int Column, const TFormatter& Formatter) {
    switch (Column) {
        case pcApplication:
            return Item.Description;
        case pcDownload:
            return Formatter.FormatSpeed(Item.In, "\u25BC");
        case pcUpload:
            return Formatter.FormatSpeed(Item.Out, "\u25B2");
        default:
            return {};
    }
}

namespace {

// Compares byte by byte after ASCII lowering, and when one text is a prefix of the other the
// shorter sorts first: "abc" against "ABD" gives -1, and "ab" against "abc" gives -1.
int CompareNoCase(std::string_view A, std::string_view B) {
    const std::size_t N = std::min(A.size(), B.size());
    for (std::size_t I = 0; I < N; ++I) {
        const char X = AsciiLower(A[I]), Y = AsciiLower(B[I]);
        if (X != Y) return static_cast<unsigned char>(X) < static_cast<unsigned char>(Y) ? -1 : 1;
    }
    return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

template <class T>
int Compare(T A, T B) {
    // Needs only operator< and gives -1, 0 or 1.
    return A < B ? -1 : (B < A ? 1 : 0);
}

}  // namespace

int CompareProcessRateItems(const TProcessRateItem& A, const TProcessRateItem& B, int Column) {
    switch (Column) {
        case pcApplication:
            return CompareNoCase(A.Description, B.Description);
        case pcDownload:
            return Compare(A.In, B.In);
        case pcUpload:
            return Compare(A.Out, B.Out);
        default:
            return 0;
    }
}

}  // namespace kovalix
