#pragma once

// Mouse-wheel turns in whole notches. Portable arithmetic; the controls feed it the deltas of
// WM_MOUSEWHEEL and WM_MOUSEHWHEEL.
namespace kovalix::ui {

// The delta of one notch of an ordinary wheel (WHEEL_DELTA).
inline constexpr int WheelNotchDelta = 120;

// Sums wheel deltas into whole notches. Touchpads and fine wheels send fractions of a notch; the
// fraction left over waits for the next delta and keeps the sign of its travel, so turning back first
// undoes it rather than scrolling a notch the other way at once.
class TWheelNotches {
public:
    // Adds Delta (positive: away from the user, or to the right) and returns the whole notches it
    // completes, with their sign.
    int Add(int Delta) {
        FRemainder += Delta;
        const int Notches = FRemainder / WheelNotchDelta;  // toward zero: the remainder keeps the sign
        FRemainder -= Notches * WheelNotchDelta;
        return Notches;
    }
    // The fraction waiting, above -WheelNotchDelta and below it.
    int Remainder() const { return FRemainder; }

private:
    int FRemainder = 0;
};

}  // namespace kovalix::ui
