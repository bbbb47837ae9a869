#include "windows/update_found.h"

#include <windows.h>

#include <memory>

#include "base/format.h"
#include "core/os_util.h"
#include "core/services/online_update.h"
#include "shell/helpers.h"
#include "ui/button.h"
#include "ui/label.h"
#include "ui/panel.h"

namespace kovalix {

namespace {

constexpr int SpacingDip = 10;
constexpr int IconDip = 32;

}  // namespace

TfmUpdateFound::TfmUpdateFound(const TOnlineUpdate& Update, const std::string& LocalVersion,
                               const std::string& RemoteVersion)
    : ui::TForm(nullptr), FDownloadUrl(Update.DownloadUrl) {
    Name = "fmUpdateFound";
    SetCaption(Update.FoundCaption);
    SetBorderStyle(ui::TBorderStyle::Dialog);
    SetBorderIcons(ui::biSystemMenu);
    Position = ui::TPosition::ScreenCenter;
    SetClientSizeDip(300, 220);
    OpenUrl = [](const std::string& Url) { OSUtilInstance().ShellOpen(Url); };
    const int S = SpacingDip;

    // Bottom up: the button at the very bottom, the two version lines above it, the panel takes the rest.
    btnDownload = new ui::TButton(this);
    btnDownload->Name = "btnDownload";
    btnDownload->SetCaption(Update.DownloadNowText);
    btnDownload->SetBoundsDip(S, 220 - 5 * S, 300 - 2 * S, 4 * S);
    btnDownload->SetAlign(ui::TAlign::Bottom);
    btnDownload->SetBorderSpacing({.Left = S, .Top = S, .Right = S, .Bottom = S});
    btnDownload->SetDefault(true);
    btnDownload->OnClick = [this](TObject*) {
        OpenUrl(FDownloadUrl);
        Close();
    };

    // A version is shown as the server sent it: no accelerator, no line break taken as one.
    const auto VersionLine = [this, S](const char* Name, const std::string& Text) {
        auto* Label = new ui::TLabel(this);
        Label->Name = Name;
        Label->ShowAccelChar = false;
        Label->SetAlign(ui::TAlign::Bottom);
        Label->SetBorderSpacing({.Left = S, .Right = S});
        Label->SetCaption(Text);
        return Label;
    };
    lbRemoteVersion = VersionLine("lbRemoteVersion", Update.NewVersionLabel + ": " + RemoteVersion);
    lbYourVersion = VersionLine("lbYourVersion", Update.YourVersionLabel + ": " + LocalVersion);

    pnMain = new ui::TPanel(this);
    pnMain->Name = "pnMain";
    pnMain->SetBevelOuter(ui::TBevelCut::None);
    pnMain->SetAlign(ui::TAlign::Client);
    pnMain->SetBorderSpacing({.Left = S, .Top = S, .Right = S});

    // The program's own icon at the system's large-icon size; a test program without one shows none.
    imIcon = new ui::TImage(pnMain);
    imIcon->Name = "imIcon";
    imIcon->SetBoundsDip(0, 0, IconDip, IconDip);
    imIcon->SetAlign(ui::TAlign::Left);
    imIcon->SetBorderSpacing({.Left = S, .Top = S, .Right = S, .Bottom = S});
    if (HICON Icon = static_cast<HICON>(
            LoadImageW(GetModuleHandleW(nullptr), L"MAINICON", IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED)))
        imIcon->SetIcon(Icon);

    lbNewVersion = new ui::TLabel(pnMain);
    lbNewVersion->Name = "lbNewVersion";
    lbNewVersion->ShowAccelChar = false;
    lbNewVersion->SetAutoSize(false);
    lbNewVersion->SetWordWrap(true);
    lbNewVersion->SetAlign(ui::TAlign::Client);
    lbNewVersion->SetBorderSpacing({.Top = S});
    ui::TControlFont Bold;
    Bold.Bold = true;
    lbNewVersion->SetFont(Bold);
    lbNewVersion->SetCaption(Format(Update.NewVersionText, {ProductCaption}));
}

void ShowUpdateFound(const TOnlineUpdate& Update, const std::string& LocalVersion, const std::string& RemoteVersion) {
    auto Form = std::make_unique<TfmUpdateFound>(Update, LocalVersion, RemoteVersion);
    Form->ShowModal();
}

}  // namespace kovalix
