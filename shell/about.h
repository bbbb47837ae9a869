#pragma once

#include <functional>
#include <string>

#include "ui/form.h"

namespace kovalix {

namespace ui {
class TGroupBox;
class TLabel;
class TPaintBox;
class TPanel;
}  // namespace ui

// The maker's web site, opened from the About window.
inline constexpr char MakerSiteUrl[] = "https://www.quellnor.com/kovalix/";

// The program's name, version and copyright, read from a program file's version resource; both texts
// are empty when the file has none.
struct TProgramVersion {
    std::string ProductVersion, LegalCopyright;
};
TProgramVersion ReadProgramVersion(const std::string& ProgramFile);

// The About window: the product's picture, name and version (a link to the maker's site), the
// copyright and a legal notice. Non-modal, one at a time, freed when closed. UI thread only.
class TfmAbout : public ui::TForm {
public:
    // ProgramFile: whose version resource is shown; empty: this program's own file.
    explicit TfmAbout(ui::TComponent* Owner, const std::string& ProgramFile = {});

    // Shows the open About window in front, or makes one.
    static TfmAbout* ShowSingle();
    // The open About window, if any.
    static TfmAbout* Current();

    // Opens an address in the default browser; tests replace it.
    std::function<void(const std::string& Url)> OpenUrl;

    ui::TPanel* pnLogo;
    ui::TPaintBox* imLogo;
    ui::TLabel* lbVersion;
    ui::TPanel* pnInformation;
    ui::TLabel* lbCopyright;
    ui::TLabel* lbSite;
    ui::TGroupBox* gbInfo;
    ui::TLabel* lbInfo;
    ui::TLabel* lbNotices;  // the artwork's licence notices

protected:
    // The information panel and the notice's frame take the height their texts need at the window's
    // width, in the language the window shows, and the window the height of its parts.
    void FirstShowPrepared() override;
};

}  // namespace kovalix
