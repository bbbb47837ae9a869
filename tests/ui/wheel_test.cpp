/*
 * Checks the wheel accumulator against a table of delta sequences. Each case feeds its deltas to a
 * fresh TWheelNotches, comparing the whole notches each Add returns and the Remainder left at the
 * end. With 120 per notch, 370 yields 3 and keeps 10; 90 followed by -120 leaves -30, so the next
 * -90 completes exactly one notch back.
 */
#include "ui/wheel.h"

#include <gtest/gtest.h>

#include <vector>

namespace kovalix::ui {
namespace {

// Deltas in the order they arrive, the notches each one yields, and the fraction left at the end.
TEST(WheelNotchesTest, WholeNotchesComeOutAndTheFractionWaitsWithTheSignOfItsTravel) {
    struct TCase {
        const char* Name;
        std::vector<int> Deltas;
        std::vector<int> Notches;
        int Remainder;
    };
    // Turning back first cancels the stored fraction: 130 gives one notch and keeps 10, then -140
    // brings the total to -130, one notch back with -10 left.
    const TCase Cases[] = {
        {"one notch of an ordinary wheel", {120}, {1}, 0},
        {"quarter notches of a touchpad", {30, 30, 30, 30, 30}, {0, 0, 0, 1, 0}, 30},
        {"several notches in one delta", {370}, {3}, 10},
        {"a fraction completed by the next delta", {250, 110}, {2, 1}, 0},
        {"towards the user", {-40, -40, -40, -250}, {0, 0, -1, -2}, -10},
        {"turning back undoes the fraction first", {90, -120, -90}, {0, 0, -1}, 0},
        {"turning back after whole notches", {130, -140}, {1, -1}, -10},
        {"back and forth within a notch", {100, -100, 100, -100}, {0, 0, 0, 0}, 0},
    };
    for (const TCase& C : Cases) {
        TWheelNotches Wheel;
        std::vector<int> Notches;
        for (const int Delta : C.Deltas) Notches.push_back(Wheel.Add(Delta));
        EXPECT_EQ(Notches, C.Notches) << C.Name;
        EXPECT_EQ(Wheel.Remainder(), C.Remainder) << C.Name;
    }
}

}  // namespace
}  // namespace kovalix::ui
