#include "shell/about.h"

#include <windows.h>

#include "base/utf.h"
#include "core/net/own_process.h"
#include "core/net/process_collector_windows.h"
#include "core/os_util.h"
#include "shell/helpers.h"
#include "shell/single_form.h"
#include "shell/svg_renderer.h"
#include "ui/label.h"
#include "ui/panel.h"

namespace kovalix {

namespace {

// Shown by lbInfo in the group box, above the third-party notices.
constexpr const char* LegalNotice =
    "This program is protected by copyright law. It is provided as is, without warranty of any kind, "
    "express or implied. In no event shall the authors be liable for any claim, damages or other liability "
    "arising from the use of this program. Usage figures are measured on this computer and may differ from "
    "those of your Internet service provider.";

// The notices of the artwork the program carries, as their licences ask; legal texts stay in English.
constexpr const char* ThirdPartyNotices =
    "Country flags: country-flag-icons, under the MIT License. Copyright (c) 2020 @catamphetamine "
    "<purecatamphetamine@gmail.com>. Permission is hereby granted, free of charge, to any person obtaining a copy "
    "of this software and associated documentation files (the 'Software'), to deal in the Software without "
    "restriction, including without limitation the rights to use, copy, modify, merge, publish, distribute, "
    "sublicense, and/or sell copies of the Software, and to permit persons to whom the Software is furnished to do "
    "so, subject to the following conditions: The above copyright notice and this permission notice shall be "
    "included in all copies or substantial portions of the Software. THE SOFTWARE IS PROVIDED 'AS IS', WITHOUT "
    "WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, "
    "FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE "
    "LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING "
    "FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.";

}  // namespace

TProgramVersion ReadProgramVersion(const std::string& ProgramFile) {
    TProgramVersion Version;
    GetVersionString(ProgramFile, L"ProductVersion", Version.ProductVersion);
    GetVersionString(ProgramFile, L"LegalCopyright", Version.LegalCopyright);
    return Version;
}

TfmAbout::TfmAbout(ui::TComponent* Owner, const std::string& ProgramFile) : ui::TForm(Owner) {
    Name = "fmAbout";
    SetCaption("About");
    SetBorderStyle(ui::TBorderStyle::Dialog);
    SetBorderIcons(ui::biSystemMenu);
    Position = ui::TPosition::ScreenCenter;
    SetClientSizeDip(531, 430);
    Padding = {15, 15, 15, 15};
    // Both link handlers call OpenUrl through this at click time, so replacing this member changes
    // how either link opens.
    OpenUrl = [](const std::string& Url) { OSUtilInstance().ShellOpen(Url); };

    // An empty ProgramFile means the running program's own file, taken from OwnProcess().Path.
    const TProgramVersion Version = ReadProgramVersion(ProgramFile.empty() ? OwnProcess().Path : ProgramFile);

    pnLogo = new ui::TPanel(this);
    pnLogo->Name = "pnLogo";
    pnLogo->SetBevelOuter(ui::TBevelCut::None);
    pnLogo->SetAlign(ui::TAlign::Top);
    pnLogo->SetHeight(64);

    imLogo = new ui::TPaintBox(pnLogo);
    imLogo->Name = "imLogo";
    imLogo->SetAlign(ui::TAlign::Left);
    imLogo->SetWidth(64);
    // Draws the SVG renderer's ABOUT image, centred in the box's current pixel size, on every
    // paint.
    imLogo->OnPaint = [](TObject*, ui::TCanvas& Canvas, ui::TSize SizePx) {
        SVGRenderer().DrawOnControl(Canvas, SizePx, "ABOUT", false, ui::THorzAlign::Centre, ui::TVertAlign::Centre);
    };

    // The product's name is no text to translate; the version reads the same in every language.
    lbVersion = new ui::TLabel(pnLogo);
    lbVersion->Name = "lbVersion";
    // Lets an ampersand in the text show as itself instead of marking an accelerator; every label
    // here does the same.
    lbVersion->ShowAccelChar = false;
    lbVersion->SetLayout(ui::TTextLayout::Center);
    lbVersion->SetAutoSize(false);
    // Starts 16 DIP to the right of the 64-DIP logo and fills the panel's 64-DIP height. The width
    // 80 + 421 reaches 501, the client width; AutoSize off keeps these bounds.
    lbVersion->SetBoundsDip(80, 0, 421, 64);
    ui::TControlFont Bold;
    Bold.Bold = true;
    Bold.SizePt = 14;
    lbVersion->SetFont(Bold);
    lbVersion->SetLink(true);
    // With a ProductVersion of 1.2, the caption is ProductCaption, a space and 1.2; with none, it
    // is ProductCaption alone.
    lbVersion->SetCaption(Version.ProductVersion.empty() ? std::string(ProductCaption)
                                                         : std::string(ProductCaption) + " " + Version.ProductVersion);
    lbVersion->OnClick = [this](TObject*) { OpenUrl(MakerSiteUrl); };

    // Both frames below are stacked at the top and take their texts' height (FirstShowPrepared), so a
    // language with shorter or longer lines leaves no empty band and cuts nothing off.
    pnInformation = new ui::TPanel(this);
    pnInformation->Name = "pnInformation";
    pnInformation->SetBevelOuter(ui::TBevelCut::Lowered);
    pnInformation->SetAlign(ui::TAlign::Top);
    // 501 is the 531-DIP client width less 15 DIP of padding on each side. The height of 72 only
    // holds until AutoSize fits the panel to its labels.
    pnInformation->SetBoundsDip(0, 64, 501, 72);
    pnInformation->SetBorderSpacing({.Top = 15});
    pnInformation->Padding = {12, 12, 12, 12};
    // Lets the frame follow its labels' heights once FirstShowPrepared has measured them.
    pnInformation->SetAutoSize(true);

    lbCopyright = new ui::TLabel(pnInformation);
    lbCopyright->Name = "lbCopyright";
    lbCopyright->ShowAccelChar = false;
    lbCopyright->SetWordWrap(true);
    lbCopyright->SetAlign(ui::TAlign::Top);
    lbCopyright->SetBorderSpacing({.Bottom = 8});
    lbCopyright->SetCaption(Version.LegalCopyright);
    lbCopyright->SetVisible(!Version.LegalCopyright.empty());  // no empty line for a file without one

    lbSite = new ui::TLabel(pnInformation);
    lbSite->Name = "lbSite";
    lbSite->ShowAccelChar = false;
    lbSite->SetWordWrap(true);
    lbSite->SetBoundsDip(0, 40, 475, 20);  // below the copyright
    lbSite->SetAlign(ui::TAlign::Top);
    lbSite->SetLink(true);
    lbSite->SetCaption(MakerSiteUrl);
    lbSite->OnClick = [this](TObject*) { OpenUrl(MakerSiteUrl); };

    gbInfo = new ui::TGroupBox(this);
    gbInfo->Name = "gbInfo";
    gbInfo->SetBoundsDip(0, 200, 501, 200);  // below the information panel
    gbInfo->SetAlign(ui::TAlign::Top);
    gbInfo->SetBorderSpacing({.Top = 15});
    // The smaller top padding leaves room for the group box's caption line.
    gbInfo->Padding = {10, 6, 10, 10};
    gbInfo->SetAutoSize(true);

    lbInfo = new ui::TLabel(gbInfo);
    lbInfo->Name = "lbInfo";
    lbInfo->ShowAccelChar = false;
    lbInfo->SetWordWrap(true);
    lbInfo->SetAlign(ui::TAlign::Top);
    lbInfo->SetCaption(LegalNotice);

    lbNotices = new ui::TLabel(gbInfo);
    lbNotices->Name = "lbNotices";
    lbNotices->ShowAccelChar = false;
    lbNotices->SetWordWrap(true);
    lbNotices->SetBoundsDip(0, 100, 475, 20);  // below the legal notice
    lbNotices->SetAlign(ui::TAlign::Top);
    lbNotices->SetBorderSpacing({.Top = 8});
    lbNotices->SetCaption(ThirdPartyNotices);

    // The form is freed when it closes rather than hidden, so the owner does not delete it.
    OnClose = [](TObject*, ui::TCloseAction& Action) { Action = ui::TCloseAction::Free; };
}

void TfmAbout::FirstShowPrepared() {
    // The window has its final width and texts now. A wrapped label measures at the width its frame
    // gave it; each frame then takes its labels' height, and the window ends below the last frame.
    for (ui::TLabel* Label : {lbCopyright, lbSite, lbInfo, lbNotices}) Label->AdjustSize();
    // Only the height changes: the group box's bottom edge plus the 15-DIP bottom padding. For
    // example, a box ending at 400 DIP gives a client height of 415.
    SetClientSizeDip(ClientSizeDip().Width, gbInfo->BoundsDip().Bottom + Padding.Bottom);
}

// The dynamic_cast skips forms of other types; the first About form found is returned, or nullptr
// when none is open.
TfmAbout* TfmAbout::Current() {
    for (ui::TForm* Form : ui::Screen().Forms())
        if (auto* Open = dynamic_cast<TfmAbout*>(Form)) return Open;
    return nullptr;
}

// Passes false to ShowSingleForm for this form type.
TfmAbout* TfmAbout::ShowSingle() { return ShowSingleForm<TfmAbout>(false); }

}  // namespace kovalix
