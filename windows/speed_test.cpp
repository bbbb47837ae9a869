/*
 * Builds the speed-meter window and TConnInfo, a painted box of two text lines. The window reaches
 * the speed-test service only through AutoSpeedTest(). It adds four listeners on creation and
 * again after Refresh recreates the service, and removes them on destruction. Its actions start,
 * cancel or recreate the service. Stored results come from UsageDB into FItems, newest first, and
 * each tree node points at one element of FItems, so the tree's nodes are cleared before that
 * vector is replaced or destroyed. A 500-ms timer repaints the gauge, which reads the service's
 * progress fields each time it is painted.
 */
#include "windows/speed_test.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/clock.h"
#include "core/formatter.h"
#include "core/lang.h"
#include "core/services/speed_test_auto.h"
#include "core/settings.h"
#include "shell/common_tree.h"
#include "shell/helpers.h"
#include "shell/image_strip.h"
#include "shell/single_form.h"
#include "shell/svg_renderer.h"
#include "ui/dialogs.h"
#include "ui/image_list.h"
#include "ui/label.h"
#include "ui/menus.h"
#include "ui/owner_draw.h"
#include "ui/svg.h"
#include "ui/timer.h"
#include "ui/tool_bar.h"
#include "windows/sched_speed_test.h"
#include "windows/state_switch.h"
#include "windows/uptime_rules.h"

namespace kovalix {

namespace {

// The SPEED_TOOLBAR strip: the start action shows Stop (0) while a test runs, else Start (1).
enum : int { imStop = 0, imStart = 1, imSchedule = 2, imSave = 3, imRefresh = 4, ToolbarImageCount = 5 };
constexpr int InfoImageCount = 2;  // SPEED_INFO: the address, the server

// Canvas calls take float rectangles; this converts the integer cell and icon rectangles.
ui::TRectF ToF(ui::TRect R) {
    return {static_cast<float>(R.Left), static_cast<float>(R.Top), static_cast<float>(R.Right),
            static_cast<float>(R.Bottom)};
}

}  // namespace

TfmSpeedTest* ShowSpeedTest() { return ShowSingleForm<TfmSpeedTest>(false); }

// ---- TConnInfo -----------------------------------------------------------------------------------------------------

TConnInfo::TConnInfo(ui::TWindow* Parent) : ui::TPaintBox(Parent) {
    SetHeight(4 * 16);
    OnPaint = [this](TObject*, ui::TCanvas& Canvas, ui::TSize SizePx) { PaintInfo(Canvas, SizePx); };
}

// Each setter refreshes the caption and repaints, even when the value is unchanged.
void TConnInfo::SetLine1(const std::string& Value) {
    FLine1 = Value;
    LinesChanged();
}

void TConnInfo::SetLine2(const std::string& Value) {
    FLine2 = Value;
    LinesChanged();
}

void TConnInfo::LinesChanged() {
    // Also the window's text, which tools that read the screen (and the end-to-end tests) see.
    SetCaption(FLine2.empty() ? FLine1 : FLine1 + "\n" + FLine2);
    Invalidate();
}

void TConnInfo::PaintInfo(ui::TCanvas& Canvas, ui::TSize SizePx) {
    // The control's own colours are used unless they resolve to default, in which case the
    // button-face system colours apply.
    const COLORREF Face = ui::ResolveColor(Color(), ui::SystemColor(COLOR_BTNFACE));
    const COLORREF Frame = ui::SystemColor(COLOR_BTNSHADOW);
    const COLORREF Text = ui::ResolveColor(Font().Color, ui::SystemColor(COLOR_BTNTEXT));
    const float W = static_cast<float>(SizePx.Width), H = static_cast<float>(SizePx.Height);
    Canvas.Clear(ui::TColorA::From(Face));
    const ui::TBrush Fill = ui::TBrush::Solid(ui::TColorA::From(Face));
    const ui::TPen Outline = ui::TPen::Solid(ui::TColorA::From(Frame));
    // The half-pixel inset places the one-pixel outline on pixel centres inside the box.
    Canvas.RoundRect({0.5f, 0.5f, W - 0.5f, H - 0.5f}, 5, &Fill, &Outline);

    const int Inset = ui::ScaleDip(5, Dpi());
    const ui::TFont TextFont = ui::CanvasFont(EffectiveFont(), Dpi());
    // Two rows split the height between 2-px margins; a height of 64 gives rows 2..32 and 32..62.
    const int Top = 2, Bottom = SizePx.Height - 2, Middle = (Top + Bottom) / 2;
    const std::pair<const std::string*, ui::TRect> Rows[] = {{&FLine1, {Inset, Top, SizePx.Width - Inset, Middle}},
                                                             {&FLine2, {Inset, Middle, SizePx.Width - Inset, Bottom}}};
    for (int Index = 0; Index < 2; ++Index) {
        const auto& [Line, Half] = Rows[Index];
        // An empty line draws neither its icon nor its text.
        if (Line->empty() || Half.IsEmpty()) continue;
        int TextLeft = Half.Left;
        // Row N uses icon N, and only when the list holds that many images. With an Inset of 5 and
        // a 16-px icon, the text starts 16 + 7 = 23 px right of the row's left edge.
        if (Icons && Index < Icons->Count()) {
            const ui::TSize IconPx = Icons->SizePx(Dpi());
            // The text shifts even if the image is null, so both rows keep the same indent.
            if (const ui::TBitmap32* Icon = Icons->Image(Index, Dpi())) {
                const int IconTop = Half.Top + (Half.Height() - IconPx.Height) / 2;
                Canvas.DrawBitmap(*Icon, ToF({Half.Left, IconTop, Half.Left + IconPx.Width, IconTop + IconPx.Height}));
            }
            TextLeft += IconPx.Width + Inset * 3 / 2;
        }
        ui::TTextFormat Format;
        Format.Vert = ui::TVertAlign::Centre;
        Format.EndEllipsis = true;
        Canvas.DrawString(*Line, TextFont, ToF({TextLeft, Half.Top, Half.Right, Half.Bottom}), ui::TColorA::From(Text),
                          Format);
    }
}

// ---- TfmSpeedTest --------------------------------------------------------------------------------------------------

TfmSpeedTest::TfmSpeedTest(ui::TComponent* Owner) : ui::TForm(Owner) {
    Name = "fmSpeedTest";
    SetCaption("Speed Meter");
    SetClientSizeDip(650, 470);
    Padding = {10, 10, 10, 10};
    Position = ui::TPosition::ScreenCenter;

    ilToolbar = new ui::TImageList(this, 16, 16);
    ilToolbar->Name = "ilToolbar";
    AddSvgStripImages(*ilToolbar, "SPEED_TOOLBAR", ToolbarImageCount);
    ilInfo = new ui::TImageList(this, 16, 16);
    ilInfo->Name = "ilInfo";
    AddSvgStripImages(*ilInfo, "SPEED_INFO", InfoImageCount);

    alSpeedTest = new ui::TActionList(this);
    alSpeedTest->Name = "alSpeedTest";
    const auto MakeAction = [this](const char* Name, const char* Caption, const char* Hint, int Image) {
        auto* A = new ui::TAction(alSpeedTest);
        A->Name = Name;
        A->SetCaption(Caption);
        if (Hint) A->SetHint(Hint);
        A->SetImageIndex(Image);
        return A;
    };
    acStart = MakeAction("acStart", "Start", "Start", imStart);
    acStart->OnExecute = [this](TObject*) { acStartExecute(); };
    // The idle and timer paths ask whether the service exists: at program exit it goes before the
    // windows, and asking for it then would start a new one.
    acStart->OnUpdate = [this](TObject*) { acStart->SetEnabled(AutoSpeedTestExists() && AutoSpeedTest().MetaReady); };
    acSchedule = MakeAction("acSchedule", "Schedule", "Run speed tests automatically", imSchedule);
    acSchedule->OnExecute = [](TObject*) { ShowSchedSpeedTest(); };
    // Schedule is always available, whatever state the service is in.
    acSchedule->OnUpdate = [this](TObject*) { acSchedule->SetEnabled(true); };
    acSave = MakeAction("acSave", "Save", "Save to file", imSave);
    acSave->OnExecute = [this](TObject*) { stSpeedTest->SaveToFileClick(); };
    acRefresh = MakeAction("acRefresh", "Refresh", "Refresh server and IP address", imRefresh);
    acRefresh->OnExecute = [this](TObject*) { acRefreshExecute(); };
    acRefresh->OnUpdate = [this](TObject*) {
        // Refresh is allowed only while the service exists, is not busy and is idle.
        acRefresh->SetEnabled(AutoSpeedTestExists() && !AutoSpeedTest().Busy && AutoSpeedTest().Phase == spIdle);
    };
    acClear = MakeAction("acClear", "Clear Log", nullptr, -1);
    acClear->OnExecute = [this](TObject*) { acClearExecute(); };
    acClear->OnUpdate = [this](TObject*) { acClear->SetEnabled(!FItems.empty()); };

    pmSpeedTest = new ui::TPopupMenu(this);
    pmSpeedTest->Name = "pmSpeedTest";
    // The empty caption comes from the action once SetAction binds it.
    ui::TMenuItem* ClearItem = pmSpeedTest->Items()->Add("");
    ClearItem->Name = "pmiClear";
    ClearItem->SetAction(acClear);

    lbInfo = new ui::TLabel(this);
    lbInfo->Name = "lbInfo";
    lbInfo->SetCaption("This tool lets you measure the speed of your Internet connection.");
    lbInfo->SetAlign(ui::TAlign::Top);
    lbInfo->SetWordWrap(true);
    lbInfo->SetAutoSize(true);

    tbMain = new ui::TToolBar(this);
    tbMain->Name = "tbMain";
    tbMain->SetAlign(ui::TAlign::Top);
    tbMain->SetBorderSpacing({.Top = 6});
    tbMain->SetImages(ilToolbar);
    tbMain->SetShowCaptions(true);
    tbMain->SetList(true);
    tbMain->SetWrapable(false);
    const auto MakeButton = [this](const char* Name, ui::TAction* Action) {
        auto* B = new ui::TToolButton(tbMain);
        B->Name = Name;
        B->SetAction(Action);
        return B;
    };
    tbStart = MakeButton("tbStart", acStart);
    tbSchedule = MakeButton("tbSchedule", acSchedule);
    tbSave = MakeButton("tbSave", acSave);
    tbRefresh = MakeButton("tbRefresh", acRefresh);

    ConnInfo = new TConnInfo(this);
    ConnInfo->Name = "ConnInfo";
    ConnInfo->Icons = ilInfo;
    ConnInfo->SetAlign(ui::TAlign::Top);
    ConnInfo->SetBorderSpacing({.Top = 6});

    pbGauge = new ui::TPaintBox(this);
    pbGauge->Name = "pbGauge";
    pbGauge->SetAlign(ui::TAlign::Top);
    pbGauge->SetHeight(50);
    pbGauge->SetBorderSpacing({.Top = 8});
    pbGauge->OnPaint = [this](TObject*, ui::TCanvas& Canvas, ui::TSize SizePx) { pbGaugePaint(Canvas, SizePx); };

    pnSpeedType = new ui::TPanel(this);
    pnSpeedType->Name = "pnSpeedType";
    pnSpeedType->SetBevelOuter(ui::TBevelCut::None);
    pnSpeedType->SetAlign(ui::TAlign::Top);
    pnSpeedType->SetHeight(26);
    pnSpeedType->SetBorderSpacing({.Top = 8});
    swSpeedType = new TStateSwitch(pnSpeedType);
    swSpeedType->Name = "swSpeedType";
    swSpeedType->SetAlign(ui::TAlign::Right);
    swSpeedType->SetWidth(280);
    swSpeedType->SetItems({Translate("Average Speed"), Translate("Maximum Speed")});
    // Index 1 is "Maximum Speed", which is what ShowsMaximum tests for.
    swSpeedType->SetItemIndex(1);
    // Sorting and cell texts both depend on ShowsMaximum, so a switch resorts the tree and
    // repaints it.
    swSpeedType->OnClick = [this](TObject*) {
        stSpeedTest->Resort();
        stSpeedTest->Invalidate();
    };

    stSpeedTest = new TLazVirtualStringTree(this);
    stSpeedTest->Name = "stSpeedTest";
    stSpeedTest->SetAlign(ui::TAlign::Client);
    stSpeedTest->SetBorderSpacing({.Top = 6});
    stSpeedTest->SetHeaderHeightDip(25);
    stSpeedTest->AddColumn("Time", 150);
    stSpeedTest->AddColumn("Ping", 80, ui::THorzAlign::Right);
    stSpeedTest->AddColumn("Download", 140, ui::THorzAlign::Right);
    stSpeedTest->AddColumn("Upload", 140, ui::THorzAlign::Right);
    stSpeedTest->AddColumn("Rating", 100);
    stSpeedTest->PopupMenu = pmSpeedTest;
    // Binds each node to the FItems element at its index; an index past the end gets null, and
    // every handler checks for null.
    stSpeedTest->OnInitNode = [this](TObject*, ui::TVirtualNode*, ui::TVirtualNode* Node, ui::TNodeInitStates&) {
        const unsigned Index = stSpeedTest->NodeIndex(Node);
        stSpeedTest->SetNodeObject(Node, Index < FItems.size() ? &FItems[Index] : nullptr);
    };
    stSpeedTest->OnGetText = [this](TObject*, ui::TVirtualNode* Node, int Column, int TextType, std::string& Text) {
        const TSpeedTestItem* Item = ItemOf(Node);
        Text =
            Item ? SpeedTestCellText(*Item, Column, TextType, ShowsMaximum(), Settings().DisplayUnit == 1, Formatter())
                 : std::string();
    };
    stSpeedTest->OnCompareNodes = [this](TObject*, ui::TVirtualNode* A, ui::TVirtualNode* B, int Column, int& Result) {
        const TSpeedTestItem *X = ItemOf(A), *Y = ItemOf(B);
        // A node without an item compares equal to any other node.
        Result = X && Y ? CompareSpeedTests(*X, *Y, Column, ShowsMaximum()) : 0;
    };
    stSpeedTest->OnPaintText = [this](TObject*, ui::TVirtualNode* Node, int, ui::TCellTextStyle& Style) {
        stSpeedTestPaintText(Node, Style);
    };
    stSpeedTest->OnBeforeCellPaint = [this](TObject*, ui::TCellPaintArgs& Args) { stSpeedTestBeforeCellPaint(Args); };
    stSpeedTest->OnAfterCellPaint = [this](TObject*, ui::TCellPaintArgs& Args) { stSpeedTestAfterCellPaint(Args); };

    tmState = new ui::TTimer(this);
    tmState->SetInterval(500);
    // FTickCount counts ticks since the last TestStarted and goes into the gauge state.
    tmState->OnTimer = [this](TObject*) {
        pbGauge->Invalidate();
        ++FTickCount;
    };

    // Closing frees the form, so the destructor removes the listeners.
    OnClose = [](TObject*, ui::TCloseAction& Action) { Action = ui::TCloseAction::Free; };

    // FormCreate.
    FOpenedAt = Now();
    // Listeners are added before the try block so that a failure inside it removes them again and
    // empties the tree before rethrowing.
    AddListeners();
    try {
        stSpeedTest->SetTreeOptions(tfSortable | tfCopy | tfMultiSelect | tfHeader);
        // With display order 1, the Upload and Download columns swap positions.
        if (Settings().DisplayOrder == 1) {
            stSpeedTest->SetColumnPosition(scUpload, scDownload);
            stSpeedTest->SetColumnPosition(scDownload, scUpload);
        }
        LoadLog();
        FStar = ui::TSvgImage::Parse(SvgResource("STAR"));
    } catch (...) {
        RemoveListeners();
        stSpeedTest->SetRootNodeCount(0);
        throw;
    }
    // Catches up with anything the service reached before the listeners existed: a ready or failed
    // description, or a test already running.
    ShowServiceState();
}

TfmSpeedTest::~TfmSpeedTest() {
    RemoveListeners();
    // The nodes point at the items: they go first.
    stSpeedTest->SetRootNodeCount(0);
}

// The four listeners go to the service of the moment; adding one it holds adds nothing.
void TfmSpeedTest::AddListeners() {
    TAutoSpeedTest& Service = AutoSpeedTest();
    TAutoSpeedTest::AddListener(Service.ReadyListeners, TNotifyEvent::Of<&TfmSpeedTest::ServiceReady>(this));
    TAutoSpeedTest::AddListener(Service.FailedListeners, TNotifyEvent::Of<&TfmSpeedTest::ServiceFailed>(this));
    TAutoSpeedTest::AddListener(Service.StartedListeners, TNotifyEvent::Of<&TfmSpeedTest::TestStarted>(this));
    TAutoSpeedTest::AddListener(Service.DoneListeners, TNotifyEvent::Of<&TfmSpeedTest::TestDone>(this));
}

void TfmSpeedTest::RemoveListeners() {
    // At program exit the service may be gone already: asking for it would start a new one.
    if (!AutoSpeedTestExists()) return;
    TAutoSpeedTest& Service = AutoSpeedTest();
    Service.ReadyListeners.Remove(TNotifyEvent::Of<&TfmSpeedTest::ServiceReady>(this));
    Service.FailedListeners.Remove(TNotifyEvent::Of<&TfmSpeedTest::ServiceFailed>(this));
    Service.StartedListeners.Remove(TNotifyEvent::Of<&TfmSpeedTest::TestStarted>(this));
    Service.DoneListeners.Remove(TNotifyEvent::Of<&TfmSpeedTest::TestDone>(this));
}

void TfmSpeedTest::ShowServiceState() {
    TAutoSpeedTest& Service = AutoSpeedTest();
    // A ready description wins over a failed one. Nothing here resets the action to "Start".
    if (Service.MetaReady)
        ServiceReady(&Service);
    else if (Service.DescriptionFailed)
        ServiceFailed(&Service);
    if (Service.Busy || Service.Phase != spIdle) ShowStartAction(true);
}

void TfmSpeedTest::ShowStartAction(bool Running) {
    const std::string Text = Translate(Running ? "Stop" : "Start");
    acStart->SetCaption(Text);
    acStart->SetHint(Text);
    acStart->SetImageIndex(Running ? imStop : imStart);
}

bool TfmSpeedTest::ShowsMaximum() const { return swSpeedType->ItemIndex() == 1; }

const TSpeedTestItem* TfmSpeedTest::ItemOf(ui::TVirtualNode* Node) const {
    return stSpeedTest->NodeObject<TSpeedTestItem>(Node);
}

void TfmSpeedTest::LoadLog() {
    std::vector<TSpeedTestItem> Items = UsageDB().GetSpeedTests();
    // Newest first, as the log is read.
    std::reverse(Items.begin(), Items.end());
    // The root count drops to zero before FItems is replaced, so no node points into the old
    // vector; then the nodes are rebuilt and sorted under the current sort. FMaxima scales the
    // bars.
    stSpeedTest->SetRootNodeCount(0);
    FItems = std::move(Items);
    FMaxima = SpeedLogMaxima(FItems);
    stSpeedTest->SetRootNodeCount(static_cast<unsigned>(FItems.size()));
    stSpeedTest->Resort();
    stSpeedTest->Invalidate();
}

// ---- The service's listeners ---------------------------------------------------------------------------------------

void TfmSpeedTest::ServiceReady(TObject*) {
    const TAutoSpeedTest& Service = AutoSpeedTest();
    const TConnInfoLines Lines =
        ConnInfoLines(Service.ClientIp, Service.IspName, Service.GetLocationName(), Service.CountryCode);
    ConnInfo->SetLine1(Lines.Line1);
    ConnInfo->SetLine2(Lines.Line2);
}

void TfmSpeedTest::ServiceFailed(TObject*) {
    ConnInfo->SetLine1(AutoSpeedTest().LastError);
    ConnInfo->SetLine2("");
}

void TfmSpeedTest::TestStarted(TObject*) {
    FTickCount = 0;
    ShowStartAction(true);
    pbGauge->Invalidate();
}

void TfmSpeedTest::TestDone(TObject*) {
    const TAutoSpeedTest& Service = AutoSpeedTest();
    // Computed before LoadLog. The retry question appears only when the test stored no result and
    // the user did not cancel it.
    const bool Retry = !Service.ResultStored && !Service.CancelRequested;
    LoadLog();
    ShowStartAction(false);
    pbGauge->Invalidate();
    if (!Retry) return;
    // The question runs a message loop of its own, in which the window may be closed.
    const ui::TWeakRef<TfmSpeedTest> Self(this);
    // Runs through the action, so the click lands in acStartExecute exactly as the toolbar button
    // would.
    if (AskYesNo(Translate("Last speed test was unsuccessful. Do you want to try again?")) && Self) acStart->Execute();
}

// ---- Actions -------------------------------------------------------------------------------------------------------

void TfmSpeedTest::acStartExecute() {
    TAutoSpeedTest& Service = AutoSpeedTest();
    // One action toggles the service: a busy service is cancelled, an idle one starts.
    if (Service.Busy)
        Service.Cancel();
    else
        Service.StartTest();
}

void TfmSpeedTest::acRefreshExecute() {
    // Placeholders stay until ServiceReady or ServiceFailed overwrites them for the new service.
    ConnInfo->SetLine1("...");
    ConnInfo->SetLine2("...");
    RecreateAutoSpeedTest();
    // The new service has no listeners yet; ShowServiceState then fills the panel if it is already
    // ready.
    AddListeners();
    ShowServiceState();
}

void TfmSpeedTest::acClearExecute() {
    // Any result but OK keeps the log.
    if (ui::MessageDlg(Translate("Clear all records?"), ui::TMsgDlgType::Confirmation, ui::mbOKCancel, ui::mrNone,
                       Caption()) != ui::mrOk)
        return;
    UsageDB().ClearSpeedTests();
    LoadLog();
}

// ---- Painting ------------------------------------------------------------------------------------------------------

void TfmSpeedTest::pbGaugePaint(ui::TCanvas& Canvas, ui::TSize SizePx) {
    TSpeedGaugeState State;
    // Without a service, the gauge paints the default state; while idle, the elapsed time is 0.
    if (AutoSpeedTestExists()) {
        const TAutoSpeedTest& Service = AutoSpeedTest();
        State.Phase = Service.Phase;
        State.CurrentRate = Service.CurrentRate;
        State.ElapsedSeconds = State.Phase == spIdle ? 0 : Service.ElapsedSeconds();
    }
    State.TickCount = FTickCount;
    const TSettings& S = Settings();
    FGaugeView.TextColor = S.TextColor;
    FGaugeView.BackColor = S.BackColor;
    FGaugeView.SendColor = S.SendColor;
    FGaugeView.RecvColor = S.RecvColor;
    FGaugeView.MarginPx = ui::ScaleDip(10, Dpi());
    const ui::TControlFont Own = Font(), System = ui::MessageFont();
    FGaugeView.Font.Family = Own.Family.empty() ? System.Family : Own.Family;
    // Font size in px is pt × dpi / 72 × 1.5: a 9-pt font at 96 dpi gives 12 px, scaled to 18 px.
    FGaugeView.Font.SizePx = static_cast<float>((Own.SizePt > 0 ? Own.SizePt : System.SizePt) * Dpi()) / 72.0f * 1.5f;
    FGaugeView.Paint(Canvas, SizePx, State, Formatter());
    // What it shows, as the paint box's text for tools that read the screen.
    pbGauge->SetCaption(FGaugeView.Text());
}

void TfmSpeedTest::stSpeedTestPaintText(ui::TVirtualNode* Node, ui::TCellTextStyle& Style) {
    const TSpeedTestItem* Item = ItemOf(Node);
    if (Item && IsNew(*Item)) Style.Font.Bold = true;
}

void TfmSpeedTest::stSpeedTestBeforeCellPaint(ui::TCellPaintArgs& Args) {
    // Only the painting pass over the Download and Upload columns draws bars.
    if (Args.Mode != ui::TCellPaintMode::Paint || (Args.Column != scDownload && Args.Column != scUpload)) return;
    const TSpeedTestItem* Item = ItemOf(Args.Node);
    if (!Item) return;
    const bool Maximum = ShowsMaximum();
    const TSpeedPair Pair = SelectedSpeeds(*Item, Maximum);
    const bool Down = Args.Column == scDownload;
    const uint64_t Value = static_cast<uint64_t>(Down ? Pair.Down : Pair.Up);
    // The bar's full length is the log's largest value of the same direction and kind (maximum or
    // average), so the largest row fills its cell.
    const uint64_t Largest =
        Down ? (Maximum ? FMaxima.MaxIn : FMaxima.AvgIn) : (Maximum ? FMaxima.MaxOut : FMaxima.AvgOut);
    TLazVirtualStringTree::DrawUsageBar(Args, Value, Largest, Down ? Settings().RecvColor : Settings().SendColor);
}

void TfmSpeedTest::stSpeedTestAfterCellPaint(ui::TCellPaintArgs& Args) {
    if (Args.Column != scRating || Args.Mode != ui::TCellPaintMode::Paint || !FStar) return;
    const TSpeedTestItem* Item = ItemOf(Args.Node);
    // A result with no positive ping gets no stars.
    if (!Item || Item->Ping <= 0) return;
    const TStarLayout Layout =
        StarLayout(Args.CellRect, stSpeedTest->Dpi(), SpeedTestItemRating(*Item, ShowsMaximum()));
    if (Layout.Stars.empty()) return;
    const ui::TSize StarSize = Layout.Stars[0].Size();
    // The star is re-rendered only when the cell's star size changes, for instance after a DPI
    // change.
    if (FStarBitmap.Size() != StarSize) FStarBitmap = FStar->RenderToBitmap(StarSize);
    ui::TCanvas& Canvas = Args.Canvas();
    // Star rectangles are relative to Layout.Area and are shifted into the cell before drawing.
    for (const ui::TRect& Star : Layout.Stars)
        Canvas.DrawBitmap(FStarBitmap, ToF(Star.Offset(Layout.Area.Left, Layout.Area.Top)));
}

}  // namespace kovalix
