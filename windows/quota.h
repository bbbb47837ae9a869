#pragma once

#include <memory>

#include "ui/form.h"
#include "ui/window.h"
#include "windows/quota_view.h"

namespace kovalix {

namespace ui {
class TButton;
class TCheckBox;
class TFlowPanel;
class TGroupBox;
class TLabel;
class TPanel;
class TSpinEdit;
}  // namespace ui

class TQuota;

// The quota picture: reads the quota object, the usage database and the settings whenever it paints,
// and draws through its painter (windows/quota_view.h) into an off-screen bitmap. UI thread only.
class TQuotaInfo : public ui::TControl {
public:
    explicit TQuotaInfo(ui::TWindow* Parent);
    ~TQuotaInfo() override;

    // The painter, for tests: what the last paint showed.
    const TQuotaInfoView& View() const { return *FView; }

protected:
    ui::TCreateArgs CreateArgs() override;
    void Paint(HDC Dc, const RECT& Update) override;
    bool EraseBackground() override { return false; }
    void Resized() override;

private:
    std::unique_ptr<TQuotaInfoView> FView;
    ui::TBitmap32 FBuffer;
};

// "My Quota": how much of the traffic quota the current period has used: the quota's summary with the
// button that sets it up (behind the application password), the picture, and the reminder's switch and
// threshold, which are saved when the window goes. One at a time (ShowQuota); it frees itself when
// closed. UI thread only.
class TfmQuota : public ui::TForm {
public:
    explicit TfmQuota(ui::TComponent* Owner);
    // Stores the reminder's switch and threshold and saves the settings (the quota's keys with them).
    ~TfmQuota() override;

    // The summary line from the quota object.
    void RefreshSummary();
    // The password, then the editor filled from the quota object; OK writes its six values back and
    // redraws. A wrong or cancelled password ends it with EAbort, changing nothing.
    void btSetupClick();

    ui::TGroupBox* gbQuotaInfo;
    ui::TLabel* lbQuotaInfo;
    ui::TButton* btSetup;
    ui::TPanel* pnInfo;
    TQuotaInfo* QuotaInfo;
    ui::TFlowPanel* fpControls;
    ui::TCheckBox* cbQuotaNotify;
    ui::TSpinEdit* seThreshold;
};

// Opens the quota window, or brings the open one to the front.
TfmQuota* ShowQuota();

}  // namespace kovalix
