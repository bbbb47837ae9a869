// The applications view's rows over a fake process table and over the program's own table.
#include "shell/processes_rules.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/formatter.h"

namespace kovalix {
namespace {

// One fake process: In and Out are its rates, which the list sums per application.
struct TFakeProcess {
    uint32_t PID;
    std::string Path, Description;
    bool Excluded;
    uint64_t In, Out;
};

// A table of fixed processes; ThrowAt makes the walk fail at that process.
class TFakeTable : public TProcessRateTable {
public:
    std::vector<TFakeProcess> Processes;
    int ThrowAt = -1;
    int Locks = 0;
    bool Locked = false;

    // Fails the test on a nested lock and counts locks, so a test can check one lock per Refresh.
    void Lock() override {
        EXPECT_FALSE(Locked);
        Locked = true;
        ++Locks;
    }
    void Unlock() override {
        EXPECT_TRUE(Locked);
        Locked = false;
    }
    // Expects the lock to be held while walking; throws before visiting the process at ThrowAt.
    void ForEachProcess(const std::function<void(const TProcessRateSample&)>& Visit) override {
        EXPECT_TRUE(Locked);
        for (std::size_t I = 0; I < Processes.size(); ++I) {
            if (static_cast<int>(I) == ThrowAt) throw std::runtime_error("process gone");
            const TFakeProcess& P = Processes[I];
            Visit({P.PID, P.Path, P.Description, P.Excluded, P.In, P.Out});
        }
    }
};

TEST(ProcessRateListTest, OneRowPerPathAndDescriptionWithItsPidsAndSummedRatesLargestFirst) {
    TFakeTable Table;
    Table.Processes = {
        {1, "C:\\b\\browser.exe", "Browser", false, 1000, 100},
        {7, "C:\\m\\mail.exe", "Mail", false, 0, 0},                 // idle
        {2, "C:\\b\\browser.exe", "Browser", false, 3000, 200},      // the same application
        {3, "C:\\t\\torrent.exe", "Torrent", true, 900000, 90000},   // excluded
        {4, "C:\\b\\browser.exe", "Browser Helper", false, 10, 10},  // another description
        {5, "C:\\u\\updater.exe", "Updater", false, 0, 5000},
    };
    // Mail is dropped for carrying nothing and Torrent for being excluded. PIDs 1 and 2 share path
    // and description and merge, while PID 4 differs only in description and stays apart.
    TProcessRateList List;
    List.Refresh(Table);
    EXPECT_FALSE(Table.Locked);
    ASSERT_EQ(List.Count(), 3u);
    // Updater's 5000 out ranks it above Browser's 4000 in and 300 out, so the order is not by
    // download alone.
    EXPECT_EQ(List[0].Description, "Updater");
    EXPECT_EQ(List[1].Description, "Browser");
    EXPECT_EQ(List[1].FileName, "C:\\b\\browser.exe");
    EXPECT_EQ(List[1].In, 4000u);
    EXPECT_EQ(List[1].Out, 300u);
    // PIDs 1 and 2 are joined with a comma and a space.
    EXPECT_EQ(List[1].PIDText(), "1, 2");
    EXPECT_EQ(List[2].Description, "Browser Helper");
    EXPECT_EQ(List[2].PIDText(), "4");

    // Every second starts afresh.
    Table.Processes.resize(1);
    // Only PID 1 is left, and the list is rebuilt rather than merged with the last one.
    List.Refresh(Table);
    ASSERT_EQ(List.Count(), 1u);
    EXPECT_EQ(List[0].PIDText(), "1");
}

TEST(ProcessRateListTest, TheTablesLockIsReleasedWhenAProcessFailsAndNoHalfListIsLeft) {
    TFakeTable Table;
    Table.Processes = {{1, "a.exe", "A", false, 1, 1}, {2, "b.exe", "B", false, 2, 2}};
    Table.ThrowAt = 1;
    TProcessRateList List;
    // The walk throws after visiting PID 1, yet the list keeps nothing and the lock is released.
    EXPECT_THROW(List.Refresh(Table), std::runtime_error);
    EXPECT_FALSE(Table.Locked);
    EXPECT_EQ(List.Count(), 0u);
    Table.ThrowAt = -1;
    List.Refresh(Table);
    EXPECT_EQ(List.Count(), 2u);
    // One lock per Refresh, the failed one included.
    EXPECT_EQ(Table.Locks, 2);
}

TEST(ProcessRateListTest, ThePerApplicationTableGivesEachProcessTheSumOfItsConnectionsRates) {
    TProcessTrack Track;
    const auto Open = [&](uint32_t PID, uint64_t Id, uint64_t In, uint64_t Out) {
        Track.Lock();
        // The resolver names every PID the same program, so all three connections fall into one
        // row; the flow factory gives no holder.
        TConnectionItem* Connection = Track.OpenConnection(
            PID, Id, TConnectionEndpoints{},
            [](uint32_t, std::string& Path, std::string& Description) {
                Path = "C:\\b\\browser.exe";
                Description = "Browser";
                return true;
            },
            [] { return std::unique_ptr<TFlowHolder>(); });
        Connection->AddTraffic(In, Out);
        uint64_t A = 0, B = 0;
        // Closes a second so the added traffic counts as a rate.
        Connection->TickRates(A, B);  // one closed second
        Track.Unlock();
    };
    Open(10, 1, 1000, 10);
    Open(10, 2, 500, 0);
    Open(11, 3, 200, 20);
    TProcessTrackRates Rates(Track);
    TProcessRateList List;
    List.Refresh(Rates);
    ASSERT_EQ(List.Count(), 1u);
    // 1000 + 500 + 200 in and 10 + 0 + 20 out, across PIDs 10 and 11.
    EXPECT_EQ(List[0].In, 1700u);
    EXPECT_EQ(List[0].Out, 30u);
    EXPECT_EQ(List[0].PIDs.size(), 2u);
}

TEST(ProcessRateListTest, CellsAndHeaderSorting) {
    // Fields are In, Out, file name, description and PIDs: A downloads 2048 and uploads 10, B
    // downloads 10 and uploads 4096.
    const TProcessRateItem A{2048, 10, "a.exe", "alpha", {1}}, B{10, 4096, "b.exe", "Beta", {2}};
    TFormatter Formatter;
    EXPECT_EQ(ProcessRateCellText(A, pcApplication, Formatter), "alpha");
    EXPECT_EQ(ProcessRateCellText(A, pcDownload, Formatter), Formatter.FormatSpeed(2048, "\u25BC"));
    EXPECT_EQ(ProcessRateCellText(B, pcUpload, Formatter), Formatter.FormatSpeed(4096, "\u25B2"));
    // Column 3 is past the last column, so its text is empty and it compares equal.
    EXPECT_EQ(ProcessRateCellText(B, 3, Formatter), "");
    EXPECT_NE(ProcessRateCellText(A, pcDownload, Formatter).find("\u25BC"), std::string::npos);
    const struct { int Column, Result; } Cases[] = {{pcApplication, -1}, {pcDownload, 1}, {pcUpload, -1}, {3, 0}};
    for (const auto& Case : Cases) {
        EXPECT_EQ(CompareProcessRateItems(A, B, Case.Column), Case.Result) << Case.Column;
        // Swapping the items must negate each result.
        EXPECT_EQ(CompareProcessRateItems(B, A, Case.Column), -Case.Result) << Case.Column;
    }
    // Applications compare without regard to letter case, which is also why alpha sorts before
    // Beta.
    EXPECT_EQ(CompareProcessRateItems(A, {0, 0, "", "ALPHA", {}}, pcApplication), 0);
}

}  // namespace
}  // namespace kovalix
