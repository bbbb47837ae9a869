#include "windows/quota.h"

#include <exception>

#include "base/clock.h"
#include "core/formatter.h"
#include "core/services/quota.h"
#include "core/settings.h"
#include "shell/adapter_list.h"
#include "shell/pass_prompt.h"
#include "shell/single_form.h"
#include "ui/application.h"
#include "ui/bitmap_windows.h"
#include "ui/button.h"
#include "ui/edit.h"
#include "ui/label.h"
#include "ui/panel.h"
#include "windows/quota_modify.h"

namespace kovalix {

// ---- TQuotaInfo ----------------------------------------------------------------------------------------------------

TQuotaInfo::TQuotaInfo(ui::TWindow* Parent) : ui::TControl(Parent), FView(std::make_unique<TQuotaInfoView>()) {}

TQuotaInfo::~TQuotaInfo() = default;

ui::TCreateArgs TQuotaInfo::CreateArgs() { return {}; }

void TQuotaInfo::Resized() {
    ui::TControl::Resized();
    Invalidate();
}

void TQuotaInfo::Paint(HDC Dc, const RECT&) {
    const ui::TSize Size = ClientSizePx();
    if (Size.Width <= 0 || Size.Height <= 0) return;
    const TSettings& S = Settings();
    FView->BackColor = S.BackColor;
    FView->TextColor = S.TextColor;
    FView->RecvColor = S.RecvColor;
    FView->SendColor = S.SendColor;
    const ui::TControlFont Own = Font(), System = ui::MessageFont();
    FView->Font.Family = Own.Family.empty() ? System.Family : Own.Family;
    FView->Font.SizePx = static_cast<float>((Own.SizePt > 0 ? Own.SizePt : System.SizePt) * Dpi()) / 72.0f;
    if (FBuffer.Size() != Size) FBuffer.SetSize(Size.Width, Size.Height);
    const std::unique_ptr<ui::TCanvas> Canvas = ui::CreateCanvas(FBuffer);
    FView->Paint(*Canvas, Size, Dpi(), QuotaFiguresOf(Quota()), Now(), Formatter());
    ui::PaintBitmap(Dc, FBuffer, {0, 0});
}

// ---- TfmQuota ------------------------------------------------------------------------------------------------------

TfmQuota* ShowQuota() { return ShowSingleForm<TfmQuota>(false); }

TfmQuota::TfmQuota(ui::TComponent* Owner) : ui::TForm(Owner) {
    Name = "fmQuota";
    SetCaption("My Quota");
    SetClientSizeDip(690, 369);
    Position = ui::TPosition::ScreenCenter;
    Padding = {15, 15, 15, 15};

    ui::TControlFont Bold;
    Bold.Bold = true;
    gbQuotaInfo = new ui::TGroupBox(this);
    gbQuotaInfo->Name = "gbQuotaInfo";
    gbQuotaInfo->SetCaption("Quota summary");
    gbQuotaInfo->SetAlign(ui::TAlign::Top);
    gbQuotaInfo->SetHeight(72);
    btSetup = new ui::TButton(gbQuotaInfo);
    btSetup->Name = "btSetup";
    btSetup->SetCaption("Settings...");
    btSetup->SetAlign(ui::TAlign::Right);
    btSetup->SetAutoSize(true);
    btSetup->SetBorderSpacing({.Left = 10, .Top = 6, .Right = 6, .Bottom = 6});
    btSetup->OnClick = [this](TObject*) { btSetupClick(); };
    lbQuotaInfo = new ui::TLabel(gbQuotaInfo);
    lbQuotaInfo->Name = "lbQuotaInfo";
    lbQuotaInfo->ShowAccelChar = false;
    lbQuotaInfo->SetAlign(ui::TAlign::Client);
    lbQuotaInfo->SetBorderSpacing({.Left = 10});
    lbQuotaInfo->SetWordWrap(true);
    lbQuotaInfo->SetLayout(ui::TTextLayout::Center);
    lbQuotaInfo->SetFont(Bold);
    lbQuotaInfo->SetCaption("%s");

    fpControls = new ui::TFlowPanel(this);
    fpControls->Name = "fpControls";
    fpControls->SetBevelOuter(ui::TBevelCut::None);
    fpControls->SetAlign(ui::TAlign::Bottom);
    fpControls->SetAutoSize(true);
    cbQuotaNotify = new ui::TCheckBox(fpControls);
    cbQuotaNotify->Name = "cbQuotaNotify";
    cbQuotaNotify->SetCaption("Display a message when the quota is used up by, %");
    cbQuotaNotify->SetAutoSize(true);
    cbQuotaNotify->SetBorderSpacing({.Top = 3, .Right = 15});
    seThreshold = new ui::TSpinEdit(fpControls);
    seThreshold->Name = "seThreshold";
    seThreshold->SetBoundsDip(0, 0, 64, 23);
    seThreshold->SetMinValue(10);
    seThreshold->SetMaxValue(100);
    seThreshold->SetIncrement(5);

    pnInfo = new ui::TPanel(this);
    pnInfo->Name = "pnInfo";
    pnInfo->SetBevelOuter(ui::TBevelCut::None);
    pnInfo->SetAlign(ui::TAlign::Client);
    pnInfo->SetBorderSpacing({.Top = 15, .Bottom = 15});
    QuotaInfo = new TQuotaInfo(pnInfo);
    QuotaInfo->Name = "QuotaInfo";
    QuotaInfo->SetAlign(ui::TAlign::Client);

    OnClose = [](TObject*, ui::TCloseAction& Action) { Action = ui::TCloseAction::Free; };

    const TSettings& S = Settings();
    cbQuotaNotify->SetChecked(S.QuotaNotifyEnabled);
    seThreshold->SetValue(S.QuotaNotifyThreshold);
    // The last, incomplete minute counts too.
    AdapterList().SaveToDB();
    RefreshSummary();
}

TfmQuota::~TfmQuota() {
    // Saved when the window goes, not as they change; a failure is shown, never thrown from here.
    try {
        TSettings& S = Settings();
        S.QuotaNotifyEnabled = cbQuotaNotify->Checked();
        S.QuotaNotifyThreshold = seThreshold->Value();
        S.Save();
    } catch (...) {
        ui::Application().HandleException(std::current_exception());
    }
}

void TfmQuota::RefreshSummary() { lbQuotaInfo->SetCaption(Quota().GetSummary()); }

void TfmQuota::btSetupClick() {
    TfmPassPrompt::CheckPassword();
    TQuota& Q = Quota();
    const std::unique_ptr<TfmQuotaModify> Editor = std::make_unique<TfmQuotaModify>(this);
    Editor->SetQuotaKind(Q.QuotaKind);
    Editor->SetQuotaHours(Q.QuotaHours);
    Editor->SetQuotaTraffic(Q.QuotaTraffic);
    Editor->SetQuotaUnit(Q.QuotaUnit);
    Editor->SetOnPeakAllowance(Q.OnPeakAllowance);
    Editor->SetOffPeakAllowance(Q.OffPeakAllowance);
    if (Editor->ShowModal() != ui::mrOk) return;
    Q.QuotaKind = Editor->QuotaKind();
    Q.QuotaHours = Editor->QuotaHours();
    Q.QuotaTraffic = Editor->QuotaTraffic();
    Q.QuotaUnit = Editor->QuotaUnit();
    Q.OnPeakAllowance = Editor->OnPeakAllowance();
    Q.OffPeakAllowance = Editor->OffPeakAllowance();
    RefreshSummary();
    QuotaInfo->Invalidate();
}

}  // namespace kovalix
