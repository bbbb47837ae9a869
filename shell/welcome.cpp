#include "shell/welcome.h"

#include <windows.h>

#include <utility>

#include "core/lang.h"
#include "core/net/process_track.h"
#include "shell/form_prep.h"
#include "shell/helpers.h"
#include "shell/svg_renderer.h"
#include "shell/welcome_rules.h"
#include "ui/button.h"
#include "ui/combo_box.h"
#include "ui/label.h"
#include "ui/panel.h"
#include "ui/radio_group.h"

namespace kovalix {

TfmWelcome::TfmWelcome(ui::TComponent* Owner, TWelcomeArgs Args) : ui::TForm(Owner) {
    Name = "fmWelcome";
    SetBorderStyle(ui::TBorderStyle::Dialog);
    SetBorderIcons(ui::biSystemMenu);
    // Unowned while the main form stays hidden: the taskbar button is the way back to it.
    SetShowInTaskBar(ui::TShowInTaskBar::Always);
    Position = ui::TPosition::ScreenCenter;
    SetClientSizeDip(600, 400);
    Padding = {15, 15, 15, 15};
    SetCaption(ProductCaption);

    lblLang = new ui::TLabel(this);
    lblLang->Name = "lblLang";
    lblLang->SetBoundsDip(15, 15, 300, 17);

    cmbLang = new ui::TComboBox(this);
    cmbLang->Name = "cmbLang";
    cmbLang->SetStyle(ui::TComboStyle::DropDownList);
    cmbLang->SetBoundsDip(15, 35, 250, 23);
    cmbLang->SetDropDownCount(18);
    for (const std::string& Name : Language().GetLanguageNames()) cmbLang->AddItem(Name);
    const uint16_t LanguageId = Args.UserLanguageId ? *Args.UserLanguageId : GetUserDefaultUILanguage();
    cmbLang->SetItemIndex(cmbLang->IndexOf(DefaultLanguageName(LanguageId)));  // -1: nothing selected
    cmbLang->OnChange = [this](TObject*) { LanguageChanged(); };

    rgMode = new ui::TRadioGroup(this);
    rgMode->Name = "rgMode";
    rgMode->SetBoundsDip(15, 75, 570, 90);
    rgMode->AddItem({});
    rgMode->AddItem({});
    rgMode->SetItemIndex(0);
    const bool Applications =
        Args.ApplicationsAvailable ? *Args.ApplicationsAvailable : TProcessCollector::IsAvailable();
    rgMode->SetItemEnabled(1, Applications);

    lblFinish = new ui::TLabel(this);
    lblFinish->Name = "lblFinish";
    lblFinish->SetWordWrap(true);
    lblFinish->SetBoundsDip(15, 180, 570, 34);

    pbTray = new ui::TPaintBox(this);
    pbTray->Name = "pbTray";
    pbTray->SetBoundsDip(15, 222, 570, 120);
    pbTray->OnPaint = [](TObject*, ui::TCanvas& Canvas, ui::TSize SizePx) {
        SVGRenderer().DrawOnControl(Canvas, SizePx, "WELCOME", false, ui::THorzAlign::Centre, ui::TVertAlign::Centre);
    };

    btFinish = new ui::TButton(this);
    btFinish->Name = "btFinish";
    btFinish->SetBoundsDip(475, 355, 110, 30);
    btFinish->SetDefault(true);
    btFinish->OnClick = [this](TObject*) { Close(); };
    ActiveControl = btFinish;
    SetEnglishTexts();

    // Widened once here, by the largest window scale of all languages (the name tells the preparation
    // so); from then on every language choice only translates the window again.
    PrepareForm(*this);
    OnBeforeShow = [this](TObject*) { LanguageChanged(); };
    OnClose = [this](TObject*, ui::TCloseAction& Action) {
        Action = ui::TCloseAction::Free;
        // Called once: a second close request while the window is being freed finds no handler.
        if (auto Closed = std::exchange(OnClosed, nullptr)) Closed(*this);
    };
}

std::string TfmWelcome::ChosenLanguage() { return cmbLang->ItemIndex() < 0 ? std::string() : cmbLang->Text(); }

int TfmWelcome::ChosenMode() const { return rgMode->ItemIndex(); }

void TfmWelcome::SetEnglishTexts() {
    lblLang->SetCaption("Language");
    rgMode->SetCaption("Mode");
    rgMode->SetItem(0, "Monitor a network adapter on this computer or a remote router.");
    rgMode->SetItem(1, "Monitor application Internet usage while excluding local network traffic.");
    lblFinish->SetCaption(
        "Once you close this window, Kovalix will start and will be available through the icon in the "
        "notification area.");
    btFinish->SetCaption("Continue");
}

// The whole window speaks the chosen language at once: the current language changes, then every text
// of the window is translated again from its English key. The keys are set again first: translating
// the previous language's texts would have to guess a key where two share one translation (Finnish
// "Tila" is both "State" and "Mode").
void TfmWelcome::LanguageChanged() {
    SetEnglishTexts();
    SetFormPrepState(*this, fpsScaled);
    if (const std::string Name = ChosenLanguage(); !Name.empty()) Language().SetLanguage(Name);
    if (OnPrepare)
        OnPrepare(*this);
    else
        PrepareForm(*this);
}

}  // namespace kovalix
