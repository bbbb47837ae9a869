#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/net/process_track.h"

// The graph window's applications view without a window: one row per application moving data now,
// rebuilt each second from the per-application table. User-interface thread.
namespace kovalix {

class TFormatter;

// One row: the applications of one path and description, their rates summed.
struct TProcessRateItem {
    uint64_t In = 0, Out = 0;  // bytes per second
    std::string FileName;      // the executable's path
    std::string Description;
    std::vector<uint32_t> PIDs;  // in the table's order

    // The process ids joined by ", ".
    std::string PIDText() const;
};

// One process of the table as the list reads it.
struct TProcessRateSample {
    uint32_t PID = 0;
    const std::string& Path;
    const std::string& Description;
    bool Excluded = false;
    uint64_t In = 0, Out = 0;  // the sums of its connections' rates
};

// The table the list reads: the program's per-application table, or a test's.
class TProcessRateTable {
public:
    virtual ~TProcessRateTable() = default;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    // Lock held: every process in the table's order.
    virtual void ForEachProcess(const std::function<void(const TProcessRateSample&)>& Visit) = 0;
};

// TProcessRateTable over a TProcessTrack.
class TProcessTrackRates : public TProcessRateTable {
public:
    explicit TProcessTrackRates(TProcessTrack& Track) : FTrack(Track) {}
    void Lock() override { FTrack.Lock(); }
    void Unlock() override { FTrack.Unlock(); }
    void ForEachProcess(const std::function<void(const TProcessRateSample&)>& Visit) override;

private:
    TProcessTrack& FTrack;
};

class TProcessRateList {
public:
    // Empties the list, then under the table's lock (released on failure too) makes one item per path
    // and description of the processes that are not excluded and move data, and sorts the items by
    // In + Out, largest first.
    void Refresh(TProcessRateTable& Table);

    std::size_t Count() const { return FItems.size(); }
    TProcessRateItem& operator[](std::size_t Index) const { return *FItems[Index]; }

private:
    std::vector<std::unique_ptr<TProcessRateItem>> FItems;
};

// The list's columns.
enum : int { pcApplication = 0, pcDownload = 1, pcUpload = 2 };

// Application: the description; download: "▼ " and the rate of In; upload: "▲ " and the rate of Out.
std::string ProcessRateCellText(const TProcessRateItem& Item, int Column, const TFormatter& Formatter);
// Header sorting: the description (letters compared without case), In, Out; ascending; -1, 0 or 1.
int CompareProcessRateItems(const TProcessRateItem& A, const TProcessRateItem& B, int Column);

}  // namespace kovalix
