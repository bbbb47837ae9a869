#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ui/form.h"

namespace kovalix {

namespace ui {
class TButton;
class TComboBox;
class TLabel;
class TPaintBox;
class TRadioGroup;
}  // namespace ui

struct TWelcomeArgs {
    // Whether applications can be tracked on this machine; unset: TProcessCollector::IsAvailable.
    std::optional<bool> ApplicationsAvailable;
    // The user interface language identifier; unset: the operating system's.
    std::optional<uint16_t> UserLanguageId;
};

// The window of the first run: the language, the tracking mode (network adapters or applications) and
// a word on where the program lives. Non-modal and unowned; it frees itself when closed, however it is
// closed, after OnClosed has read the choices. UI thread only.
class TfmWelcome : public ui::TForm {
public:
    explicit TfmWelcome(ui::TComponent* Owner, TWelcomeArgs Args = {});

    // The language name chosen (empty when none is selected), and the tracking mode: 0 adapters,
    // 1 applications, -1 none.
    std::string ChosenLanguage();
    int ChosenMode() const;

    // Translates the window again; run as it shows and after every language choice, with the
    // preparation state set to scaled. Empty: the program's form preparation.
    std::function<void(ui::TForm&)> OnPrepare;
    // The window is closing; the choices are still there to read.
    std::function<void(TfmWelcome&)> OnClosed;

    ui::TLabel* lblLang;
    ui::TComboBox* cmbLang;
    ui::TRadioGroup* rgMode;
    ui::TLabel* lblFinish;
    ui::TPaintBox* pbTray;
    ui::TButton* btFinish;

private:
    // The design's texts, the keys every language choice translates from.
    void SetEnglishTexts();
    void LanguageChanged();
};

}  // namespace kovalix
