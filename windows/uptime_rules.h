#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/db.h"
#include "ui/geometry.h"
#include "ui/tree_model.h"

// The connection monitor's windows without a window: the day's star rating, the log's cells, order and
// refill, the rating column's stars, the status box's texts, and the downtime view's bars and rows. The
// uptime window and the downtime view (windows/uptime.h, windows/downtime.h) put them on screen.
// User-interface thread only.
namespace kovalix {

class TFormatter;

// The log's columns, and the downtime view's.
enum : int { ucDate = 0, ucDowntime = 1, ucBestPing = 2, ucMeanPing = 3, ucRating = 4 };
enum : int { dcTime = 0, dcDuration = 1 };

// The day's stars, 1 to 5: the smaller of two marks. Mean ping (ms): 0-19 5, 20-49 4, 50-99 3, 100-150
// 2, above 1. Downtime (s): 0-29 5, 30-119 4, 120-299 3, 300-599 2, from 600 1. A negative value marks 1.
int UptimeRating(int32_t MeanPingMs, int32_t DowntimeSeconds);

// A log cell by text type (ttNormal, ttExport, ttExportRaw). Date: the short date, "Today" and
// "Yesterday" in the normal text only, "yyyy-mm-dd" raw. Downtime: the duration, empty for none; best and
// mean ping: "N ms"; raw the plain numbers. Rating: the stars as U+2605 characters for the export, the
// number raw, nothing normally (the stars are painted). Other columns and types: empty.
std::string UptimeCellText(const TUptimeItem& Item, int Column, int TextType, const TFormatter& Formatter);
// Ascending order of the column's value (-1, 0, 1); another column compares equal.
int CompareUptimeItems(const TUptimeItem& A, const TUptimeItem& B, int Column);

// The log's days behind the tree's nodes, newest first; each node's object is its item.
class TUptimeLog {
public:
    explicit TUptimeLog(ui::TTreeModel& Tree) : FTree(Tree) {}

    // Takes a new reading. With as many days as before, each item takes the new values of its index in
    // place and the nodes stay (their selection and scroll position too): false, the caller repaints.
    // Otherwise the nodes go, the items are replaced and one node per day is made: true.
    bool Apply(const std::vector<TUptimeItem>& Days);
    // The tree's init-node handler: the node's object is the item of its index.
    void InitNode(ui::TVirtualNode* Node);
    // The node's item; nullptr for none.
    const TUptimeItem* ItemOf(ui::TVirtualNode* Node) const;

    std::size_t Count() const { return FItems.size(); }
    const TUptimeItem& operator[](std::size_t Index) const { return *FItems[Index]; }

private:
    ui::TTreeModel& FTree;
    std::vector<std::unique_ptr<TUptimeItem>> FItems;
};

// Where the rating column's stars go in a cell of CellPx at Dpi: Area is the cell shrunk by 3 pixels at
// 96 dpi on every side; each star's box lies within it, relative to its top left: A wide (the smaller of
// a fifth of Area's width and its height plus the 3 pixels), Area's height high, the i-th from i * A.
struct TStarLayout {
    ui::TRect Area;
    std::vector<ui::TRect> Stars;
};
TStarLayout StarLayout(ui::TRect CellPx, int Dpi, int Rating);

// What the status box shows of the monitor (its fields read without a lock) at one moment.
struct TUptimeStatus {
    bool Active = false;       // the monitor is switched on
    uint8_t State = 0;         // TUptimeState: 0 not yet known, 1 up, 2 down
    int32_t LastBestPing = 0;  // ms
    int64_t Seconds = 0;       // since the state began
};
struct TUptimeStatusText {
    std::string Picture;  // "ONLINE" (also while the state is unknown), "OFFLINE", or none while off
    std::string Line1, Line2;
};
// Up: "Online: Ping N ms" and "Uptime: <duration>"; down: "Offline" and "Downtime: <duration>";
// unknown: the online picture and no text; off: nothing.
TUptimeStatusText UptimeStatusText(const TUptimeStatus& Status, const TFormatter& Formatter);

// ---- The downtime view ----

// One hour's bar: the integer mean of its pings (PING_TOTAL div PING_COUNT, toward zero; 0 for a row
// without samples or a negative mean) labelled with the hour in the short time format (an hour outside
// the day: its number).
struct THourlyPing {
    uint64_t AverageMs = 0;
    std::string Label;
};
std::vector<THourlyPing> HourlyPings(const std::vector<TUptimeHour>& Hours);
// An outage's cell: Time the start in the short time format ("yyyy-mm-dd hh:nn:ss" of Day and the start,
// raw); Duration the duration (the seconds, raw). Other columns and types: empty.
std::string DowntimeCellText(const TDowntimeItem& Item, TDateTime Day, int Column, int TextType,
                             const TFormatter& Formatter);
// A ping as the windows show it: "N ms".
std::string PingValueText(int64_t Ms);

}  // namespace kovalix
