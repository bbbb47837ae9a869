#pragma once

#include <functional>
#include <string>

#include "ui/form.h"

namespace kovalix {

namespace ui {
class TButton;
class TLabel;
class TImage;
class TPanel;
}  // namespace ui

class TOnlineUpdate;

// The new-version dialog the update check shows: the program's picture and a bold note, the running
// and the offered version, and "Download Now", which opens the download page and closes the dialog.
// Its texts come translated from the checker. Modal, freed by the code that shows it. UI thread only.
class TfmUpdateFound : public ui::TForm {
public:
    TfmUpdateFound(const TOnlineUpdate& Update, const std::string& LocalVersion, const std::string& RemoteVersion);

    // Opens the download page in the default browser; tests replace it.
    std::function<void(const std::string& Url)> OpenUrl;

    ui::TPanel* pnMain;
    ui::TImage* imIcon;
    ui::TLabel* lbNewVersion;
    ui::TLabel* lbYourVersion;
    ui::TLabel* lbRemoteVersion;
    ui::TButton* btnDownload;

private:
    std::string FDownloadUrl;
};

// Shows the dialog modally for a check that found another version.
void ShowUpdateFound(const TOnlineUpdate& Update, const std::string& LocalVersion, const std::string& RemoteVersion);

}  // namespace kovalix
