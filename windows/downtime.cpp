#include "windows/downtime.h"

#include "core/formatter.h"
#include "shell/common_tree.h"
#include "ui/panel.h"
#include "windows/uptime_rules.h"
#include "windows/usage_chart.h"

namespace kovalix {

namespace {
constexpr int ClientHeightDip = 410;
}  // namespace

TfmDowntime::TfmDowntime(ui::TComponent* Owner, TDateTime Day) : ui::TForm(Owner), FDay(Day) {
    Name = "fmDowntime";
    SetCaption("Downtime");
    SetClientSizeDip(631, ClientHeightDip);
    Padding = {15, 15, 15, 15};
    Position = ui::TPosition::OwnerFormCenter;

    ui::TControlFont Bold;
    Bold.Bold = true;
    dbTitle = new ui::TDividerBevel(this);
    dbTitle->Name = "dbTitle";
    dbTitle->SetCaption("Average ping");
    dbTitle->SetFont(Bold);
    dbTitle->SetAlign(ui::TAlign::Top);
    dbTitle->SetAutoSize(true);
    dbTitle->SetBorderSpacing({.Bottom = 10});
    CreateChart();
    dbBottom = new ui::TDividerBevel(this);
    dbBottom->Name = "dbBottom";
    dbBottom->SetCaption("Downtime");
    dbBottom->SetFont(Bold);
    dbBottom->SetAlign(ui::TAlign::Top);
    dbBottom->SetAutoSize(true);
    dbBottom->SetBorderSpacing({.Top = 10, .Bottom = 10});

    stDowntime = new TLazVirtualStringTree(this);
    stDowntime->Name = "stDowntime";
    stDowntime->SetAlign(ui::TAlign::Client);
    stDowntime->AddColumn("Time", 300);
    stDowntime->AddColumn("Duration", 150);
    stDowntime->SetAutoSizeColumn(dcTime);  // the spare width
    stDowntime->SetTreeOptions(tfSortable | tfCopy | tfSaveToFile | tfMultiSelect | tfHeader);
    stDowntime->OnGetText = [this](TObject*, ui::TVirtualNode* Node, int Column, int TextType, std::string& Text) {
        const auto* Item = stDowntime->NodeObject<TDowntimeItem>(Node);
        Text = Item ? DowntimeCellText(*Item, FDay, Column, TextType, Formatter()) : std::string();
    };
    stDowntime->OnInitNode = [this](TObject*, ui::TVirtualNode*, ui::TVirtualNode* Node, ui::TNodeInitStates&) {
        const unsigned Index = stDowntime->NodeIndex(Node);
        stDowntime->SetNodeObject(Node, Index < FItems.size() ? &FItems[Index] : nullptr);
    };

    LoadPings();
    LoadOutages();
}

TfmDowntime::~TfmDowntime() {
    // The nodes point into the items: they go first.
    stDowntime->SetRootNodeCount(0);
}

void TfmDowntime::CreateChart() {
    Chart = new TUsageChart(this);
    Chart->Name = "Chart";
    Chart->SetAlign(ui::TAlign::Top);
    // Half the window's client height as designed: the live size is not known before the window exists.
    Chart->SetHeight(ClientHeightDip / 2);
    Chart->SetMode(cmReceived);
    Chart->SetRawValues(true);  // milliseconds, not bytes
    Chart->OnFormatValue = [](uint64_t Value, std::string& Text) { Text = PingValueText(static_cast<int64_t>(Value)); };
}

void TfmDowntime::LoadPings() {
    for (const THourlyPing& Bar : HourlyPings(UsageDB().GetUptimeHours(FDay)))
        Chart->AddPoint(Bar.AverageMs, 0, Bar.Label);
    Chart->Invalidate();
}

void TfmDowntime::LoadOutages() {
    FItems = UsageDB().GetDowntimes(FDay);
    stDowntime->SetRootNodeCount(static_cast<unsigned>(FItems.size()));
}

}  // namespace kovalix
