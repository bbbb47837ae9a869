/*
 * Builds the connections window in code and wires it to the rows, the snapshot worker, the icon
 * cache and the flag cache. The one-second timer asks the worker for a snapshot. The worker
 * delivers it on the UI thread to SnapshotArrived, which hands it to the rows and repaints. The
 * tree's callbacks pull cell texts, icons and flags through the rows. The geolocation link starts
 * a fetcher; on success DownloadDone replaces the flag cache and makes the rows forget their
 * flags. The destructor stops the timer, queued calls, fetcher and worker before emptying the
 * tree.
 */
#include "windows/netstat.h"

#include "base/format.h"
#include "base/main_queue.h"
#include "core/formatter.h"
#include "core/lang.h"
#include "core/net/process_collector_windows.h"
#include "core/net/process_track.h"
#include "core/os_util.h"
#include "core/services/geo_location.h"
#include "core/settings.h"
#include "shell/common_tree.h"
#include "shell/geo_location.h"
#include "shell/process_icon.h"
#include "shell/process_lookup.h"
#include "shell/process_properties.h"
#include "shell/single_form.h"
#include "ui/edit.h"
#include "ui/label.h"
#include "ui/menus.h"
#include "ui/timer.h"

namespace kovalix {

// A function-local static, so tests can set the links before the first window opens, and every
// window reads the same instance.
TfmNetStat::TLinks& TfmNetStat::Links() {
    static TLinks Instance;
    return Instance;
}

TfmNetStat* ShowNetStat() { return ShowSingleForm<TfmNetStat>(false); }

TfmNetStat::TfmNetStat(ui::TComponent* Owner) : ui::TForm(Owner) {
    Name = "fmNetStat";
    SetCaption("Netstat");
    SetClientSizeDip(956, 576);
    Padding = {15, 15, 15, 15};
    Position = ui::TPosition::ScreenCenter;

    alNetStat = new ui::TActionList(this);
    alNetStat->Name = "alNetStat";
    // Each action is enabled only while the tree has a selected row, and this is checked again at
    // every update.
    const auto MakeAction = [this](const char* Name, const char* Caption) {
        auto* A = new ui::TAction(alNetStat);
        A->Name = Name;
        A->SetCaption(Caption);
        A->OnUpdate = [this, A](TObject*) { A->SetEnabled(stNetStat->GetFirstSelected() != nullptr); };
        return A;
    };
    acProperties = MakeAction("acProperties", "Properties");
    acProperties->OnExecute = [this](TObject*) { acPropertiesExecute(); };
    acOpenLocation = MakeAction("acOpenLocation", "Open File Location");
    acOpenLocation->OnExecute = [this](TObject*) {
        // FirstSelected is null when the selected node has no item, and then the action does
        // nothing.
        if (const TNetStatItem* Item = FirstSelected()) TProcessLookup().OpenFileLocation(Item->ModulePath);
    };
    acSearchWeb = MakeAction("acSearchWeb", "Search Web");
    acSearchWeb->OnExecute = [this](TObject*) {
        if (const TNetStatItem* Item = FirstSelected()) TProcessLookup().SearchWeb(Item->ModuleName);
    };
    pmNetstat = new ui::TPopupMenu(this);
    pmNetstat->Name = "pmNetstat";
    // Each popup item is bound to one of the three actions rather than given its own handler.
    for (const auto& [ItemName, Action] :
         {std::pair{"pmiProperties", acProperties}, std::pair{"pmiOpenLocation", acOpenLocation},
          std::pair{"pmiSearchWeb", acSearchWeb}}) {
        ui::TMenuItem* Item = pmNetstat->Items()->Add("");
        Item->Name = ItemName;
        Item->SetAction(Action);
    }

    edFind = new ui::TEdit(this);
    edFind->Name = "edFind";
    edFind->SetAlign(ui::TAlign::Top);
    edFind->SetTextHint("Find...");
    // Every edit refilters the current rows, and Apply runs the same filter after each refresh, so
    // the find text holds across snapshots.
    edFind->OnChange = [this](TObject*) { stNetStat->ApplyFilter(edFind->Text()); };

    lbEnableGeolocation = new ui::TLabel(this);
    lbEnableGeolocation->Name = "lbEnableGeolocation";
    lbEnableGeolocation->SetAlign(ui::TAlign::Bottom);
    lbEnableGeolocation->SetBorderSpacing({.Top = 5});
    lbEnableGeolocation->SetCaption("Download IP address database and enable geolocation");
    lbEnableGeolocation->OnClick = [this](TObject*) {
        // A click while a fetcher still exists is ignored; FFetcher is cleared only by the call
        // DownloadDone queues.
        if (!FFetcher) StartDownload();
    };

    stNetStat = new TLazVirtualStringTree(this);
    stNetStat->Name = "stNetStat";
    stNetStat->SetAlign(ui::TAlign::Client);
    stNetStat->SetBorderSpacing({.Top = 10});
    stNetStat->SetHeaderHeightDip(29);
    for (const auto& [Title, Width] : {std::pair{"Application", 220}, std::pair{"Protocol", 100},
                                       std::pair{"Local Address", 150}, std::pair{"Remote Address", 150},
                                       std::pair{"State", 120}, std::pair{"Upload", 100}, std::pair{"Download", 100}})
        stNetStat->AddColumn(Title, Width);
    stNetStat->PopupMenu = pmNetstat;

    tmUpdate = new ui::TTimer(this);
    tmUpdate->SetInterval(1000);
    tmUpdate->OnTimer = [this](TObject*) { Refresh(); };

    // The window frees itself when closed, and teardown then happens in the destructor.
    OnClose = [](TObject*, ui::TCloseAction& Action) { Action = ui::TCloseAction::Free; };

    // FormCreate.
    const TLinks& L = Links();
    // An empty Folder in the links means the program's folder; the database is both read from and
    // downloaded into FFolder.
    FFolder = L.Folder.empty() ? ProgramFolder() : L.Folder;
    FRows = std::make_unique<TNetStatRows>(*stNetStat, ProcessTrack());
    FIcons = new TProcessIconCache(this);
    FGeoLocation = new TGeoLocationCache(this, FFolder);
    stNetStat->SetImages(FIcons);
    // Each node is bound to an item by its index when it is initialised; TNetStatRows::Apply
    // depends on this happening before the sort.
    stNetStat->OnInitNode = [this](TObject*, ui::TVirtualNode*, ui::TVirtualNode* Node, ui::TNodeInitStates&) {
        FRows->InitNode(Node);
    };
    // A node without an item, whose index lies past the snapshot, keeps the tree's default text.
    stNetStat->OnGetText = [this](TObject*, ui::TVirtualNode* Node, int Column, int, std::string& Text) {
        const TNetStatItem* Item = FRows->ItemOf(Node);
        if (!Item) return;
        Text = FRows->CellText(*Item, Column, Formatter());
    };
    // The two rate columns take the colours the settings give to sent and received traffic.
    stNetStat->OnPaintText = [](TObject*, ui::TVirtualNode*, int Column, ui::TCellTextStyle& Style) {
        if (Column == ncUpload) Style.Color = Settings().SendColor;
        if (Column == ncDownload) Style.Color = Settings().RecvColor;
    };
    stNetStat->OnGetImageIndex = [this](TObject*, ui::TVirtualNode* Node, ui::TImageKind, int Column, int& Index,
                                        ui::TImageList*& Images) {
        const TNetStatItem* Item = FRows->ItemOf(Node);
        if (!Item) return;
        // The application column shows the module's icon from the window's image list. The remote
        // address column switches to the flag cache's images, with FlagIndex giving -1 for
        // non-global addresses.
        if (Column == ncApplication) {
            Index = FIcons->GetImageIndex(Item->ModulePath);
        } else if (Column == ncRemoteAddress) {
            Index = FRows->FlagIndex(*Item, [this](const std::string& A) { return FGeoLocation->GetImageIndex(A); });
            Images = FGeoLocation;
        }
    };
    stNetStat->SetTreeOptions(tfSortable | tfCopy | tfSaveToFile | tfMultiSelect | tfHeader);
    const TSettings& S = Settings();
    // Outside tracking mode 1 the rate columns are hidden, because LookupRates reads the
    // per-application table.
    if (S.TrackMode != 1) {
        stNetStat->SetColumnVisible(ncUpload, false);
        stNetStat->SetColumnVisible(ncDownload, false);
    }
    // With DisplayOrder 0 the download column takes the upload column's position.
    if (S.DisplayOrder == 0) {
        const int Upload = stNetStat->ColumnPosition(ncUpload);
        stNetStat->SetColumnPosition(ncDownload, Upload);
    }
    // The link is offered only when the folder is writable and the flag cache has no database yet.
    const bool Writable =
        L.IsDirectoryWritable ? L.IsDirectoryWritable(FFolder) : OSUtilInstance().IsDirectoryWritable(FFolder);
    lbEnableGeolocation->SetVisible(Writable && !FGeoLocation->Available());
    SetLinkStyle(true);
    // The worker starts its thread at once. Its callback runs on the UI thread through the main
    // queue, so SnapshotArrived may touch the tree directly.
    FWorker = std::make_unique<TNetStatWorker>(
        L.CreateTable, [this](TNetStatSnapshot Snapshot) { SnapshotArrived(std::move(Snapshot)); });
    // The first snapshot is requested at once rather than at the first timer tick.
    Refresh();
}

TfmNetStat::~TfmNetStat() {
    // The timer stops and calls queued for this window are dropped first, so no tick or delivery
    // runs during teardown.
    tmUpdate->SetEnabled(false);
    MainQueue().RemoveQueuedEvents(this);
    // The download stops and its queued calls go with it: none reaches this window afterwards.
    FFetcher.reset();
    // Destroying the worker waits for a snapshot in progress and drops its undelivered one.
    FWorker.reset();
    // The nodes point at the rows' items: they go first.
    stNetStat->SetRootNodeCount(0);
}

// Request returns false while a snapshot is in flight, and that tick is simply lost.
void TfmNetStat::Refresh() { FWorker->Request(); }

void TfmNetStat::SnapshotArrived(TNetStatSnapshot Snapshot) {
    // The filter reapplies the find box's text to the new rows before Apply restores the
    // selection.
    FRows->Apply(std::move(Snapshot), [this] { stNetStat->ApplyFilter(edFind->Text()); });
    stNetStat->Invalidate();
    ++FRefreshes;
}

const TNetStatItem* TfmNetStat::FirstSelected() {
    ui::TVirtualNode* Node = stNetStat->GetFirstSelected();
    return Node ? FRows->ItemOf(Node) : nullptr;
}

void TfmNetStat::acPropertiesExecute() {
    const TNetStatItem* Item = FirstSelected();
    if (!Item) return;
    // The properties window is created with this window as owner.
    auto* Properties = new TfmProcessProperties(this);
    Properties->AddProperty(Translate("Process ID"), std::to_string(Item->PID));
    Properties->AddProperty(Translate("Application"), Item->ModulePath);
    // The description row is added only when GetFileDescription succeeds.
    if (std::string Description; GetFileDescription(Item->ModulePath, Description))
        Properties->AddProperty(Translate("Description"), Description);
    Properties->Show();
}

void TfmNetStat::SetLinkStyle(bool Clickable) {
    ui::TControlFont Font = lbEnableGeolocation->Font();
    Font.Bold = Clickable;
    lbEnableGeolocation->SetFont(Font);
    lbEnableGeolocation->SetLink(Clickable);  // underlined with the hand cursor, or neither
}

void TfmNetStat::StartDownload() {
    // The link goes plain while the download runs, so it does not look clickable; the fetcher
    // writes geolite2.mmdb into FFolder.
    SetLinkStyle(false);
    lbEnableGeolocation->SetCaption("...");
    FFetcher =
        std::make_unique<TGeoLocationFetcher>(Settings().GeoDatabaseAddress(), FFolder + PathDelim + "geolite2.mmdb");
    FFetcher->OnProgress = [this](int64_t Bytes) {
        // A negative byte count is shown as zero.
        lbEnableGeolocation->SetCaption(Format(
            "%s: %s", {Translate("Download"), Formatter().FormatSize(static_cast<uint64_t>(Bytes < 0 ? 0 : Bytes))}));
    };
    // DownloadDone handles both outcomes and also schedules the fetcher's release.
    FFetcher->OnDone = [this](TGeoLocationFetcher& Fetcher) { DownloadDone(Fetcher); };
    FFetcher->Start();
}

void TfmNetStat::DownloadDone(TGeoLocationFetcher& Fetcher) {
    if (Fetcher.Succeeded()) {
        // The new cache opens the new file, and the rows listed already ask it again: their addresses
        // were looked up without a database, and the old indexes belong to the old list of flags.
        delete FGeoLocation;
        FGeoLocation = new TGeoLocationCache(this, FFolder);
        FRows->ForgetFlags();
        lbEnableGeolocation->SetVisible(false);
    } else {
        lbEnableGeolocation->SetCaption(Fetcher.ErrorMessage());
        SetLinkStyle(true);  // a click starts it again
    }
    // The whole tree is repainted in both cases, so flags appear or the error text shows without
    // waiting for the next snapshot.
    stNetStat->Invalidate();
    // The fetcher is inside this call: it is freed after it returns.
    MainQueue().Queue(this, [this] { FFetcher.reset(); });
}

}  // namespace kovalix
