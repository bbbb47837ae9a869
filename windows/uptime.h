#pragma once

#include <memory>
#include <string>

#include "ui/action.h"
#include "ui/canvas.h"
#include "ui/form.h"
#include "windows/uptime_rules.h"
#include "windows/uptime_view.h"

namespace kovalix {

namespace ui {
class TCellPaintArgs;
class TCheckBox;
class TMenuItem;
class TPaintBox;
class TPanel;
class TPopupMenu;
class TSvgImage;
class TTimer;
}  // namespace ui

class TLazVirtualStringTree;

// "Connection Monitor": the connectivity monitor's live state in a status box, the switch that turns
// it on and off, and the per-day log of its pings and outages with a star rating. From the log the user
// opens a day's details, clears the log, or exports the raw ping or outage rows. The log reloads after
// every result the monitor stores. One at a time (ShowUptime); it frees itself when closed. UI thread
// only.
class TfmUptime : public ui::TForm {
public:
    explicit TfmUptime(ui::TComponent* Owner);
    ~TfmUptime() override;

    // Reads the log again (TUptimeLog::Apply). A database error raises; the log keeps what it showed.
    void LoadLog();
    // The downtime view of the node's day, modal.
    void OpenDetails(ui::TVirtualNode* Node);
    // Asks for a file, then WriteExport.
    void ExportTo(bool Downtime);
    // Writes every stored ping row (or outage) to FileName, replacing it, in the format its ending names
    // (ExportFormatForFileName). A file that cannot be made or written raises, naming it.
    void WriteExport(const std::string& FileName, bool Downtime);

    const TUptimeLog& Log() const { return *FLog; }
    const TUptimeStatusView& StatusView() const { return FStatusView; }

    ui::TPanel* pnTop;
    ui::TCheckBox* cbEnableUptime;
    ui::TPaintBox* pbStatus;
    TLazVirtualStringTree* stUptime;
    ui::TTimer* tmTimer;
    ui::TActionList* alUptime;
    ui::TAction *acDetails, *acClearLog, *acExportPingData, *acExportDowntimeData;
    ui::TPopupMenu* pmUptime;

private:
    void cbEnableUptimeClick();
    void pbStatusPaint(ui::TCanvas& Canvas, ui::TSize SizePx);
    void stUptimeAfterCellPaint(ui::TCellPaintArgs& Args);
    void acClearLogExecute();
    // The monitor stored a result: the log reloads; an error is shown once until a reload succeeds.
    void UptimeChanged(TObject* Sender);

    std::unique_ptr<TUptimeLog> FLog;
    TUptimeStatusView FStatusView;
    std::unique_ptr<ui::TSvgImage> FStar;
    ui::TBitmap32 FStarBitmap;  // the star at the size last drawn
    bool FReloadFailing = false;
};

// Opens the connection monitor's window, or brings the open one to the front.
TfmUptime* ShowUptime();

}  // namespace kovalix
