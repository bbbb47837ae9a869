#pragma once

#include <algorithm>

#include "ui/window.h"

// The system's track bar: a thumb on a scale from Min to Max.
//
// Events (ui/component.h): OnChange whenever Position changes, by the user (mouse, arrow keys, page
// keys) or by code.
namespace kovalix::ui {

enum class TTrackBarOrientation : unsigned char { Horizontal, Vertical };
enum class TTickStyle : unsigned char { None, Auto };

class TTrackBar : public TControl {
public:
    explicit TTrackBar(TWindow* Parent);

    int Min() const { return FMin; }
    int Max() const { return FMax; }
    // Max below Min is raised to Min; Position is held inside the range.
    void SetRange(int MinValue, int MaxValue);
    void SetMin(int Value) { SetRange(Value, std::max(Value, FMax)); }
    void SetMax(int Value) { SetRange(std::min(FMin, Value), Value); }
    // Kept in the object, so reading it usually sends no message: the user's moves arrive as scroll
    // messages, and a position set by message (from anywhere) makes the next read ask the window.
    int Position();
    void SetPosition(int Value);
    // A tick every Frequency positions (TTickStyle::Auto).
    int Frequency() const { return FFrequency; }
    void SetFrequency(int Value);
    TTickStyle TickStyle() const { return FTickStyle; }
    void SetTickStyle(TTickStyle Value);
    // The step of Page Up/Down and of a click beside the thumb; LineSize that of the arrow keys.
    int PageSize() const { return FPageSize; }
    void SetPageSize(int Value);
    int LineSize() const { return FLineSize; }
    void SetLineSize(int Value);
    TTrackBarOrientation Orientation() const { return FOrientation; }
    void SetOrientation(TTrackBarOrientation Value);

    TNotify OnChange;

protected:
    TCreateArgs CreateArgs() override;
    void InitializeHandle() override;
    void HandleDestroying() override;
    bool HandleScroll(UINT Msg, WORD Code, LRESULT& Result) override;
    LRESULT WndProc(UINT Msg, WPARAM W, LPARAM L) override;

private:
    int FMin = 0;
    int FMax = 10;
    int FPosition = 0;
    bool FPositionStale = false;  // the window may hold another position: the next read asks it
    int FFrequency = 1;
    int FPageSize = 2;
    int FLineSize = 1;
    TTickStyle FTickStyle = TTickStyle::Auto;
    TTrackBarOrientation FOrientation = TTrackBarOrientation::Horizontal;
};

}  // namespace kovalix::ui
