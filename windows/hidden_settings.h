#pragma once

#include "ui/form.h"

namespace kovalix {

namespace ui {
class TValueListEditor;
}

// "Hidden Settings": the eight advanced settings the settings dialog does not show, in a name/value
// list. It has no OK or Cancel: whatever the rows hold when it is freed goes into the settings object
// (not the database; the settings dialog saves on its next OK or Apply). The rows' rules are
// windows/hidden_settings_rules.h. Shown modally by the settings dialog; UI thread only.
class TfmHiddenSettings : public ui::TForm {
public:
    explicit TfmHiddenSettings(ui::TComponent* Owner);
    ~TfmHiddenSettings() override;

    ui::TValueListEditor* veHiddenSettings;

private:
    void WriteBack() noexcept;
};

}  // namespace kovalix
