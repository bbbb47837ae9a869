#include "windows/uptime.h"

#include <exception>

#include "base/clock.h"
#include "core/formatter.h"
#include "core/lang.h"
#include "core/services/reporting.h"
#include "core/services/uptime.h"
#include "core/settings.h"
#include "shell/common_tree.h"
#include "shell/helpers.h"
#include "shell/single_form.h"
#include "shell/svg_renderer.h"
#include "ui/application.h"
#include "ui/button.h"
#include "ui/menus.h"
#include "ui/panel.h"
#include "ui/svg.h"
#include "ui/timer.h"
#include "windows/downtime.h"

namespace kovalix {

TfmUptime* ShowUptime() { return ShowSingleForm<TfmUptime>(false); }

TfmUptime::TfmUptime(ui::TComponent* Owner) : ui::TForm(Owner) {
    Name = "fmUptime";
    SetCaption("Connection Monitor");
    SetClientSizeDip(750, 430);
    Padding = {15, 15, 15, 15};
    Position = ui::TPosition::ScreenCenter;

    alUptime = new ui::TActionList(this);
    alUptime->Name = "alUptime";
    const auto MakeAction = [this](const char* Name, const char* Caption) {
        auto* A = new ui::TAction(alUptime);
        A->Name = Name;
        A->SetCaption(Caption);
        return A;
    };
    acDetails = MakeAction("acDetails", "Details");
    acDetails->OnExecute = [this](TObject*) { OpenDetails(stUptime->FocusedNode()); };
    acDetails->OnUpdate = [this](TObject*) { acDetails->SetEnabled(stUptime->FocusedNode() != nullptr); };
    acClearLog = MakeAction("acClearLog", "Clear Log");
    acClearLog->OnExecute = [this](TObject*) { acClearLogExecute(); };
    acExportPingData = MakeAction("acExportPingData", "Export Ping Data");
    acExportPingData->OnExecute = [this](TObject*) { ExportTo(false); };
    acExportDowntimeData = MakeAction("acExportDowntimeData", "Export Downtime Data");
    acExportDowntimeData->OnExecute = [this](TObject*) { ExportTo(true); };
    for (ui::TAction* A : {acClearLog, acExportPingData, acExportDowntimeData})
        A->OnUpdate = [this, A](TObject*) { A->SetEnabled(stUptime->RootNodeCount() > 0); };

    pmUptime = new ui::TPopupMenu(this);
    pmUptime->Name = "pmUptime";
    for (const auto& [Name, Action] :
         {std::pair{"pmiDetails", acDetails}, std::pair{"pmiClearLog", acClearLog},
          std::pair<const char*, ui::TAction*>{"-", nullptr}, std::pair{"pmiExportPingData", acExportPingData},
          std::pair{"mmiExportDowntimeData", acExportDowntimeData}}) {
        ui::TMenuItem* Item = pmUptime->Items()->Add(Action ? "" : "-");
        if (!Action) continue;
        Item->Name = Name;
        Item->SetAction(Action);
    }

    pnTop = new ui::TPanel(this);
    pnTop->Name = "pnTop";
    pnTop->SetBevelOuter(ui::TBevelCut::None);
    pnTop->SetAlign(ui::TAlign::Top);
    pnTop->SetAutoSize(true);
    cbEnableUptime = new ui::TCheckBox(pnTop);
    cbEnableUptime->Name = "cbEnableUptime";
    cbEnableUptime->SetCaption("Internet connection status monitoring");
    cbEnableUptime->SetAutoSize(true);
    cbEnableUptime->OnClick = [this](TObject*) { cbEnableUptimeClick(); };

    pbStatus = new ui::TPaintBox(this);
    pbStatus->Name = "pbStatus";
    pbStatus->SetAlign(ui::TAlign::Top);
    pbStatus->SetHeight(66);
    pbStatus->SetBorderSpacing({.Top = 10});
    pbStatus->OnPaint = [this](TObject*, ui::TCanvas& Canvas, ui::TSize SizePx) { pbStatusPaint(Canvas, SizePx); };

    stUptime = new TLazVirtualStringTree(this);
    stUptime->Name = "stUptime";
    stUptime->SetAlign(ui::TAlign::Client);
    stUptime->SetBorderSpacing({.Top = 15});
    stUptime->SetHeaderHeightDip(29);
    stUptime->AddColumn("Date", 200);
    stUptime->AddColumn("Downtime", 120);
    stUptime->AddColumn("Best ping", 120);
    stUptime->AddColumn("Average ping", 120);
    stUptime->AddColumn("Rating", 120);
    stUptime->PopupMenu = pmUptime;
    FLog = std::make_unique<TUptimeLog>(*stUptime);
    stUptime->OnInitNode = [this](TObject*, ui::TVirtualNode*, ui::TVirtualNode* Node, ui::TNodeInitStates&) {
        FLog->InitNode(Node);
    };
    stUptime->OnGetText = [this](TObject*, ui::TVirtualNode* Node, int Column, int TextType, std::string& Text) {
        const TUptimeItem* Item = FLog->ItemOf(Node);
        Text = Item ? UptimeCellText(*Item, Column, TextType, Formatter()) : std::string();
    };
    stUptime->OnCompareNodes = [this](TObject*, ui::TVirtualNode* A, ui::TVirtualNode* B, int Column, int& Result) {
        const TUptimeItem *X = FLog->ItemOf(A), *Y = FLog->ItemOf(B);
        Result = X && Y ? CompareUptimeItems(*X, *Y, Column) : 0;
    };
    stUptime->OnAfterCellPaint = [this](TObject*, ui::TCellPaintArgs& Args) { stUptimeAfterCellPaint(Args); };
    stUptime->OnNodeDblClick = [this](TObject*, const ui::THitInfo& Hit) {
        if (Hit.Node) OpenDetails(Hit.Node);
    };

    tmTimer = new ui::TTimer(this);
    tmTimer->SetInterval(1000);
    tmTimer->OnTimer = [this](TObject*) { pbStatus->Invalidate(); };  // the durations advance

    OnClose = [](TObject*, ui::TCloseAction& Action) { Action = ui::TCloseAction::Free; };

    // FormCreate.
    FStar = ui::TSvgImage::Parse(SvgResource("STAR"));
    Uptime().Listeners.Add(TNotifyEvent::Of<&TfmUptime::UptimeChanged>(this));
    stUptime->SetTreeOptions(tfSortable | tfCopy | tfSaveToFile | tfMultiSelect | tfHeader);
    cbEnableUptime->SetChecked(Uptime().Active());
    try {
        LoadLog();
    } catch (...) {
        Uptime().Listeners.Remove(TNotifyEvent::Of<&TfmUptime::UptimeChanged>(this));
        throw;
    }
}

TfmUptime::~TfmUptime() {
    Uptime().Listeners.Remove(TNotifyEvent::Of<&TfmUptime::UptimeChanged>(this));
    // The nodes point at the log's items: they go first.
    stUptime->SetRootNodeCount(0);
}

void TfmUptime::LoadLog() {
    if (!FLog->Apply(UsageDB().GetUptimeLog())) stUptime->Invalidate();
}

void TfmUptime::UptimeChanged(TObject*) {
    try {
        LoadLog();
        FReloadFailing = false;
    } catch (...) {
        // A database held by another program would otherwise open a box every ten seconds: once per
        // failing streak, and the log keeps what it showed until a reload succeeds.
        if (FReloadFailing) return;
        FReloadFailing = true;
        ui::Application().HandleException(std::current_exception());
    }
    pbStatus->Invalidate();
}

void TfmUptime::cbEnableUptimeClick() {
    TSettings& S = Settings();
    S.EnableUptime = cbEnableUptime->Checked();
    // The wish is stored even when the monitor cannot start (a bad UptimeTargets is told then).
    std::exception_ptr Error;
    try {
        Uptime().SetActive(S.EnableUptime);
    } catch (...) {
        Error = std::current_exception();
    }
    S.Save();
    pbStatus->Invalidate();
    if (Error) std::rethrow_exception(Error);
}

void TfmUptime::pbStatusPaint(ui::TCanvas& Canvas, ui::TSize SizePx) {
    TUptimeStatus Status;
    Status.Active = Uptime().Active();
    if (const TUptimeMonitor* Monitor = Uptime().Monitor(); Status.Active && Monitor) {
        // State first: the moment it began is written before it.
        Status.State = Monitor->State();
        Status.LastBestPing = Monitor->LastBestPing();
        // On the monotonic clock, as the monitor measures outages: a wall clock set meanwhile changes nothing.
        const uint64_t Since = Monitor->StateSinceTickMs(), Tick = TickCountMs();
        Status.Seconds = Tick > Since ? static_cast<int64_t>((Tick - Since) / 1000) : 0;
    }
    const TSettings& S = Settings();
    FStatusView.TextColor = S.TextColor;
    FStatusView.BackColor = S.BackColor;
    const ui::TControlFont Own = Font(), System = ui::MessageFont();
    FStatusView.Font.Family = Own.Family.empty() ? System.Family : Own.Family;
    FStatusView.Font.SizePx = static_cast<float>((Own.SizePt > 0 ? Own.SizePt : System.SizePt) * Dpi()) / 72.0f;
    FStatusView.Paint(Canvas, SizePx, Status, Formatter());
}

void TfmUptime::stUptimeAfterCellPaint(ui::TCellPaintArgs& Args) {
    if (Args.Column != ucRating || Args.Mode != ui::TCellPaintMode::Paint) return;
    const TUptimeItem* Item = FLog->ItemOf(Args.Node);
    if (!Item) return;
    const TStarLayout Layout = StarLayout(Args.CellRect, stUptime->Dpi(), UptimeRating(Item->MeanPing, Item->Downtime));
    if (Layout.Stars.empty()) return;
    const ui::TSize StarSize = Layout.Stars[0].Size();
    if (FStarBitmap.Size() != StarSize) FStarBitmap = FStar->RenderToBitmap(StarSize);
    ui::TCanvas& Canvas = Args.Canvas();
    for (const ui::TRect& Star : Layout.Stars) {
        const ui::TRect At = Star.Offset(Layout.Area.Left, Layout.Area.Top);
        Canvas.DrawBitmap(FStarBitmap, {static_cast<float>(At.Left), static_cast<float>(At.Top),
                                        static_cast<float>(At.Right), static_cast<float>(At.Bottom)});
    }
}

void TfmUptime::OpenDetails(ui::TVirtualNode* Node) {
    const TUptimeItem* Item = FLog->ItemOf(Node);
    if (!Item) return;
    const std::unique_ptr<TfmDowntime> View = std::make_unique<TfmDowntime>(this, Item->Day);
    View->ShowModal();
}

void TfmUptime::acClearLogExecute() {
    if (!AskOkCancel(Translate("Clear the connection uptime log?"))) return;
    UsageDB().ClearUptimeLog();
    LoadLog();
}

void TfmUptime::ExportTo(bool Downtime) {
    std::string FileName;
    if (!ExecuteFileDialog(
            FileName, Language().TranslateDelimited("Plain text|*.txt|CSV|*.csv|HTML|*.htm|XML|*.xml|JSON|*.json", '|'),
            ".txt", true))
        return;
    WriteExport(FileName, Downtime);
}

void TfmUptime::WriteExport(const std::string& FileName, bool Downtime) {
    TFileStream File(FileName);
    {
        const std::unique_ptr<TReportWriter> Writer =
            CreateReportWriter(ExportFormatForFileName(FileName), File, Caption());
        Writer->BeginTable("export", Caption());
        if (Downtime)
            UsageDB().ExportDowntimeRows(*Writer);
        else
            UsageDB().ExportUptimeRows(*Writer);
        Writer->EndTable();
    }
    File.Close();
}

}  // namespace kovalix
