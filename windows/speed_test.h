#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "core/db.h"
#include "ui/action.h"
#include "ui/canvas.h"
#include "ui/form.h"
#include "ui/panel.h"
#include "windows/speed_test_rules.h"
#include "windows/speed_test_view.h"

namespace kovalix {

namespace ui {
class TCellPaintArgs;
class TImageList;
class TLabel;
class TPopupMenu;
class TSvgImage;
class TTimer;
class TToolBar;
class TToolButton;
struct TCellTextStyle;
class TVirtualNode;
}  // namespace ui

class TLazVirtualStringTree;
class TStateSwitch;

// Two lines, each after its icon (0 and 1 of Icons, drawn only beside a line that is not empty), in a
// rounded box: the public address and the testing server. Four icon heights tall. UI thread only.
class TConnInfo : public ui::TPaintBox {
public:
    explicit TConnInfo(ui::TWindow* Parent);

    ui::TImageList* Icons = nullptr;  // not owned

    const std::string& Line1() const { return FLine1; }
    void SetLine1(const std::string& Value);
    const std::string& Line2() const { return FLine2; }
    void SetLine2(const std::string& Value);

private:
    void LinesChanged();
    void PaintInfo(ui::TCanvas& Canvas, ui::TSize SizePx);

    std::string FLine1, FLine2;
};

// "Speed Meter": the front end of the program's speed-test service (AutoSpeedTest). It starts and
// stops a test, shows its progress in a gauge, the service's view of the client in an information
// panel and the stored results with their stars, newest first; rows of tests made while it is open are
// bold. From it the user schedules tests, saves or clears the log and asks the service again for its
// description. While open it is one of the service's listeners, and it reads the service's progress
// fields on a 500-ms timer. One at a time (ShowSpeedTest); it frees itself when closed. UI thread only.
class TfmSpeedTest : public ui::TForm {
public:
    explicit TfmSpeedTest(ui::TComponent* Owner);
    ~TfmSpeedTest() override;

    // Reads the stored results again. A database error raises.
    void LoadLog();

    // Segment 1 ("Maximum Speed") shows the maxima, segment 0 the averages.
    bool ShowsMaximum() const;
    const std::vector<TSpeedTestItem>& Items() const { return FItems; }
    const TSpeedLogMaxima& Maxima() const { return FMaxima; }
    const TSpeedTestItem* ItemOf(ui::TVirtualNode* Node) const;
    // A test made after the window opened: its row is bold.
    bool IsNew(const TSpeedTestItem& Item) const { return Item.Timestamp > FOpenedAt; }
    int32_t TickCount() const { return FTickCount; }
    const TSpeedGaugeView& GaugeView() const { return FGaugeView; }

    ui::TLabel* lbInfo;
    ui::TToolBar* tbMain;
    ui::TToolButton *tbStart, *tbSchedule, *tbSave, *tbRefresh;
    ui::TPaintBox* pbGauge;
    ui::TPanel* pnSpeedType;
    TStateSwitch* swSpeedType;
    TConnInfo* ConnInfo;
    TLazVirtualStringTree* stSpeedTest;
    ui::TPopupMenu* pmSpeedTest;
    ui::TTimer* tmState;
    ui::TActionList* alSpeedTest;
    ui::TAction *acStart, *acSchedule, *acSave, *acRefresh, *acClear;
    ui::TImageList *ilToolbar, *ilInfo;

private:
    void AddListeners();
    void RemoveListeners();
    // Fills the panel when the description is known (or failed) and shows "Stop" while a test runs.
    void ShowServiceState();
    void ShowStartAction(bool Running);

    // The service's listeners.
    void ServiceReady(TObject* Sender);
    void ServiceFailed(TObject* Sender);
    void TestStarted(TObject* Sender);
    void TestDone(TObject* Sender);

    void acStartExecute();
    void acRefreshExecute();
    void acClearExecute();
    void pbGaugePaint(ui::TCanvas& Canvas, ui::TSize SizePx);
    void stSpeedTestPaintText(ui::TVirtualNode* Node, ui::TCellTextStyle& Style);
    void stSpeedTestBeforeCellPaint(ui::TCellPaintArgs& Args);
    void stSpeedTestAfterCellPaint(ui::TCellPaintArgs& Args);

    std::vector<TSpeedTestItem> FItems;
    TSpeedLogMaxima FMaxima;
    std::unique_ptr<ui::TSvgImage> FStar;
    ui::TBitmap32 FStarBitmap;  // the star at the size last drawn
    TDateTime FOpenedAt = 0;
    int32_t FTickCount = 0;
    TSpeedGaugeView FGaugeView;
};

// Opens the speed-test window, or brings the open one to the front.
TfmSpeedTest* ShowSpeedTest();

}  // namespace kovalix
