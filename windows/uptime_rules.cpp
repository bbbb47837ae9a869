#include "windows/uptime_rules.h"

#include <algorithm>
#include <limits>

#include "base/datetime.h"
#include "base/format.h"
#include "core/formatter.h"
#include "core/lang.h"
#include "shell/common_tree_rules.h"

namespace kovalix {

namespace {

int Compare(int64_t A, int64_t B) { return A < B ? -1 : A > B ? 1 : 0; }

int PingMark(int32_t Ms) {
    if (Ms < 0) return 1;
    if (Ms < 20) return 5;
    if (Ms < 50) return 4;
    if (Ms < 100) return 3;
    if (Ms <= 150) return 2;
    return 1;
}

int DowntimeMark(int32_t Seconds) {
    if (Seconds < 0) return 1;
    if (Seconds < 30) return 5;
    if (Seconds < 120) return 4;
    if (Seconds < 300) return 3;
    if (Seconds < 600) return 2;
    return 1;
}

}  // namespace

int UptimeRating(int32_t MeanPingMs, int32_t DowntimeSeconds) {
    return std::min(PingMark(MeanPingMs), DowntimeMark(DowntimeSeconds));
}

std::string UptimeCellText(const TUptimeItem& Item, int Column, int TextType, const TFormatter& Formatter) {
    if (TextType == ttStatic) return {};
    const bool Raw = TextType == ttExportRaw;
    switch (Column) {
        case ucDate:
            if (Raw) return FormatDateTime("yyyy-mm-dd", Item.Day);
            return Formatter.FormatDate(Item.Day, TextType == ui::ttNormal);
        case ucDowntime:
            if (Raw) return std::to_string(Item.Downtime);
            return Item.Downtime == 0 ? std::string() : Formatter.FormatDuration(Item.Downtime);
        case ucBestPing:
            return Raw ? std::to_string(Item.BestPing) : PingValueText(Item.BestPing);
        case ucMeanPing:
            return Raw ? std::to_string(Item.MeanPing) : PingValueText(Item.MeanPing);
        case ucRating: {
            const int Stars = UptimeRating(Item.MeanPing, Item.Downtime);
            if (Raw) return std::to_string(Stars);
            if (TextType != ttExport) return {};
            std::string Text;
            for (int I = 0; I < Stars; ++I) Text += "\xE2\x98\x85";  // U+2605 BLACK STAR
            return Text;
        }
        default:
            return {};
    }
}

int CompareUptimeItems(const TUptimeItem& A, const TUptimeItem& B, int Column) {
    switch (Column) {
        case ucDate:
            return A.Day < B.Day ? -1 : A.Day > B.Day ? 1 : 0;
        case ucDowntime:
            return Compare(A.Downtime, B.Downtime);
        case ucBestPing:
            return Compare(A.BestPing, B.BestPing);
        case ucMeanPing:
            return Compare(A.MeanPing, B.MeanPing);
        case ucRating:
            return Compare(UptimeRating(A.MeanPing, A.Downtime), UptimeRating(B.MeanPing, B.Downtime));
        default:
            return 0;
    }
}

// ---- TUptimeLog ----------------------------------------------------------------------------------------------------

bool TUptimeLog::Apply(const std::vector<TUptimeItem>& Days) {
    if (Days.size() == FItems.size()) {
        for (std::size_t I = 0; I < Days.size(); ++I) *FItems[I] = Days[I];
        return false;
    }
    // The nodes point at the items: they go before the items do.
    FTree.SetRootNodeCount(0);
    FItems.clear();
    FItems.reserve(Days.size());
    for (const TUptimeItem& Day : Days) FItems.push_back(std::make_unique<TUptimeItem>(Day));
    FTree.SetRootNodeCount(static_cast<unsigned>(FItems.size()));
    return true;
}

void TUptimeLog::InitNode(ui::TVirtualNode* Node) {
    const unsigned Index = FTree.NodeIndex(Node);
    FTree.SetNodeData(Node, Index < FItems.size() ? FItems[Index].get() : nullptr);
}

const TUptimeItem* TUptimeLog::ItemOf(ui::TVirtualNode* Node) const { return FTree.NodeObject<TUptimeItem>(Node); }

// ---- Stars and status ----------------------------------------------------------------------------------------------

TStarLayout StarLayout(ui::TRect CellPx, int Dpi, int Rating) {
    const int Margin = ui::ScaleDip(3, Dpi);
    TStarLayout Layout;
    Layout.Area = CellPx.Inflate(-Margin, -Margin);
    if (Layout.Area.IsEmpty()) {
        Layout.Area = {};
        return Layout;
    }
    const int Width = std::min(Layout.Area.Width() / 5, Layout.Area.Height() + Margin);
    for (int I = 0; I < std::clamp(Rating, 0, 5); ++I)
        Layout.Stars.push_back({I * Width, 0, (I + 1) * Width, Layout.Area.Height()});
    return Layout;
}

TUptimeStatusText UptimeStatusText(const TUptimeStatus& Status, const TFormatter& Formatter) {
    TUptimeStatusText Text;
    if (!Status.Active) return Text;
    Text.Picture = Status.State < 2 ? "ONLINE" : "OFFLINE";
    if (Status.State != 1 && Status.State != 2) return Text;
    const auto Seconds = static_cast<int32_t>(
        std::clamp<int64_t>(Status.Seconds, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    if (Status.State == 1) {
        Text.Line1 =
            Format("%s: %s %u %s", {Translate("Online"), Translate("Ping"), Status.LastBestPing, Translate("ms")});
        Text.Line2 = Format("%s: %s", {Translate("Uptime"), Formatter.FormatDuration(Seconds)});
    } else {
        Text.Line1 = Translate("Offline");
        Text.Line2 = Format("%s: %s", {Translate("Downtime"), Formatter.FormatDuration(Seconds)});
    }
    return Text;
}

// ---- The downtime view ---------------------------------------------------------------------------------------------

std::vector<THourlyPing> HourlyPings(const std::vector<TUptimeHour>& Hours) {
    std::vector<THourlyPing> Bars;
    Bars.reserve(Hours.size());
    for (const TUptimeHour& Hour : Hours) {
        THourlyPing Bar;
        // A row without samples, or with a sum the division cannot hold, is never written by the monitor;
        // a hand-edited file's row still gets its bar, empty.
        const bool Divisible = Hour.PingCount > 0;
        const int64_t Mean = Divisible ? Hour.PingTotal / Hour.PingCount : 0;
        Bar.AverageMs = Mean > 0 ? static_cast<uint64_t>(Mean) : 0;
        Bar.Label = Hour.Hour >= 0 && Hour.Hour <= 23
                        ? FormatDateTime("t", EncodeTime(static_cast<int>(Hour.Hour), 0, 0, 0))
                        : std::to_string(Hour.Hour);
        Bars.push_back(std::move(Bar));
    }
    return Bars;
}

std::string DowntimeCellText(const TDowntimeItem& Item, TDateTime Day, int Column, int TextType,
                             const TFormatter& Formatter) {
    if (TextType == ttStatic) return {};
    const bool Raw = TextType == ttExportRaw;
    switch (Column) {
        case dcTime:
            return Raw ? FormatDateTime("yyyy-mm-dd", Day) + " " + FormatDateTime("hh:nn:ss", Item.Started)
                       : FormatDateTime("t", Item.Started);
        case dcDuration:
            return Raw ? std::to_string(Item.Duration) : Formatter.FormatDuration(Item.Duration);
        default:
            return {};
    }
}

std::string PingValueText(int64_t Ms) { return std::to_string(Ms) + " " + Translate("ms"); }

}  // namespace kovalix
