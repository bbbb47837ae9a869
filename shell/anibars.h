#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "shell/anibars_rules.h"
#include "shell/anibars_view.h"
#include "ui/window.h"

// The graph window's animated bars: a narrow panel along its right edge with a download and an upload
// bar, each gliding to every new value (shell/anibars_rules.h). UI thread only.
namespace kovalix {

class TBarPanel;

// One bar, painted by its panel; each setter stores and repaints.
class TAnimatedBar {
public:
    explicit TAnimatedBar(TBarPanel& Panel) : FPanel(Panel) {}

    TColor Color() const { return FColor; }
    void SetColor(TColor Value);
    uint64_t Max() const { return FMax; }
    void SetMax(uint64_t Value);
    uint64_t Value() const { return FValue; }
    void SetValue(uint64_t Value);

private:
    TBarPanel& FPanel;
    TColor FColor = 0;
    uint64_t FMax = 0;
    uint64_t FValue = 0;
};

class TBarPanel : public ui::TControl {
public:
    // Makes and starts both movers; their steps set the bars' values while the panel is visible.
    explicit TBarPanel(ui::TWindow* Parent);
    // The movers stop and their queued steps are dropped before the bars go.
    ~TBarPanel() override;

    // Called by the owner once the panel has its width: the bars, ClientWidth / 2 - 2 wide each.
    void CreateBars();

    void SetBackColor(TColor Value);
    void SetGradientColor(TColor Value);
    void SetEnableGradient(bool Value);
    void SetRecvColor(TColor Value);
    void SetSendColor(TColor Value);
    // A maximum different from the last one given becomes its bar's.
    void SetDownloadMax(uint64_t Value);
    void SetUploadMax(uint64_t Value);
    // Each new value starts a glide of its bar.
    void SetDownloadValue(uint64_t Value);
    void SetUploadValue(uint64_t Value);

    TProgressBarMover& DownloadMover() const { return *FDownloadMover; }
    TProgressBarMover& UploadMover() const { return *FUploadMover; }
    // Null before CreateBars.
    TAnimatedBar* DownloadBar() const { return FDownloadBar.get(); }
    TAnimatedBar* UploadBar() const { return FUploadBar.get(); }
    const TBarPanelLook& Look() const { return FLook; }

protected:
    ui::TCreateArgs CreateArgs() override;
    void Paint(HDC Dc, const RECT& Update) override;
    bool EraseBackground() override { return false; }

private:
    TBarPanelLook FLook;
    uint64_t FDownloadMax = 0, FUploadMax = 0;
    std::unique_ptr<TProgressBarMover> FDownloadMover, FUploadMover;
    std::unique_ptr<TAnimatedBar> FDownloadBar, FUploadBar;
    ui::TBitmap32 FBuffer;
};

}  // namespace kovalix
