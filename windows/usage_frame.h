#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/common_tree.h"
#include "ui/action.h"
#include "ui/image_list.h"
#include "ui/menus.h"
#include "ui/panel.h"
#include "windows/usage_chart.h"
#include "windows/usage_frame_rules.h"

// The tables of the usage report window: a list tree of usage rows above a bar chart. The window
// fills a frame (Clear, AddRow or AddDataRow per period, EndUpdate); the frame adds the Total row,
// expands rows into days and hours on demand and, for applications, excludes one from the totals.
// The rows' behaviour lives in TUsageRows (shell/usage_frame_rules.h); the frame forwards the tree's
// events to it and keeps the chart in step. User-interface thread only.
namespace kovalix {

class TProcessIconCache;

class TfmUsageFrame : public ui::TPanel {
public:
    using TRowsFactory = std::function<std::unique_ptr<TUsageRows>(ui::TTreeModel& Tree, TKovalixDB& DB)>;

    TfmUsageFrame(ui::TWindow* Parent, const TRowsFactory& MakeRows, TKovalixDB& DB);
    ~TfmUsageFrame() override;

    // Once, before the first fill: the first column's title and the window's filters. Creates the
    // chart, applies the tree's options and, with DisplayOrder 1, shows "Sent" before "Received".
    virtual void Init(const std::string& Title, TUsageFilterProvider FilterProvider);
    void Clear();
    // Rows without traffic are skipped. An empty ChartLabel labels the chart's bar with the row's text.
    void AddRow(const std::string& Caption, const std::string& ChartLabel, const TUsageTotals& Totals);
    void AddDataRow(std::unique_ptr<TTableData> Data, const std::string& ChartLabel, const TUsageTotals& Totals);
    // Adds the Total row and repaints.
    virtual void EndUpdate();
    TTreeUsageItem* ItemOf(ui::TVirtualNode* Node) const { return FRows->ItemOf(Node); }
    TUsageRows& Rows() const { return *FRows; }
    std::uint64_t TotalIn() const { return FRows->TotalIn; }
    std::uint64_t TotalOut() const { return FRows->TotalOut; }

    TLazVirtualStringTree* stUsage;
    ui::TSplitter* Splitter;
    ui::TPanel* BottomPanel;
    ui::TActionList* alMain;
    ui::TPopupMenu* pmUsage;
    ui::TImageList* ImageList;  // the row and the Total row
    TUsageChart* Chart = nullptr;

protected:
    virtual void RowDoubleClicked(ui::TVirtualNode* Node);
    // The selected node when exactly one is selected, else nullptr.
    ui::TVirtualNode* SingleSelected() const;

    void stUsageGetText(ui::TVirtualNode* Node, int Column, int TextType, std::string& Text);
    void stUsagePaintText(ui::TVirtualNode* Node, int Column, ui::TCellTextStyle& Style);
    void stUsageBeforeCellPaint(ui::TCellPaintArgs& Args);
    virtual void stUsageGetImageIndex(ui::TVirtualNode* Node, ui::TImageKind Kind, int Column, int& Index,
                                      ui::TImageList*& Images);

private:
    std::unique_ptr<TUsageRows> FRows;
};

// Periods: days, weeks, months, years and custom days; "Applications" shows a period's applications.
class TfmGeneralUsageFrame : public TfmUsageFrame {
public:
    explicit TfmGeneralUsageFrame(ui::TWindow* Parent, TKovalixDB& DB = UsageDB());
    // Newest period first (the chart's bars too), then the Total row.
    void EndUpdate() override;

    ui::TAction* acProcessInfo;
    ui::TMenuItem* pmiProcessInfo;
    // The window's handler for "Applications": the selected row's first and last day.
    std::function<void(TDateTime DateFrom, TDateTime DateTo)> OnShowProcesses;

private:
    void acProcessInfoUpdate();
    void acProcessInfoExecute();
};

// Applications with their icons; Properties, Open File Location, Search Web and Exclude Application.
class TfmProcessUsageFrame : public TfmUsageFrame {
public:
    explicit TfmProcessUsageFrame(ui::TWindow* Parent, TKovalixDB& DB = UsageDB());

    ui::TAction* acProperties;
    ui::TAction* acOpenLocation;
    ui::TAction* acSearchWeb;
    ui::TAction* acExcluded;
    ui::TMenuItem* pmiProperties;
    ui::TMenuItem* pmiOpenLocation;
    ui::TMenuItem* pmiSearchWeb;
    ui::TMenuItem* pmiExcluded;
    TProcessIconCache* Icons;  // owned by the frame

protected:
    void stUsageGetImageIndex(ui::TVirtualNode* Node, ui::TImageKind Kind, int Column, int& Index,
                              ui::TImageList*& Images) override;

private:
    // The selected application row's data, or nullptr.
    TProcessData* SelectedApplication() const;
    void acExcludedUpdate();
    void acExcludedExecute();
};

// Computers that share usage on the local network.
class TfmComputerUsageFrame : public TfmUsageFrame {
public:
    explicit TfmComputerUsageFrame(ui::TWindow* Parent, TKovalixDB& DB = UsageDB());
};

}  // namespace kovalix
