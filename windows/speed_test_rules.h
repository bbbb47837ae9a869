#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/db.h"
#include "ui/geometry.h"

// The speed-test window without a window: the stars of a result, the log's cells and order, the
// scheduling dialog's interval and the gauge's progress bar. User-interface thread only.
namespace kovalix {

class TFormatter;

// The log's columns.
enum : int { scTime = 0, scPing = 1, scDownload = 2, scUpload = 3, scRating = 4 };

// Megabits per second of a rate in bytes per second, rounded half to even.
int64_t RateMbit(int64_t BytesPerSecond);
// 1 to 5 stars: the smallest of three marks. Ping P (ms): 0-19 5, 20-49 4, 50-99 3, 100-150 2, below 0
// or above 150 1. Download D (Mbit/s): from 100 5, 50-99 4, 20-49 3, 5-19 2, else 1. Upload U: from 20
// 5, 10-19 4, 5-9 3, 1-4 2, else 1.
int SpeedTestRating(int32_t PingMs, int64_t DownBytesPerSecond, int64_t UpBytesPerSecond);

// The pair the Download and Upload columns show: the averages, or the maxima.
struct TSpeedPair {
    int64_t Down = 0, Up = 0;
};
TSpeedPair SelectedSpeeds(const TSpeedTestItem& Item, bool Maximum);
int SpeedTestItemRating(const TSpeedTestItem& Item, bool Maximum);

// A log cell by text type (ttNormal, ttExport, ttExportRaw). Time: the date and time, with relative day
// names in the normal text only, raw "yyyy-mm-dd hh:nn". Ping: "N ms" above 0, else empty; raw the
// number. Download, Upload: the selected rate formatted; raw in bytes per second, times 8 when InBits.
// Rating: the stars as U+2605 characters for the export, the number raw, nothing normally.
std::string SpeedTestCellText(const TSpeedTestItem& Item, int Column, int TextType, bool Maximum, bool InBits,
                              const TFormatter& Formatter);
// Ascending order of the column's value (-1, 0, 1) for the selected pair.
int CompareSpeedTests(const TSpeedTestItem& A, const TSpeedTestItem& B, int Column, bool Maximum);

// The largest of each figure over the log, compared unsigned, for the usage bars.
struct TSpeedLogMaxima {
    uint64_t AvgIn = 0, AvgOut = 0, MaxIn = 0, MaxOut = 0;
};
TSpeedLogMaxima SpeedLogMaxima(const std::vector<TSpeedTestItem>& Items);

// The information panel once the service described the client: "Your IP address: ADDRESS[ ISP]" and
// "Nearest testing server: LOCATION[ COUNTRY]", translated, each addition only when not empty.
struct TConnInfoLines {
    std::string Line1, Line2;
};
TConnInfoLines ConnInfoLines(const std::string& ClientIp, const std::string& IspName, const std::string& Location,
                             const std::string& CountryCode);

// The scheduling dialog's interval: a whole number of minutes from 5 to 1440.
bool SpeedTestIntervalValid(const std::string& Text);

// The gauge's progress bar in an area (the gauge less its margin Margin at left and right): from the
// text's right edge rounded up to the next multiple of 2 x Margin, plus Margin; the area's height less
// 2 x round(height / 2.5), centred; step round(width / 30); min(step x seconds, width) long.
ui::TRect GaugeBar(ui::TRect Area, int TextRight, int Margin, uint64_t ElapsedSeconds);

}  // namespace kovalix
