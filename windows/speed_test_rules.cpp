#include "windows/speed_test_rules.h"

#include <algorithm>
#include <cmath>

#include "base/datetime.h"
#include "core/formatter.h"
#include "core/lang.h"
#include "shell/common_tree_rules.h"

namespace kovalix {

namespace {

int Compare(int64_t A, int64_t B) { return A < B ? -1 : A > B ? 1 : 0; }

}  // namespace

int64_t RateMbit(int64_t BytesPerSecond) {
    // In whole bits over 1,000,000, so the halves are exact: 4.5 goes to 4, 5.5 to 6.
    const int64_t Bits = BytesPerSecond * 8;
    const int64_t Whole = Bits / 1000000, Rest = Bits % 1000000;
    if (Rest > 500000 || (Rest == 500000 && Whole % 2 != 0)) return Whole + 1;
    return Whole;
}

int SpeedTestRating(int32_t PingMs, int64_t DownBytesPerSecond, int64_t UpBytesPerSecond) {
    const int Ping = PingMs < 0 || PingMs > 150 ? 1 : PingMs >= 100 ? 2 : PingMs >= 50 ? 3 : PingMs >= 20 ? 4 : 5;
    const int64_t D = RateMbit(DownBytesPerSecond), U = RateMbit(UpBytesPerSecond);
    const int Down = D >= 100 ? 5 : D >= 50 ? 4 : D >= 20 ? 3 : D >= 5 ? 2 : 1;
    const int Up = U >= 20 ? 5 : U >= 10 ? 4 : U >= 5 ? 3 : U >= 1 ? 2 : 1;
    return std::min({Ping, Down, Up});
}

TSpeedPair SelectedSpeeds(const TSpeedTestItem& Item, bool Maximum) {
    return Maximum ? TSpeedPair{Item.MaxIn, Item.MaxOut} : TSpeedPair{Item.AvgIn, Item.AvgOut};
}

int SpeedTestItemRating(const TSpeedTestItem& Item, bool Maximum) {
    const TSpeedPair Pair = SelectedSpeeds(Item, Maximum);
    return SpeedTestRating(Item.Ping, Pair.Down, Pair.Up);
}

std::string SpeedTestCellText(const TSpeedTestItem& Item, int Column, int TextType, bool Maximum, bool InBits,
                              const TFormatter& Formatter) {
    if (TextType == ttStatic) return {};
    const bool Raw = TextType == ttExportRaw;
    const TSpeedPair Pair = SelectedSpeeds(Item, Maximum);
    switch (Column) {
        case scTime:
            if (Raw) return FormatDateTime("yyyy-mm-dd hh:nn", Item.Timestamp);
            return Formatter.FormatDateTime(Item.Timestamp, TextType == ui::ttNormal);
        case scPing:
            if (Raw) return std::to_string(Item.Ping);
            return Item.Ping > 0 ? std::to_string(Item.Ping) + " " + Translate("ms") : std::string();
        case scDownload:
        case scUpload: {
            const int64_t Value = Column == scDownload ? Pair.Down : Pair.Up;
            if (Raw) return std::to_string(InBits ? Value * 8 : Value);
            return Formatter.FormatSpeed(static_cast<uint64_t>(std::max<int64_t>(Value, 0)));
        }
        case scRating: {
            const int Stars = SpeedTestItemRating(Item, Maximum);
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

int CompareSpeedTests(const TSpeedTestItem& A, const TSpeedTestItem& B, int Column, bool Maximum) {
    switch (Column) {
        case scTime:
            return A.Timestamp < B.Timestamp ? -1 : A.Timestamp > B.Timestamp ? 1 : 0;
        case scPing:
            return Compare(A.Ping, B.Ping);
        case scDownload:
            return Compare(SelectedSpeeds(A, Maximum).Down, SelectedSpeeds(B, Maximum).Down);
        case scUpload:
            return Compare(SelectedSpeeds(A, Maximum).Up, SelectedSpeeds(B, Maximum).Up);
        case scRating:
            return Compare(SpeedTestItemRating(A, Maximum), SpeedTestItemRating(B, Maximum));
        default:
            return 0;
    }
}

TSpeedLogMaxima SpeedLogMaxima(const std::vector<TSpeedTestItem>& Items) {
    TSpeedLogMaxima M;
    for (const TSpeedTestItem& Item : Items) {
        M.AvgIn = std::max(M.AvgIn, static_cast<uint64_t>(Item.AvgIn));
        M.AvgOut = std::max(M.AvgOut, static_cast<uint64_t>(Item.AvgOut));
        M.MaxIn = std::max(M.MaxIn, static_cast<uint64_t>(Item.MaxIn));
        M.MaxOut = std::max(M.MaxOut, static_cast<uint64_t>(Item.MaxOut));
    }
    return M;
}

TConnInfoLines ConnInfoLines(const std::string& ClientIp, const std::string& IspName, const std::string& Location,
                             const std::string& CountryCode) {
    TConnInfoLines Lines;
    Lines.Line1 = Translate("Your IP address") + ": " + ClientIp;
    if (!IspName.empty()) Lines.Line1 += " " + IspName;
    Lines.Line2 = Translate("Nearest testing server") + ": " + Location;
    if (!CountryCode.empty()) Lines.Line2 += " " + CountryCode;
    return Lines;
}

bool SpeedTestIntervalValid(const std::string& Text) {
    if (Text.empty() || Text.size() > 4) return false;
    if (!std::all_of(Text.begin(), Text.end(), [](char C) { return C >= '0' && C <= '9'; })) return false;
    const int Minutes = std::stoi(Text);
    return Minutes >= 5 && Minutes <= 1440;
}

ui::TRect GaugeBar(ui::TRect Area, int TextRight, int Margin, uint64_t ElapsedSeconds) {
    const int Double = std::max(2 * Margin, 1);
    const int Left = (TextRight + Double - 1) / Double * Double + Margin;
    const int Height = Area.Height() - 2 * static_cast<int>(std::lround(Area.Height() / 2.5));
    const int Width = Area.Right - Left;
    if (Width <= 0 || Height <= 0) return {};
    const int Step = static_cast<int>(std::lround(Width / 30.0));
    const int Length = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(Step) * ElapsedSeconds, Width));
    const int Top = Area.Top + (Area.Height() - Height) / 2;
    return {Left, Top, Left + Length, Top + Height};
}

}  // namespace kovalix
