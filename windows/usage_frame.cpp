/*
 * Builds the usage frames: a panel with a sortable tree of usage rows above a bottom panel for the
 * bar chart, with a splitter between them. The constructor creates the controls and a rows object
 * from the caller's factory, then sends the tree's text, paint, image, compare, expand, collapse
 * and free events to that rows object. Init creates the chart, so the chart calls below check it
 * for null until Init has run. A fill is Clear, then AddRow or AddDataRow per row, then EndUpdate,
 * which finishes the rows and repaints the chart. Subclasses add popup-menu actions; the
 * applications frame also supplies icons and the exclude toggle.
 */
#include "windows/usage_frame.h"

#include "core/formatter.h"
#include "core/lang.h"
#include "core/settings.h"
#include "shell/process_icon.h"
#include "shell/process_lookup.h"
#include "shell/process_properties.h"

namespace kovalix {

namespace {

// The frame's two images, drawn at any size: three bars for a period's row, a filled bar with a line
// above it for the Total row.
void DrawRowImage(ui::TBitmap32& Target, bool Total) {
    // Every coordinate is a fraction of the bitmap's size. For a 16 by 16 Total image the thin
    // line is {2, 3, 14, 4} and the block is {2, 8, 14, 14}.
    const int W = Target.Width(), H = Target.Height();
    const ui::TColorA Ink = ui::TColorA::From(ui::MakeColor(70, 110, 170));
    if (Total) {
        Target.FillRect({W / 8, H / 5, W - W / 8, H / 5 + std::max(1, H / 10)}, Ink);
        Target.FillRect({W / 8, H / 2, W - W / 8, H - H / 6}, Ink);
        return;
    }
    // The max(1, ...) keeps bars and gaps at least one pixel wide on tiny bitmaps. At 16 by 16 the
    // bars are 3 wide with 1 pixel gaps, start at x 2, 6 and 10, and rise from y 14 to y 6, 2 and
    // 9.
    const int Bar = std::max(1, W / 5);
    const int Heights[] = {H / 2, H - H / 4, H / 3};
    for (int I = 0; I < 3; ++I) {
        const int Left = W / 8 + I * (Bar + std::max(1, W / 10));
        Target.FillRect({Left, H - H / 8 - Heights[I], Left + Bar, H - H / 8}, Ink);
    }
}

}  // namespace

TfmUsageFrame::TfmUsageFrame(ui::TWindow* Parent, const TRowsFactory& MakeRows, TKovalixDB& DB) : ui::TPanel(Parent) {
    SetBevelOuter(ui::TBevelCut::None);
    alMain = new ui::TActionList(this);
    pmUsage = new ui::TPopupMenu(this);
    ImageList = new ui::TImageList(this);
    // Image index 0 is the period row and index 1 the Total row; stUsageGetImageIndex depends on
    // this order.
    ImageList->Add([](ui::TBitmap32& Target) { DrawRowImage(Target, false); });
    ImageList->Add([](ui::TBitmap32& Target) { DrawRowImage(Target, true); });

    // Bottom-aligned controls stack upwards in creation order: the chart's panel, then the splitter.
    BottomPanel = new ui::TPanel(this);
    BottomPanel->SetBevelOuter(ui::TBevelCut::None);
    BottomPanel->SetAlign(ui::TAlign::Bottom);
    BottomPanel->SetHeight(150);
    // The chart panel never gets shorter than 62 pixels or narrower than 125. The splitter's
    // MinSize repeats the 62, so a drag stops at the same height.
    ui::TSizeConstraints Limits;
    Limits.MinHeight = 62;
    Limits.MinWidth = 125;
    BottomPanel->SetConstraints(Limits);
    Splitter = new ui::TSplitter(this);
    Splitter->SetAlign(ui::TAlign::Bottom);
    Splitter->SetHeight(4);
    Splitter->MinSize = 62;

    // Client alignment lets the tree fill whatever space the bottom panel and the splitter leave.
    stUsage = new TLazVirtualStringTree(this);
    stUsage->SetAlign(ui::TAlign::Client);
    // This is a placeholder title; Init replaces it with SetColumnText(0, Title).
    stUsage->AddColumn("%TITLE%", 295);
    stUsage->AddColumn("Received", 100, ui::THorzAlign::Right);
    stUsage->AddColumn("Sent", 100, ui::THorzAlign::Right);
    stUsage->AddColumn("Total", 100, ui::THorzAlign::Right);
    stUsage->SetImages(ImageList);
    stUsage->PopupMenu = pmUsage;
    // The rows object is built against the finished columns. Every handler below forwards to
    // FRows, so it has to exist before any tree event can fire.
    FRows = MakeRows(*stUsage, DB);

    stUsage->OnGetText = [this](TObject*, ui::TVirtualNode* Node, int Column, int TextType, std::string& Text) {
        stUsageGetText(Node, Column, TextType, Text);
    };
    stUsage->OnPaintText = [this](TObject*, ui::TVirtualNode* Node, int Column, ui::TCellTextStyle& Style) {
        stUsagePaintText(Node, Column, Style);
    };
    stUsage->OnBeforeCellPaint = [this](TObject*, ui::TCellPaintArgs& Args) { stUsageBeforeCellPaint(Args); };
    stUsage->OnGetImageIndex = [this](TObject*, ui::TVirtualNode* Node, ui::TImageKind Kind, int Column, int& Index,
                                      ui::TImageList*& Images) {
        stUsageGetImageIndex(Node, Kind, Column, Index, Images);
    };
    stUsage->OnCompareNodes = [this](TObject*, ui::TVirtualNode* A, ui::TVirtualNode* B, int Column, int& Result) {
        Result = FRows->CompareRows(A, B, Column);
    };
    stUsage->OnExpanding = [this](TObject*, ui::TVirtualNode* Node, bool& Allowed) {
        Allowed = FRows->Expanding(Node);
    };
    // The Allowed flag is left as it is, so the rows object is told about the collapse but cannot
    // refuse it.
    stUsage->OnCollapsing = [this](TObject*, ui::TVirtualNode* Node, bool&) { FRows->Collapsing(Node); };
    stUsage->OnFreeNode = [this](TObject*, ui::TVirtualNode* Node) { FRows->FreeNode(Node); };
    stUsage->OnNodeDblClick = [this](TObject*, const ui::THitInfo& Hit) { RowDoubleClicked(Hit.Node); };
}

TfmUsageFrame::~TfmUsageFrame() {
    // The tree goes with the child windows, after the rows that free its items: free them now.
    stUsage->Clear();
}

void TfmUsageFrame::Init(const std::string& Title, TUsageFilterProvider FilterProvider) {
    FRows->FilterProvider = std::move(FilterProvider);
    // The chart exists only from here on, so Clear, AddDataRow and EndUpdate skip it when it is
    // still null.
    Chart = new TUsageChart(BottomPanel);
    Chart->SetAlign(ui::TAlign::Client);
    Chart->OnFormatValue = [](uint64_t Value, std::string& Text) { Text = Formatter().FormatSize(Value); };
    stUsage->SetColumnText(0, Title);
    TTreeFlags Flags = tfSortable | tfCopy | tfSaveToFile | tfHeader;
    // The tree shows expandable levels only when the rows object reports that its rows have
    // children.
    if (FRows->RowsHaveChildren()) Flags |= tfHierarchy;
    stUsage->SetTreeOptions(Flags);
    if (Settings().DisplayOrder == 1) {
        // Moving column 2 to position 1 and column 1 to position 2 swaps the two traffic columns,
        // so "Sent" is shown before "Received".
        stUsage->SetColumnPosition(2, 1);
        stUsage->SetColumnPosition(1, 2);
    }
}

void TfmUsageFrame::Clear() {
    FRows->Clear();
    if (Chart) Chart->ClearPoints();
}

void TfmUsageFrame::AddRow(const std::string& Caption, const std::string& ChartLabel, const TUsageTotals& Totals) {
    if (Totals.Total() == 0) return;
    AddDataRow(std::make_unique<TTableData>(Caption), ChartLabel, Totals);
}

void TfmUsageFrame::AddDataRow(std::unique_ptr<TTableData> Data, const std::string& ChartLabel,
                               const TUsageTotals& Totals) {
    // A null Item means the rows object did not add the row. In that case no bar is added, so the
    // chart only gets bars for rows the tree received.
    const TTreeUsageItem* Item = FRows->AddDataRow(std::move(Data), Totals);
    if (Item && Chart)
        Chart->AddPoint(Totals.DataIn, Totals.DataOut, ChartLabel.empty() ? Item->ToString() : ChartLabel);
}

void TfmUsageFrame::EndUpdate() {
    FRows->EndUpdate();
    if (Chart) Chart->Invalidate();
}

// This does nothing here, but the double-click handler still calls it for every double-click.
void TfmUsageFrame::RowDoubleClicked(ui::TVirtualNode*) {}

ui::TVirtualNode* TfmUsageFrame::SingleSelected() const {
    return stUsage->SelectedCount() == 1 ? stUsage->GetFirstSelected() : nullptr;
}

void TfmUsageFrame::stUsageGetText(ui::TVirtualNode* Node, int Column, int TextType, std::string& Text) {
    FRows->GetText(Node, Column, TextType, Text);
}

void TfmUsageFrame::stUsagePaintText(ui::TVirtualNode* Node, int, ui::TCellTextStyle& Style) {
    const TTreeUsageItem* Item = ItemOf(Node);
    if (!Item) return;
    // The Total row is recognised by its item flag, not by its position, so it stays bold after
    // sorting.
    if (Item->IsTotal) Style.Font.Bold = true;
    // A row's own colour (an excluded application's grey) would be lost on the selection's.
    std::uint32_t Colour = 0;
    if (!Style.Selected && FRows->GetTextColor(*Item, Colour)) Style.Color = Colour;
}

void TfmUsageFrame::stUsageBeforeCellPaint(ui::TCellPaintArgs& Args) {
    // Other paint modes get no bar, so the usage bar is drawn once, in the paint pass.
    if (Args.Mode != ui::TCellPaintMode::Paint) return;
    std::uint64_t Value = 0, Maximum = 0;
    std::uint32_t Colour = 0;
    // The rows object decides whether a cell gets a bar at all, and supplies its value, its
    // maximum and its colour.
    if (FRows->UsageBar(Args.Node, Args.Column, Value, Maximum, Colour))
        TLazVirtualStringTree::DrawUsageBar(Args, Value, Maximum, Colour);
}

void TfmUsageFrame::stUsageGetImageIndex(ui::TVirtualNode* Node, ui::TImageKind, int Column, int& Index,
                                         ui::TImageList*&) {
    const TTreeUsageItem* Item = ItemOf(Node);
    // Only the first column of a known row gets an index; every other cell keeps whatever index
    // the tree passed in.
    if (Column == 0 && Item) Index = Item->IsTotal ? 1 : 0;
}

// ---- General ----------------------------------------------------------------------------------------

TfmGeneralUsageFrame::TfmGeneralUsageFrame(ui::TWindow* Parent, TKovalixDB& DB)
    : TfmUsageFrame(
          Parent, [](ui::TTreeModel& Tree, TKovalixDB& Db) { return std::make_unique<TGeneralUsageRows>(Tree, Db); },
          DB) {
    acProcessInfo = new ui::TAction(alMain);
    acProcessInfo->SetCaption("Applications");
    acProcessInfo->OnUpdate = [this](TObject*) { acProcessInfoUpdate(); };
    acProcessInfo->OnExecute = [this](TObject*) { acProcessInfoExecute(); };
    pmiProcessInfo = new ui::TMenuItem(pmUsage);
    pmiProcessInfo->SetAction(acProcessInfo);
    pmUsage->Items()->Add(pmiProcessInfo);
}

void TfmGeneralUsageFrame::EndUpdate() {
    // Reversing before the base call means the chart invalidation inside it already sees the new
    // order.
    if (Chart) Chart->Reverse();  // into the tree's order: newest first
    TfmUsageFrame::EndUpdate();
}

void TfmGeneralUsageFrame::acProcessInfoUpdate() {
    const TTreeUsageItem* Item = ItemOf(SingleSelected());
    // Enabled needs a single selected non-Total row and an assigned handler. Visibility depends
    // only on the TrackMode setting, so the item is hidden unless TrackMode is 1.
    acProcessInfo->SetEnabled(Item && !Item->IsTotal && OnShowProcesses);
    acProcessInfo->SetVisible(Settings().TrackMode == 1);
}

void TfmGeneralUsageFrame::acProcessInfoExecute() {
    const TTreeUsageItem* Item = ItemOf(SingleSelected());
    // The conditions repeat those of the update handler, so an execute without a handler or on the
    // Total row does nothing.
    if (Item && !Item->IsTotal && OnShowProcesses) OnShowProcesses(Item->Totals.RangeStart, Item->Totals.RangeEnd);
}

// ---- Applications -----------------------------------------------------------------------------------

TfmProcessUsageFrame::TfmProcessUsageFrame(ui::TWindow* Parent, TKovalixDB& DB)
    : TfmUsageFrame(
          Parent, [](ui::TTreeModel& Tree, TKovalixDB& Db) { return std::make_unique<TProcessUsageRows>(Tree, Db); },
          DB) {
    Icons = new TProcessIconCache(this);
    // Shared by Properties, Open File Location and Search Web: each of them is enabled only while
    // exactly one application row is selected.
    const auto WhenSelected = [this](ui::TAction* Action) { Action->SetEnabled(SelectedApplication() != nullptr); };
    acProperties = new ui::TAction(alMain);
    acProperties->SetCaption("Properties");
    acProperties->OnUpdate = [this, WhenSelected](TObject*) { WhenSelected(acProperties); };
    acProperties->OnExecute = [this](TObject*) {
        const TProcessData* Data = SelectedApplication();
        if (!Data) return;
        auto* Properties = new TfmProcessProperties(ParentForm());
        Properties->AddProperty(Translate("Application"), Data->FileName);
        Properties->AddProperty(Translate("Description"), Data->ToString());
        Properties->Show();
    };
    acOpenLocation = new ui::TAction(alMain);
    acOpenLocation->SetCaption("Open File Location");
    acOpenLocation->OnUpdate = [this, WhenSelected](TObject*) { WhenSelected(acOpenLocation); };
    acOpenLocation->OnExecute = [this](TObject*) {
        if (const TProcessData* Data = SelectedApplication()) ProcessLookup().OpenFileLocation(Data->FileName);
    };
    acSearchWeb = new ui::TAction(alMain);
    acSearchWeb->SetCaption("Search Web");
    acSearchWeb->OnUpdate = [this, WhenSelected](TObject*) { WhenSelected(acSearchWeb); };
    acSearchWeb->OnExecute = [this](TObject*) {
        if (const TProcessData* Data = SelectedApplication()) ProcessLookup().SearchWeb(Data->ToString());
    };
    acExcluded = new ui::TAction(alMain);
    acExcluded->SetCaption("Exclude Application");
    acExcluded->SetAutoCheck(true);
    acExcluded->OnUpdate = [this](TObject*) { acExcludedUpdate(); };
    acExcluded->OnExecute = [this](TObject*) { acExcludedExecute(); };

    // Pointers to the member fields let one loop create, bind and store each menu item. The two
    // arrays must stay in the same order, and that order is also the menu's order.
    ui::TMenuItem** Items[] = {&pmiProperties, &pmiOpenLocation, &pmiSearchWeb, &pmiExcluded};
    ui::TAction* Actions[] = {acProperties, acOpenLocation, acSearchWeb, acExcluded};
    for (int I = 0; I < 4; ++I) {
        *Items[I] = new ui::TMenuItem(pmUsage);
        (*Items[I])->SetAction(Actions[I]);
        pmUsage->Items()->Add(*Items[I]);
    }
}

TProcessData* TfmProcessUsageFrame::SelectedApplication() const {
    const TTreeUsageItem* Item = ItemOf(SingleSelected());
    // The dynamic_cast yields null for rows whose data is not TProcessData, and those rows count
    // as no application.
    auto* Data = Item ? dynamic_cast<TProcessData*>(Item->Data.get()) : nullptr;
    return Data && Data->IsApplication ? Data : nullptr;
}

void TfmProcessUsageFrame::acExcludedUpdate() {
    const TTreeUsageItem* Item = ItemOf(SingleSelected());
    const auto* Data = Item ? dynamic_cast<const TProcessData*>(Item->Data.get()) : nullptr;
    acExcluded->SetEnabled(Data && Data->IsApplication);
    // Enabled and Checked are set separately, so a row that is not an application shows unchecked
    // and disabled.
    acExcluded->SetChecked(Data && Data->Excluded);
}

void TfmProcessUsageFrame::acExcludedExecute() {
    ui::TVirtualNode* Node = SingleSelected();
    // The node is read before this check, but both come from the same single selection.
    if (!SelectedApplication()) return;
    auto& Rows = static_cast<TProcessUsageRows&>(this->Rows());
    // The action's checked state is passed to the rows. When SetExcluded returns the Total node,
    // that node is invalidated before the whole tree is repainted.
    if (ui::TVirtualNode* Total = Rows.SetExcluded(Node, acExcluded->Checked())) stUsage->InvalidateNode(Total);
    stUsage->Invalidate();
}

void TfmProcessUsageFrame::stUsageGetImageIndex(ui::TVirtualNode* Node, ui::TImageKind Kind, int Column, int& Index,
                                                ui::TImageList*& Images) {
    const TTreeUsageItem* Item = ItemOf(Node);
    const auto* Data = Item ? dynamic_cast<const TProcessData*>(Item->Data.get()) : nullptr;
    if (Column == 0 && Data && Data->IsApplication) {
        const int IconIndex = Icons->GetImageIndex(Data->FileName);
        // A negative index from the icon cache falls back to the base class's row picture from the
        // frame's own image list.
        if (IconIndex >= 0) {
            Index = IconIndex;
            Images = Icons;
            return;
        }
    }
    TfmUsageFrame::stUsageGetImageIndex(Node, Kind, Column, Index, Images);
}

// ---- Computers --------------------------------------------------------------------------------------

TfmComputerUsageFrame::TfmComputerUsageFrame(ui::TWindow* Parent, TKovalixDB& DB)
    : TfmUsageFrame(
          Parent, [](ui::TTreeModel& Tree, TKovalixDB& Db) { return std::make_unique<TComputerUsageRows>(Tree, Db); },
          DB) {}

}  // namespace kovalix
