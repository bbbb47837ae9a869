#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/action.h"
#include "ui/form.h"
#include "windows/netstat_rules.h"

namespace kovalix {

namespace ui {
class TEdit;
class TLabel;
class TPopupMenu;
class TTimer;
}  // namespace ui

class TLazVirtualStringTree;
class TGeoLocationCache;
class TGeoLocationFetcher;
class TProcessIconCache;

// "Netstat": every TCP connection and UDP endpoint with its application and icon, its endpoints, the
// country flag of a public remote address, its state and (per-application mode) its rates, refreshed
// once a second. The snapshot is taken on a worker (TNetStatWorker), so a slow system table never
// holds this window up; the rows keep the user's selection, filter and sort across refreshes. The
// link at the bottom downloads the geolocation database beside the program. One at a time
// (ShowNetStat); it frees itself when closed. UI thread only.
class TfmNetStat : public ui::TForm {
public:
    // What the window reaches outside itself; tests replace them before it opens.
    struct TLinks {
        std::function<std::unique_ptr<TNetStat>()> CreateTable = CreateNetStatTable;
        std::function<bool(const std::string& Folder)> IsDirectoryWritable;  // unset: the OS services'
        std::string Folder;  // where the database lies and goes; empty: the program's folder
    };
    static TLinks& Links();

    explicit TfmNetStat(ui::TComponent* Owner);
    ~TfmNetStat() override;

    // Asks for a new snapshot; a tick while one is under way is skipped.
    void Refresh();
    // lbEnableGeolocation's click: downloads the database (GeoDatabaseAddress) into the folder.
    void StartDownload();

    TNetStatRows& Rows() { return *FRows; }
    TGeoLocationCache* GeoLocation() const { return FGeoLocation; }
    TGeoLocationFetcher* Fetcher() const { return FFetcher.get(); }
    // Snapshots swapped in so far.
    int Refreshes() const { return FRefreshes; }

    ui::TEdit* edFind;
    TLazVirtualStringTree* stNetStat;
    ui::TLabel* lbEnableGeolocation;
    ui::TTimer* tmUpdate;
    ui::TActionList* alNetStat;
    ui::TAction *acProperties, *acOpenLocation, *acSearchWeb;
    ui::TPopupMenu* pmNetstat;

private:
    void SnapshotArrived(TNetStatSnapshot Snapshot);
    void acPropertiesExecute();
    const TNetStatItem* FirstSelected();
    // The link's look: clickable, or plain while a download runs.
    void SetLinkStyle(bool Clickable);
    void DownloadDone(TGeoLocationFetcher& Fetcher);

    std::string FFolder;
    std::unique_ptr<TNetStatRows> FRows;
    std::unique_ptr<TNetStatWorker> FWorker;
    TProcessIconCache* FIcons = nullptr;        // owned by the window
    TGeoLocationCache* FGeoLocation = nullptr;  // owned by the window
    std::unique_ptr<TGeoLocationFetcher> FFetcher;
    int FRefreshes = 0;
};

// Opens the connections window, or brings the open one to the front.
TfmNetStat* ShowNetStat();

}  // namespace kovalix
