#pragma once

#include <string>
#include <vector>

#include "base/exception.h"
#include "ui/action.h"
#include "ui/panel.h"
#include "windows/state_switch_view.h"

// A row of equally wide text segments, one of them selected, drawn as one bar in the system colours
// (a group of radio buttons in little room). A left click on another segment selects it and fires
// OnClick; a click on the selected one, or with another button, does nothing. Linked to an action, the
// action's Checked selects segment 1 and its unchecked state segment 0. UI thread only.
namespace kovalix {

class ERangeError : public Exception {
public:
    using Exception::Exception;
};

class TStateSwitch;

// Copies the action's checked state into the switch; the other properties are not the switch's.
class TStateSwitchActionLink : public ui::TActionLink {
public:
    explicit TStateSwitchActionLink(TStateSwitch& Client) : FClient(Client) {}

protected:
    void Changed(ui::TAction& Action, ui::TActionChanges What) override;

private:
    TStateSwitch& FClient;
};

class TStateSwitch : public ui::TPaintBox {
public:
    explicit TStateSwitch(ui::TWindow* Parent);

    ui::TColor BorderColor = ui::clWindowText;
    int BorderWidth = 2;  // the frame's pen, and the inset of the segments

    const std::vector<std::string>& Items() const { return FItems; }
    void SetItems(const std::vector<std::string>& Value);
    int ItemIndex() const { return FItemIndex; }
    // Raises ERangeError "Invalid item index" outside 0 .. Items - 1. Fires no click.
    void SetItemIndex(int Value);
    // The segments as last painted, for hit testing.
    const std::vector<ui::TRect>& SegmentRects() const { return FSegmentRects; }

    ui::TAction* Action() const { return FLink.Action(); }
    void SetAction(ui::TAction* Value) { FLink.SetAction(Value); }

    // A left press at PointPx (client pixels): selects the segment under it unless it is the selected
    // one, then fires OnClick. What the mouse message does; tests call it directly.
    void PressAt(ui::TPoint PointPx);

protected:
    LRESULT WndProc(UINT Msg, WPARAM W, LPARAM L) override;
    void DoClick() override {}  // OnClick fires on a change of segment only

private:
    void PaintSwitch(ui::TCanvas& Canvas, ui::TSize SizePx);

    std::vector<std::string> FItems;
    int FItemIndex = 0;
    std::vector<ui::TRect> FSegmentRects;
    TStateSwitchView FView;
    TStateSwitchActionLink FLink{*this};
};

}  // namespace kovalix
