/*
 * Builds one form that holds a wide set of toolkit controls and wires each event handler to Note,
 * which appends a "Source.Event detail" line to Log so a caller can check with Logged which
 * handlers fired and in what order. The constructor first creates the shared image list and
 * actions, because the popup, tool bar, combo box and tree refer to them by index. It then docks
 * the status strip, the left pane, the middle pane, the splitter and the client-aligned page
 * control. BuildTree and BuildList fill virtual trees whose nodes carry only an integer, and every
 * cell's text is computed from that integer on demand. BuildChart and BuildUsage fill the chart
 * from a formula and the usage frame from a freshly filled in-memory database.
 */
#include "ui_win/gallery.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/clock.h"
#include "base/datetime.h"
#include "core/formatter.h"
#include "core/settings.h"
#include "ui/svg.h"

namespace kovalix::ui {

namespace {

constexpr int RootCount = 200;
constexpr int ChildrenPerRoot = 3;

// Small artwork for the image list, drawn at whatever size the DPI asks for.
constexpr const char* IconSvgs[] = {
    R"svg(<svg viewBox="0 0 16 16"><path d="M8 2a6 6 0 1 0 6 6h-2a4 4 0 1 1-4-4V2z" fill="#2a7ad5"/><path d="M8 0v6l3-3z" fill="#2a7ad5"/></svg>)svg",
    R"svg(<svg viewBox="0 0 16 16"><rect x="1" y="1" width="14" height="14" rx="2" fill="#fff" stroke="#555"/><path d="M1 6h14M1 11h14M6 1v14M11 1v14" stroke="#888"/></svg>)svg",
    R"svg(<svg viewBox="0 0 16 16"><defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#7ed36b"/><stop offset="1" stop-color="#2f8f1f"/></linearGradient></defs><circle cx="8" cy="8" r="7" fill="url(#g)"/></svg>)svg",
    R"svg(<svg viewBox="0 0 16 16"><path d="M2 3h12M2 8h12M2 13h12" stroke="#333" stroke-width="2" stroke-linecap="round"/></svg>)svg",
};

// Parses the SVG text once and returns a renderer that captures the parsed image in a shared_ptr.
// Every call the image list makes then reuses that single parse, and the image lives as long as
// any copy of the lambda.
TImageRenderer SvgRenderer(const char* Text) {
    auto Image = std::shared_ptr<TSvgImage>(TSvgImage::Parse(Text));
    return [Image](TBitmap32& Target) {
        auto Canvas = CreateCanvas(Target);
        // The target rectangle covers the whole bitmap, so the 16-unit viewBox is scaled to
        // whatever pixel size the list asks for.
        Image->Render(*Canvas, {0, 0, static_cast<float>(Target.Width()), static_cast<float>(Target.Height())});
    };
}

// The node data is the integer itself stored in the pointer value, not an address. This reads the
// integer back; for example, root 4 gives 40 and its second child gives 42.
std::intptr_t NodeNumber(TVirtualTree* Tree, TVirtualNode* Node) {
    return reinterpret_cast<std::intptr_t>(Tree->NodeData(Node));
}

}  // namespace

TGalleryForm::TGalleryForm() : TForm(nullptr) {
    SetCaption("Toolkit gallery");
    SetClientSizeDip(1040, 640);
    Position = TPosition::ScreenCenter;
    Constraints.MinWidth = 760;
    Constraints.MinHeight = 480;

    // Entries get indexes 0 to 3 in the order of IconSvgs; the actions, the tool button, the combo
    // items and the tree's image callback all pick icons by these indexes.
    Images = new TImageList(this, 16, 16);
    for (const char* Svg : IconSvgs) Images->Add(SvgRenderer(Svg));

    Actions = new TActionList(this);
    ActRefresh = new TAction(Actions);
    ActRefresh->SetCaption("&Refresh");
    ActRefresh->SetImageIndex(0);
    ActRefresh->SetShortCut(MakeShortCut(VK_F5, 0));
    // F5 is registered on the action, so the test can press it while the tree has the focus and
    // still expects "Refresh.Execute".
    ActRefresh->OnExecute = [this](TObject*) { Note("Refresh.Execute"); };
    ActShowGrid = new TAction(Actions);
    ActShowGrid->SetCaption("Grid lines");
    ActShowGrid->SetImageIndex(1);
    // With AutoCheck the action's checked state flips before OnExecute runs, so the handler reads
    // the new state. The first execution logs "Grid.Execute on".
    ActShowGrid->SetAutoCheck(true);
    ActShowGrid->OnExecute = [this](TObject*) {
        // Options() is taken as a value, changed and written back with SetOptions; changing the
        // copy alone would have no effect.
        TVirtualTreeOptions O = Tree->Options();
        O.HorzGridLines = O.VertGridLines = ActShowGrid->Checked();
        Tree->SetOptions(O);
        Note(std::string("Grid.Execute ") + (ActShowGrid->Checked() ? "on" : "off"));
    };
    // The grid action is enabled only while the tree is visible, so it greys out when another page
    // is showing.
    ActShowGrid->OnUpdate = [this](TObject*) { ActShowGrid->SetEnabled(Tree->Visible()); };

    Popup = new TPopupMenu(this);
    Popup->Images = Images;
    // Empty captions are fine here: the caption, image and shortcut come from the linked action.
    Popup->Items()->Add("")->SetAction(ActRefresh);
    Popup->Items()->Add("")->SetAction(ActShowGrid);
    Popup->Items()->Add("-");
    // Name points at a string literal, which has static storage, so capturing the pointer by value
    // stays valid after the loop. Sharing GroupIndex 1 as radio items with AutoCheck makes
    // checking one size uncheck the other two.
    for (const char* Name : {"Small", "Medium", "Large"}) {
        TMenuItem* Item =
            Popup->Items()->Add(Name, [this, Name](TObject*) { Note(std::string("Menu.Click ") + Name); });
        Item->RadioItem = true;
        Item->GroupIndex = 1;
        Item->AutoCheck = true;
    }

    ToolBar = new TToolBar(this);
    ToolBar->SetImages(Images);
    ToolBar->SetShowCaptions(true);
    ToolBar->SetList(true);
    BtnRefresh = new TToolButton(ToolBar);
    BtnRefresh->SetAction(ActRefresh);
    BtnGrid = new TToolButton(ToolBar);
    BtnGrid->SetAction(ActShowGrid);
    // In Check style the button stays down while the action is checked; the test checks Down()
    // after a click.
    BtnGrid->SetStyle(TToolButtonStyle::Check);
    auto* Divider = new TToolButton(ToolBar);
    Divider->SetStyle(TToolButtonStyle::Divider);
    BtnMenu = new TToolButton(ToolBar);
    BtnMenu->SetCaption("Options");
    BtnMenu->SetImageIndex(3);
    // In DropDown style the arrow part opens Popup, while the button face fires OnClick and logs
    // "Options.Click".
    BtnMenu->SetStyle(TToolButtonStyle::DropDown);
    BtnMenu->SetDropdownMenu(Popup);
    BtnMenu->OnClick = [this](TObject*) { Note("Options.Click"); };

    StatusBar = new TPanel(this);
    StatusBar->SetAlign(TAlign::Bottom);
    StatusBar->SetHeight(24);
    StatusBar->SetBevelOuter(TBevelCut::Lowered);
    Status = new TLabel(StatusBar);
    Status->SetAlign(TAlign::Client);
    Status->SetBorderSpacing({4, 2, 0, 0, 0});
    Status->SetCaption("Ready");

    // Left: buttons and edits.
    LeftPane = new TPanel(this);
    // The width is given in DIPs. After a resize the test expects exactly Scale(320), because
    // left-aligned panes keep their width and only the client-aligned page control grows.
    LeftPane->SetAlign(TAlign::Left);
    LeftPane->SetWidth(320);
    LeftPane->SetBevelOuter(TBevelCut::None);
    LeftPane->Padding = {8, 8, 4, 8};

    ButtonsBox = new TGroupBox(LeftPane);
    ButtonsBox->SetCaption("Buttons");
    // Both group boxes are top-aligned in LeftPane and stack in creation order. RadioGroup follows
    // them, and CheckGroup, which is client-aligned, takes the remaining height.
    ButtonsBox->SetAlign(TAlign::Top);
    ButtonsBox->SetHeight(112);
    OkButton = new TButton(ButtonsBox);
    OkButton->SetCaption("OK");
    OkButton->SetBoundsDip(8, 8, 80, 26);
    // SetDefault lets Enter click OK from a focused edit and SetCancel lets Esc click Cancel; the
    // tab test presses both keys from NameEdit.
    OkButton->SetDefault(true);
    OkButton->OnClick = [this](TObject*) { Note("OK.Click"); };
    CancelButton = new TButton(ButtonsBox);
    CancelButton->SetCaption("Cancel");
    CancelButton->SetBoundsDip(96, 8, 80, 26);
    CancelButton->SetCancel(true);
    CancelButton->OnClick = [this](TObject*) { Note("Cancel.Click"); };
    Check = new TCheckBox(ButtonsBox);
    Check->SetCaption("Start &automatically");
    Check->SetBoundsDip(8, 42, 200, 20);
    Check->OnClick = [this](TObject*) { Note("Check.Click"); };
    // A user click logs both "Check.Click" and "Check.Change 1". SetChecked from code logs only
    // the Change line, which is what the last test checks.
    Check->OnChange = [this](TObject*) { Note(std::string("Check.Change ") + (Check->Checked() ? "1" : "0")); };
    RadioA = new TRadioButton(ButtonsBox);
    RadioA->SetCaption("Bytes");
    RadioA->SetBoundsDip(8, 66, 90, 20);
    // RadioA and RadioB share ButtonsBox as their parent, so clicking RadioB unchecks RadioA.
    RadioA->SetChecked(true);
    RadioA->OnClick = [this](TObject*) { Note("RadioA.Click"); };
    RadioB = new TRadioButton(ButtonsBox);
    RadioB->SetCaption("Bits");
    RadioB->SetBoundsDip(104, 66, 90, 20);
    RadioB->OnClick = [this](TObject*) { Note("RadioB.Click"); };

    EditsBox = new TGroupBox(LeftPane);
    EditsBox->SetCaption("Edits");
    EditsBox->SetAlign(TAlign::Top);
    EditsBox->SetHeight(250);
    EditsBox->SetBorderSpacing({0, 0, 6, 0, 0});
    NameEdit = new TLabeledEdit(EditsBox);
    // The "&" makes Alt+N move the focus to the edit; the test sends that key while the spin edit
    // has the focus.
    NameEdit->EditLabel()->SetCaption("&Name");
    NameEdit->SetBoundsDip(8, 22, 180, 23);
    NameEdit->SetTextHint("Computer name");
    // Each typed character fires OnChange with the whole text, so typing "pc1" logs "Name.Change
    // p", "Name.Change pc" and "Name.Change pc1".
    NameEdit->OnChange = [this](TObject*) { Note("Name.Change " + NameEdit->Text()); };
    PasswordEdit = new TEdit(EditsBox);
    PasswordEdit->SetBoundsDip(196, 22, 96, 23);
    PasswordEdit->SetPasswordChar(L'\x25CF');
    PasswordEdit->SetText("secret");
    Spin = new TSpinEdit(EditsBox);
    Spin->SetBoundsDip(8, 54, 80, 23);
    // Value range 1 to 60, starting at 10; OnChange logs the new value as a number.
    Spin->SetMinValue(1);
    Spin->SetMaxValue(60);
    Spin->SetValue(10);
    Spin->OnChange = [this](TObject*) { Note("Spin.Change " + std::to_string(Spin->Value())); };
    DatePicker = new TDateTimePicker(EditsBox);
    DatePicker->SetBoundsDip(96, 54, 196, 23);
    DatePicker->SetDate(EncodeDate(2026, 12, 13));
    DatePicker->OnChange = [this](TObject*) { Note("Date.Change"); };
    FileEdit = new TFileNameEdit(EditsBox);
    FileEdit->SetBoundsDip(8, 86, 284, 23);
    // The filter is a sequence of description|patterns pairs; several patterns inside one pair are
    // separated by ";".
    FileEdit->Filter = "Reports|*.html;*.csv|All files|*.*";
    FileEdit->SetText("C:\\Reports\\usage.html");
    Track = new TTrackBar(EditsBox);
    Track->SetBoundsDip(8, 118, 200, 30);
    // Range 0 to 100 with a tick every 10. Setting the position to 10 from code logs "Track.Change
    // 10", one of the two lines the code-change test expects.
    Track->SetRange(0, 100);
    Track->SetFrequency(10);
    Track->SetPosition(75);
    Track->OnChange = [this](TObject*) { Note("Track.Change " + std::to_string(Track->Position())); };
    ColourButton = new TColorButton(EditsBox);
    ColourButton->SetBoundsDip(216, 118, 76, 26);
    ColourButton->SetCaption("Colour");
    ColourButton->SetButtonColor(MakeColor(42, 122, 213));
    Link = new TLabel(EditsBox);
    Link->SetCaption("Open the data folder");
    Link->SetLink(true);
    Link->SetBoundsDip(8, 156, 200, 18);
    Link->OnClick = [this](TObject*) { Note("Link.Click"); };
    // The link reuses the same popup as the tool button's drop-down.
    Link->PopupMenu = Popup;

    RadioGroup = new TRadioGroup(LeftPane);
    RadioGroup->SetCaption("Units");
    RadioGroup->SetAlign(TAlign::Top);
    RadioGroup->SetHeight(70);
    // With three columns the three units fit in one row. Index 1 starts selected, and setting
    // ItemIndex from code logs nothing.
    RadioGroup->SetColumns(3);
    RadioGroup->SetItems({"KB", "MB", "GB"});
    RadioGroup->SetItemIndex(1);
    RadioGroup->SetBorderSpacing({0, 0, 6, 0, 0});
    RadioGroup->OnClick = [this](TObject*) { Note("Units.Click " + std::to_string(RadioGroup->ItemIndex())); };
    CheckGroup = new TCheckGroup(LeftPane);
    CheckGroup->SetCaption("Show");
    // The client alignment gives this group the rest of LeftPane below the boxes above it.
    // OnItemClick passes the index of the clicked box.
    CheckGroup->SetAlign(TAlign::Client);
    CheckGroup->SetColumns(2);
    CheckGroup->SetItems({"Download", "Upload", "Total", "Peak"});
    CheckGroup->SetChecked(0, true);
    CheckGroup->SetChecked(1, true);
    CheckGroup->SetBorderSpacing({0, 0, 6, 0, 0});
    CheckGroup->OnItemClick = [this](TObject*, int Index) { Note("Show.Click " + std::to_string(Index)); };

    // Middle: lists.
    MiddlePane = new TPanel(this);
    // Left-aligned like LeftPane and created after it, so it sits on its right, and it keeps a
    // width of 260.
    MiddlePane->SetAlign(TAlign::Left);
    MiddlePane->SetWidth(260);
    MiddlePane->SetBevelOuter(TBevelCut::None);
    MiddlePane->Padding = {4, 8, 4, 8};
    Combo = new TComboBox(MiddlePane);
    // DropDownList allows selection only, with no typing. OnSelect is the user-selection event:
    // SetItemIndex(0) from code does not log "Combo.Select".
    Combo->SetStyle(TComboStyle::DropDownList);
    Combo->SetAlign(TAlign::Top);
    Combo->SetImages(Images);
    for (const char* Item : {"Refresh", "Grid", "Online", "Lines"}) Combo->AddItem(Item);
    for (int I = 0; I < 4; ++I) Combo->Items().SetImageIndex(I, I);
    Combo->SetItemIndex(2);
    Combo->OnSelect = [this](TObject*) { Note("Combo.Select " + std::to_string(Combo->ItemIndex())); };
    EditCombo = new TComboBox(MiddlePane);
    // DropDown style has an editable text field, so SetText can show a value whether or not it is
    // in the list.
    EditCombo->SetStyle(TComboStyle::DropDown);
    EditCombo->SetAlign(TAlign::Top);
    EditCombo->SetBorderSpacing({0, 0, 6, 0, 0});
    for (const char* Item : {"192.168.1.1", "10.0.0.1", "router.local"}) EditCombo->AddItem(Item);
    EditCombo->SetText("192.168.1.1");
    List = new TListBox(MiddlePane);
    List->SetAlign(TAlign::Top);
    List->SetHeight(110);
    List->SetBorderSpacing({0, 0, 6, 0, 0});
    for (const char* Item : {"Ethernet", "Wi-Fi", "Router (SNMP)", "Gateway (UPnP)", "Applications"})
        List->Items().Add(Item);
    // ItemIndex is read after the click has moved the selection; a click on item 2 logs
    // "List.Click 2".
    List->OnClick = [this](TObject*) { Note("List.Click " + std::to_string(List->ItemIndex())); };
    CheckList = new TCheckListBox(MiddlePane);
    CheckList->SetAlign(TAlign::Top);
    CheckList->SetHeight(100);
    CheckList->SetBorderSpacing({0, 0, 6, 0, 0});
    for (const char* Item : {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday"}) CheckList->Items().Add(Item);
    CheckList->SetChecked(0, true);
    CheckList->OnClickCheck = [this](TObject*, int Index) { Note("Days.Check " + std::to_string(Index)); };
    Values = new TValueListEditor(MiddlePane);
    Values->SetAlign(TAlign::Client);
    Values->SetBorderSpacing({0, 0, 6, 0, 0});
    Values->SetTitleCaptions("Setting", "Value");
    Values->InsertRow("Server", "smtp.example.test");
    Values->InsertRow("Port", "587");
    // InsertRow returns the new row's index, which is used to attach a pick list to the Security
    // value only.
    const int Security = Values->InsertRow("Security", "STARTTLS");
    Values->ItemProps(Security).PickList = {"None", "STARTTLS", "TLS"};
    Values->OnChange = [this](TObject*, int Row) { Note("Values.Change " + std::to_string(Row)); };

    Splitter = new TSplitter(this);
    Splitter->SetAlign(TAlign::Left);
    Splitter->SetWidth(5);

    // Right: pages.
    Pages = new TPageControl(this);
    // As the only client-aligned child it takes whatever the side panes and status strip leave. A
    // resize of the form changes only its size: 100 more pixels of width give exactly 100 more
    // here.
    Pages->SetAlign(TAlign::Client);
    Pages->SetBorderSpacing({0, 8, 8, 8, 8});
    // Page indexes follow creation order: Tree 0, Drawing 1, List 2, Hidden 3, Chart 4, and Usage
    // 5, added later by BuildUsage. The gallery program opens Drawing with index 1.
    TreePage = new TTabSheet(Pages);
    TreePage->SetCaption("Tree");
    DrawingPage = new TTabSheet(Pages);
    DrawingPage->SetCaption("Drawing");
    ListPage = new TTabSheet(Pages);
    ListPage->SetCaption("List");
    HiddenPage = new TTabSheet(Pages);
    HiddenPage->SetCaption("Hidden");
    // The hidden page stays in the page list, but its tab is not shown and Ctrl+Tab from Tree goes
    // straight to Drawing.
    HiddenPage->SetTabVisible(false);
    ChartPage = new TTabSheet(Pages);
    ChartPage->SetCaption("Chart");
    Pages->OnChange = [this](TObject*) { Note("Pages.Change " + std::to_string(Pages->ActivePageIndex())); };

    // Tree must exist before BuildTree, and before any action update runs, because the grid
    // action's handlers dereference it.
    Tree = new TVirtualTree(TreePage);
    Tree->SetAlign(TAlign::Client);
    Tree->SetImages(Images);
    BuildTree();
    BuildList();
    BuildChart();  // sets the graph colours the usage page uses too
    BuildUsage();

    Flow = new TFlowPanel(DrawingPage);
    Flow->SetAlign(TAlign::Top);
    // AutoSize makes the top strip only as tall as its wrapped buttons need, and the paint box
    // below takes the rest.
    Flow->SetAutoSize(true);
    Flow->SetBevelOuter(TBevelCut::None);
    for (const char* Caption : {"Hour", "Day", "Week", "Month", "Year"}) {
        auto* B = new TButton(Flow);
        B->SetCaption(Caption);
        B->SetBoundsDip(0, 0, 64, 26);
        B->SetBorderSpacing({2, 0, 0, 0, 0});
        // Caption is a pointer to a string literal, so capturing it by value keeps it valid for
        // the handler's lifetime.
        B->OnClick = [this, Caption](TObject*) { Note(std::string("Flow.Click ") + Caption); };
    }
    Drawing = new TPaintBox(DrawingPage);
    Drawing->SetAlign(TAlign::Client);
    // The lambda captures nothing: the picture depends only on the current size and is rebuilt on
    // every paint.
    Drawing->OnPaint = [](TObject*, TCanvas& Canvas, TSize Size) {
        const float W = static_cast<float>(Size.Width), H = static_cast<float>(Size.Height);
        Canvas.Clear(TColorA::From(MakeColor(255, 255, 255)));
        const TPen Grid = TPen::Solid(TColorA::From(MakeColor(220, 220, 220)));
        // Three horizontal lines at the quarter heights; for H = 400 they fall at 100, 200 and
        // 300.
        for (int I = 1; I < 4; ++I) Canvas.Line({0, H * I / 4}, {W, H * I / 4}, Grid);
        // A day of traffic: 3,600 points of a smooth curve, area filled with a gradient.
        std::vector<TPointF> Points;
        constexpr int Count = 3600;
        Points.reserve(Count + 2);
        for (int I = 0; I < Count; ++I) {
            // X runs from 0 at I = 0 to exactly W at I = 3599.
            const float X = W * I / (Count - 1);
            // The three sine terms keep V between 0.03 and 0.97. The Y value H - V*0.9*H therefore
            // stays inside the box; for H = 400 and V = 0.5 it is 220.
            const float V =
                0.5f + 0.3f * std::sin(I / 300.0f) + 0.12f * std::sin(I / 23.0f) + 0.05f * std::sin(I / 3.0f);
            Points.push_back({X, H - V * H * 0.9f});
        }
        TPath Area;
        // The polyline is left open, then the path runs down to the bottom-right corner and along
        // the bottom. Close returns it to the first point, so the fill covers the whole area under
        // the curve.
        Area.AddPolyline(Points.data(), Count, false);
        Area.LineTo({W, H});
        Area.LineTo({0, H});
        Area.Close();
        TBrush Fill;
        Fill.Kind = TBrush::TKind::LinearGradient;
        // The gradient runs from top to bottom: alpha 200 at the top fading to 30 at the bottom.
        Fill.Start = {0, 0};
        Fill.End = {0, H};
        Fill.Stops = {{0, TColorA::From(MakeColor(42, 122, 213), 200)},
                      {1, TColorA::From(MakeColor(42, 122, 213), 30)}};
        Canvas.FillPath(Area, Fill);
        // The outline is drawn after the fill so that it lies on top of the gradient.
        Canvas.Polyline(Points.data(), Count, TPen::Solid(TColorA::From(MakeColor(20, 80, 160)), 1.5f));
        TFont Font;
        Font.SizePx = 14;
        Font.Bold = true;
        Canvas.DrawString("Download, last hour", Font, {8, 6, W - 8, 30}, TColorA::From(MakeColor(40, 40, 40)));
    };

    // The form opens with the focus in the name edit.
    ActiveControl = NameEdit;
}

void TGalleryForm::BuildChart() {
    // The graph colours of the first scheme, as a fresh installation has them.
    const kovalix::TColorScheme& Scheme = kovalix::ColorSchemes().front().Scheme;
    // Settings() is shared state, so these four colours apply to every reader of the settings, not
    // only this chart.
    kovalix::TSettings& S = kovalix::Settings();
    S.BackColor = Scheme.BackColor;
    S.TextColor = Scheme.TextColor;
    S.RecvColor = Scheme.RecvColor;
    S.SendColor = Scheme.SendColor;
    Chart = new kovalix::TUsageChart(ChartPage);
    Chart->SetAlign(TAlign::Client);
    // Point values reach the chart's labels as size strings from the formatter.
    Chart->OnFormatValue = [](uint64_t Value, std::string& Text) { Text = kovalix::Formatter().FormatSize(Value); };
    // March: busy weekdays, quiet weekends, a large download on the 14th, uploads a tenth or so.
    static const char* const WeekDays[] = {"Sat", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri"};
    for (int Day = 1; Day <= 31; ++Day) {
        const bool Weekend = (Day - 1) % 7 < 2;
        const double Wave = 1.0 + 0.35 * std::sin(Day * 0.9);
        // For example, day 3 is a weekday: Wave = 1 + 0.35*sin(2.7) ≈ 1.15, giving In ≈ 2.07e9.
        // Out multiplies In by 0.08 + 0.04*cos(5.1) ≈ 0.095, giving about 0.197e9.
        uint64_t In = static_cast<uint64_t>((Weekend ? 0.6e9 : 1.8e9) * Wave);
        if (Day == 14) In += 6'500'000'000u;
        const uint64_t Out = static_cast<uint64_t>(In * (0.08 + 0.04 * std::cos(Day * 1.7)));
        // The label reads, for example, "Sat 1 Mar" for day 1.
        Chart->AddPoint(In, Out, std::string(WeekDays[(Day - 1) % 7]) + " " + std::to_string(Day) + " Mar");
    }
}

void TGalleryForm::BuildList() {
    ListFilter = new TEdit(ListPage);
    ListFilter->SetAlign(TAlign::Top);
    ListFilter->SetBorderSpacing({0, 0, 0, 0, 4});
    ListFilter->SetTextHint("Filter");
    ListTree = new TLazVirtualStringTree(ListPage);
    ListTree->SetAlign(TAlign::Client);
    ListTree->AddColumn("Application", 150);
    ListTree->AddColumn("Received", 90, THorzAlign::Right);
    ListTree->AddColumn("Sent", 90, THorzAlign::Right);
    ListTree->AddColumn("Share", 120);
    ListTree->SetTreeOptions(kovalix::tfSortable | kovalix::tfCopy | kovalix::tfSaveToFile | kovalix::tfMultiSelect |
                             kovalix::tfHeader);
    // The filter is applied again on every change of the edit's text.
    ListFilter->OnChange = [this](TObject*) { ListTree->ApplyFilter(ListFilter->Text()); };
    // 100,000 processes; the received bytes of row N follow a smooth curve so the bars vary.
    constexpr std::uint64_t Rows = 100000;
    const auto Received = [](std::uint64_t N) {
        // (1.2 + sin) ranges from 0.2 to 2.2, so Received(N) lies between 8,000,000 + N and
        // 88,000,000 + N. The bar's maximum, 88,000,000 + Rows, therefore covers the largest value
        // any row can have.
        return static_cast<std::uint64_t>((1.2 + std::sin(static_cast<double>(N) / 7.0)) * 40000000.0) + N;
    };
    ListTree->OnGetText = [this, Received](TObject*, TVirtualNode* Node, int Column, int TextType, std::string& Text) {
        // The node object is the row number itself, 1 to Rows, stored in the pointer value.
        const auto N = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(ListTree->GetNodeObject(Node)));
        // Column 1 is Received(N) and column 2 is N*1000. For N = 7, column 1 is 81,658,846 bytes,
        // shown as "79744 KB", and column 2 is 7000, shown as "6 KB".
        const std::uint64_t Bytes = Column == 1 ? Received(N) : N * 1000;
        switch (Column) {
            case 0:
                Text = "process" + std::to_string(N) + ".exe";
                break;
            case 1:
            case 2:
                // Raw export writes the exact byte count, so copied or saved data keeps full
                // precision instead of whole kilobytes.
                if (TextType == kovalix::ttExportRaw)
                    Text = std::to_string(Bytes);
                else
                    Text = std::to_string(Bytes / 1024) + " KB";
                break;
            default:
                // The Share column has no text; its cell shows only the bar painted in
                // OnAfterCellPaint.
                Text.clear();
        }
    };
    ListTree->OnAfterCellPaint = [this, Received](TObject*, TCellPaintArgs& Args) {
        // Only the Share column gets a bar, and only during the actual paint pass.
        if (Args.Column != 3 || Args.Mode != TCellPaintMode::Paint) return;
        const auto N = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(ListTree->GetNodeObject(Args.Node)));
        TLazVirtualStringTree::DrawUsageBar(Args, Received(N), 88000000 + Rows, MakeColor(0, 120, 215));
    };
    // BeginUpdate and EndUpdate bracket the 100,000 additions, so the tree updates once rather
    // than once per row.
    ListTree->BeginUpdate();
    for (std::uintptr_t N = 1; N <= Rows; ++N) ListTree->AddChild(nullptr, reinterpret_cast<void*>(N));
    ListTree->EndUpdate();
}

void TGalleryForm::BuildUsage() {
    // The page is created after ChartPage, so it becomes the last tab, index 5.
    UsagePage = new TTabSheet(Pages);
    UsagePage->SetCaption("Usage");
    // Thirty days up to today, two sources' hours of a working day each, with a quiet weekend.
    FUsageData = kovalix::TKovalixDB::OpenOrThrow(":memory:");
    kovalix::TKovalixDB& DB = *FUsageData;
    // The time of day is dropped, so Today and each Today - Day are whole dates.
    const TDateTime Today = std::floor(kovalix::Now());
    {
        // The lock lasts only for this block and covers the inserts and the transaction; it is
        // released before the frame is built on the database.
        const auto Lock = DB.Guard();
        DB.Exec("INSERT INTO ADAPTER (ID, NAME, KIND, DESC, ACTIVE) VALUES (1, '{LAN}', 0, 'Ethernet', 1), "
                "(2, '{WIFI}', 0, 'Wi-Fi', 1)");
        DB.Exec("INSERT INTO USER (ID, NAME) VALUES (1, 'user')");
        // One transaction holds every hourly insert; Commit runs after Finalize has released the
        // prepared statement.
        kovalix::TTransaction Transaction(DB);
        DB.Prepare("INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES (:A, 1, :DAY, "
                   ":HOUR, :IN, :OUT)");
        for (int Day = 0; Day < 30; ++Day) {
            // DayOfWeek values 1 and 7 count as the weekend.
            const bool Weekend = DayOfWeek(Today - Day) == 1 || DayOfWeek(Today - Day) == 7;
            // A weekday gets hours 8 to 18 (11 rows) and a weekend day gets hours 8 and 9 (2
            // rows).
            for (int Hour = 8; Hour < (Weekend ? 10 : 19); ++Hour) {
                // Wave lies between 0.3 and 2.3. For day 0, hour 8 it is 1.3 + sin(3.2) ≈ 1.24,
                // giving IN ≈ 111.7e6 and OUT ≈ 14.9e6.
                const double Wave = 1.3 + std::sin(Day * 0.7 + Hour * 0.4);
                // The adapter alternates by hour: even hours go to adapter 1 and odd hours to
                // adapter 2.
                DB.BindIntByName("A", 1 + Hour % 2);
                DB.BindDateByName("DAY", Today - Day);
                DB.BindIntByName("HOUR", Hour);
                DB.BindInt64ByName("IN", static_cast<std::int64_t>(Wave * 90e6));
                DB.BindInt64ByName("OUT", static_cast<std::int64_t>(Wave * 12e6));
                DB.ExecPrepared();
            }
        }
        DB.Finalize();
        Transaction.Commit();
    }
    UsageFrame = new kovalix::TfmGeneralUsageFrame(UsagePage, DB);
    UsageFrame->SetAlign(TAlign::Client);
    // After Init, rows are added between Clear and EndUpdate.
    UsageFrame->Init("Date", nullptr);
    // As the usage report's per-day table fills it: oldest first, the frame puts the newest on top.
    UsageFrame->Clear();
    for (int Day = 29; Day >= 0; --Day) {
        kovalix::TUsageTotals Totals;
        // Giving the same day as both ends of the range, and ignoring hours, yields that single
        // day's totals.
        DB.GetUsageTotals(Totals, Today - Day, Today - Day, kovalix::hsIgnoreHour);
        UsageFrame->AddRow(kovalix::Formatter().FormatDate(Today - Day, true), FormatDateTime("dd mmm", Today - Day),
                           Totals);
    }
    UsageFrame->EndUpdate();
}

void TGalleryForm::BuildTree() {
    Tree->AddColumn("Name", 180);
    Tree->AddColumn("Received", 90, THorzAlign::Right);
    Tree->AddColumn("Kind", 100);
    // Options are copied, changed and written back, as in the grid action.
    TVirtualTreeOptions O = Tree->Options();
    O.HeaderVisible = true;
    O.HeaderClickSorts = true;
    O.ShowRoot = true;
    O.CheckBoxes = true;
    O.MultiSelect = true;
    Tree->SetOptions(O);
    Tree->BeginUpdate();
    for (int I = 0; I < RootCount; ++I) {
        TVirtualNode* Root = Tree->AddChild(nullptr, reinterpret_cast<void*>(static_cast<std::intptr_t>(I * 10)));
        // Check boxes are set only on the roots; the children have none.
        Tree->SetCheckType(Root, TCheckType::CheckBox);
        for (int C = 1; C <= ChildrenPerRoot; ++C)
            Tree->AddChild(Root, reinterpret_cast<void*>(static_cast<std::intptr_t>(I * 10 + C)));
    }
    Tree->EndUpdate();
    Tree->OnGetText = [this](TObject*, TVirtualNode* Node, int Column, int, std::string& Text) {
        const std::intptr_t N = NodeNumber(Tree, Node);
        // A child is any number not divisible by 10. N = 42 shows "connection 2", and N = 40 shows
        // "process4.exe".
        const bool Child = N % 10 != 0;
        switch (Column) {
            case 0:
                Text = Child ? "connection " + std::to_string(N % 10) : "process" + std::to_string(N / 10) + ".exe";
                break;
            case 1:
                // Multiplying by 7919 modulo 100000 scatters the values across rows, so sorting by
                // this column changes the order. N = 10 gives 79190 and N = 20 gives 58380.
                Text = std::to_string((N * 7919) % 100000) + " KB";
                break;
            default:
                // Roots alternate by process number: process0, process3 and so on are "Service",
                // and the others are "Application".
                Text = Child ? "TCP" : (N / 10 % 3 == 0 ? "Service" : "Application");
                break;
        }
    };
    Tree->OnGetImageIndex = [this](TObject*, TVirtualNode* Node, TImageKind, int Column, int& Index, TImageList*&) {
        // Only column 0 gets an icon: image 2 for roots and image 3 for children.
        if (Column == 0) Index = NodeNumber(Tree, Node) % 10 == 0 ? 2 : 3;
    };
    Tree->OnCompareNodes = [this](TObject*, TVirtualNode* A, TVirtualNode* B, int Column, int& Result) {
        const std::intptr_t X = NodeNumber(Tree, A), Y = NodeNumber(Tree, B);
        // Column 1 compares the same value the cell shows, so a header sort by "Received" matches
        // the visible numbers. Every other column compares N itself, so process2 comes before
        // process10 even though the text compares the other way.
        const std::intptr_t KX = Column == 1 ? (X * 7919) % 100000 : X, KY = Column == 1 ? (Y * 7919) % 100000 : Y;
        Result = KX < KY ? -1 : KX > KY ? 1 : 0;
    };
    Tree->OnChecked = [this](TObject*, TVirtualNode* Node) {
        Note("Tree.Checked " + std::to_string(NodeNumber(Tree, Node)));
    };
    Tree->OnHeaderClick = [this](TObject*, int Column, TShiftState, bool&) {
        Note("Tree.Header " + std::to_string(Column));
    };
    Tree->OnChange = [this](TObject*, TVirtualNode* Node) {
        // The status caption is updated only when the change names a node.
        if (Node) Status->SetCaption("Selected " + std::to_string(Tree->SelectedCount()) + " row(s)");
    };
}

// Every line is kept in firing order, duplicates included.
void TGalleryForm::Note(const std::string& Line) { Log.push_back(Line); }

// A linear search that is true when any logged line equals Line exactly; it does not match partial
// lines.
bool TGalleryForm::Logged(const std::string& Line) const {
    return std::find(Log.begin(), Log.end(), Line) != Log.end();
}

}  // namespace kovalix::ui
