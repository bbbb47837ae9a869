#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/db.h"
#include "ui/tree_model.h"

// The usage frames' behaviour that needs no window: the rows' data, the Total row, the comparisons, the
// statements that expand a period into days and a day into hours, and the exclusion of an application
// from the totals. TUsageRows works on any tree model whose nodes hold TTreeUsageItem pointers; the
// frames (windows/usage_frame.h) put it on screen and forward the tree's events to it.
// User-interface thread only; database work under the database's lock.
namespace kovalix {

// The data of a row: its first-column text.
class TTableData {
public:
    explicit TTableData(std::string Text) : Text(std::move(Text)) {}
    virtual ~TTableData() = default;
    virtual std::string ToString() const { return Text; }

    std::string Text;
};

// A row of the applications frame: an application, or one of its days or hours (IsApplication false),
// which carry the application's name, description and exclusion along.
class TProcessData : public TTableData {
public:
    TProcessData(std::string Text, std::string FileName, std::string FileDesc, bool Excluded, bool IsApplication)
        : TTableData(std::move(Text)),
          FileName(std::move(FileName)),
          FileDesc(std::move(FileDesc)),
          Excluded(Excluded),
          IsApplication(IsApplication) {}

    std::string FileName;  // full path of the executable
    std::string FileDesc;  // the key of the application's usage rows
    bool Excluded;
    bool IsApplication;
};

// What each tree node holds; the node owns it (TUsageRows::FreeNode frees it).
class TTreeUsageItem {
public:
    TTreeUsageItem(const TUsageTotals& Totals, std::unique_ptr<TTableData> Data, bool IsTotal)
        : Data(std::move(Data)), IsTotal(IsTotal), Totals(Totals) {}
    std::string ToString() const { return Data ? Data->ToString() : std::string(); }

    std::unique_ptr<TTableData> Data;
    bool IsTotal;
    TUsageTotals Totals;
};

using TUsageItemList = std::vector<std::unique_ptr<TTreeUsageItem>>;
// The window's current filters: hour status, user name and source name (empty: all).
using TUsageFilterProvider = std::function<void(THourStatus& Status, std::string& User, std::string& Adapter)>;

// The grey of excluded applications' rows.
inline constexpr std::uint32_t ExcludedColorDark = 0x808080, ExcludedColorLight = 0xC0C0C0;

// The rows of a usage frame. The virtual operations come first, in the order the frames override them.
class TUsageRows {
public:
    TUsageRows(ui::TTreeModel& Tree, TKovalixDB& DB) : FTree(Tree), FDB(DB) {}
    virtual ~TUsageRows() = default;
    TUsageRows(const TUsageRows&) = delete;
    TUsageRows& operator=(const TUsageRows&) = delete;

    // Whether a row's bytes count in the Total row.
    virtual bool IncludeInTotal(const TTableData& Data) const;
    // -1, 0 or 1 for ascending order: columns 1, 2, 3 by received, sent, both; column 0 by the frame.
    virtual int CompareRows(ui::TVirtualNode* Node1, ui::TVirtualNode* Node2, int Column);
    // A font colour of the row's own; false keeps the tree's.
    virtual bool GetTextColor(const TTreeUsageItem& Item, std::uint32_t& Color) const;
    virtual bool ShowUsageBar(const TTableData& Data) const;
    // Top-level rows can be expanded into days (and days into hours).
    virtual bool RowsHaveChildren() const;
    // Rows per day (newest first) and per recorded hour for the parent row's Data; rows without
    // traffic are left out. The base loads nothing: its rows never expand.
    virtual void LoadDays(TDateTime DateFrom, TDateTime DateTo, const TTableData& Data, TUsageItemList& List);
    virtual void LoadHours(TDateTime DateFrom, TDateTime DateTo, const TTableData& Data, TUsageItemList& List);

    // ---- A fill: Clear, AddRow or AddDataRow per period, EndUpdate. ----
    // Totals to 0; the tree begins an update and is emptied.
    void Clear();
    // Rows without traffic are skipped: nullptr. Otherwise the new top-level item.
    TTreeUsageItem* AddRow(const std::string& Caption, const TUsageTotals& Totals);
    TTreeUsageItem* AddDataRow(std::unique_ptr<TTableData> Data, const TUsageTotals& Totals);
    // Appends the Total row (dated a year after today, so a sort by date puts it past every period)
    // and ends the tree's update. The general frame sorts before.
    virtual void EndUpdate();

    TTreeUsageItem* ItemOf(ui::TVirtualNode* Node) const;
    // The Total row that usage bars measure against: the first top-level row when it is the Total,
    // else the last when it is; nullptr without one.
    ui::TVirtualNode* ReferenceTotalNode();
    // Total := the top-level rows (not their children) that count in the total; returns its node.
    ui::TVirtualNode* RecomputeTotal();

    // ---- Tree events ----
    // Column 0 the row's text; 1, 2, 3 received, sent and both, formatted, or plain decimal for
    // ttExportRaw; nothing for ttStatic and negative columns.
    void GetText(ui::TVirtualNode* Node, int Column, int TextType, std::string& Text);
    // Reads the node's days (a span of days) or hours (one day) into new children. False (refused)
    // for a node without its has-children flag.
    bool Expanding(ui::TVirtualNode* Node);
    // Drops the children, keeping the expand button, so the next expansion reads them again.
    void Collapsing(ui::TVirtualNode* Node);
    void FreeNode(ui::TVirtualNode* Node);
    // Whether Column of the row gets a usage bar, with its value, the Total's value and the colour.
    bool UsageBar(ui::TVirtualNode* Node, int Column, std::uint64_t& Value, std::uint64_t& Maximum,
                  std::uint32_t& Colour);

    // The window's filters; unset: every counted hour, all users and sources.
    TUsageFilterProvider FilterProvider;
    std::uint64_t TotalIn = 0, TotalOut = 0;

protected:
    ui::TTreeModel& Tree() const { return FTree; }
    TKovalixDB& DB() const { return FDB; }
    void GetFilter(THourStatus& Status, std::string& User, std::string& Adapter) const;
    // The usage of each day of DateFrom..DateTo, or of each hour of the day DateFrom, under the window's
    // filters (with FileDesc, of that application only) as items, those without traffic left out;
    // MakeData gives each row's data from its text.
    void LoadRows(TDateTime DateFrom, TDateTime DateTo, bool Hours, const std::string* FileDesc,
                  const std::function<std::unique_ptr<TTableData>(std::string Text)>& MakeData, TUsageItemList& List);
    // Column 1 to 3 by bytes; 0 for column 0 and others.
    static int CompareBytes(const TTreeUsageItem& A, const TTreeUsageItem& B, int Column);

private:
    ui::TVirtualNode* AddItem(ui::TVirtualNode* Parent, std::unique_ptr<TTreeUsageItem> Item, bool HasChildren);

    ui::TTreeModel& FTree;
    TKovalixDB& FDB;
};

// Periods: days, weeks, months, years, custom days. Column 0 sorts by date.
class TGeneralUsageRows : public TUsageRows {
public:
    using TUsageRows::TUsageRows;
    int CompareRows(ui::TVirtualNode* Node1, ui::TVirtualNode* Node2, int Column) override;
    bool RowsHaveChildren() const override { return true; }
    void LoadDays(TDateTime DateFrom, TDateTime DateTo, const TTableData& Data, TUsageItemList& List) override;
    void LoadHours(TDateTime DateFrom, TDateTime DateTo, const TTableData& Data, TUsageItemList& List) override;
    // Newest period first, then the Total row.
    void EndUpdate() override;
};

// Applications, keyed by description; excluded ones are grey, without bars and out of the total.
class TProcessUsageRows : public TUsageRows {
public:
    using TUsageRows::TUsageRows;
    bool IncludeInTotal(const TTableData& Data) const override;
    int CompareRows(ui::TVirtualNode* Node1, ui::TVirtualNode* Node2, int Column) override;
    bool GetTextColor(const TTreeUsageItem& Item, std::uint32_t& Color) const override;
    bool ShowUsageBar(const TTableData& Data) const override;
    bool RowsHaveChildren() const override { return true; }
    void LoadDays(TDateTime DateFrom, TDateTime DateTo, const TTableData& Data, TUsageItemList& List) override;
    void LoadHours(TDateTime DateFrom, TDateTime DateTo, const TTableData& Data, TUsageItemList& List) override;

    // Excludes (or includes again) the application of Node, an application row: it and its shown
    // descendants take the state; every PROCESS row with its description is marked, every USAGE row
    // with per-application rows becomes the sum of its applications that are not excluded (one
    // transaction), and the Total row is recomputed. Returns the Total row's node.
    ui::TVirtualNode* SetExcluded(ui::TVirtualNode* Node, bool Excluded);
};

// Computers sharing usage on the local network: column 0 by name, the Total row last either way.
class TComputerUsageRows : public TUsageRows {
public:
    using TUsageRows::TUsageRows;
    int CompareRows(ui::TVirtualNode* Node1, ui::TVirtualNode* Node2, int Column) override;
};

// Texts compared with ASCII letters folded: -1, 0 or 1.
int CompareTextFolded(const std::string& A, const std::string& B);

}  // namespace kovalix
