/*
 * Checks TrayIconImage, which builds the tray picture from a style index, a size and two flags,
 * using a colour test and a quarter-by-quarter comparison. The first flag must strip colour only
 * from style 0. The second flag must change only the lower-right quarter of style 1.
 */
#include "shell/tray_icon_view.h"

#include <gtest/gtest.h>

namespace kovalix {
namespace {

// True when every pixel has equal channels. Bits 16 to 23 and bits 8 to 15 are each compared with
// bits 0 to 7, so the top byte never matters, and an empty image counts as grey.
bool AllGrey(const ui::TBitmap32& Image) {
    for (int Y = 0; Y < Image.Height(); ++Y)
        for (int X = 0; X < Image.Width(); ++X) {
            const uint32_t P = Image.Pixel(X, Y);
            if ((P >> 16 & 0xFF) != (P & 0xFF) || (P >> 8 & 0xFF) != (P & 0xFF)) return false;
        }
    return true;
}

// QX and QY pick the column and row, each 0 or 1, and the bounds come from A alone, so B must be
// at least as large. An odd width or height leaves the last column or row unchecked.
bool SameQuarter(const ui::TBitmap32& A, const ui::TBitmap32& B, int QX, int QY) {
    const int W = A.Width() / 2, H = A.Height() / 2;
    for (int Y = QY * H; Y < (QY + 1) * H; ++Y)
        for (int X = QX * W; X < (QX + 1) * W; ++X)
            if (A.Pixel(X, Y) != B.Pixel(X, Y)) return false;
    return true;
}

TEST(TrayIconImage, OnlyTheColourLogoTurnsGreyAndAFailedSourceMarksTheLowerRightQuarter) {
    const ui::TSize Size{32, 32};
    const ui::TBitmap32 Logo = TrayIconImage(0, Size, false, false);
    ASSERT_EQ(Logo.Size(), Size);
    EXPECT_FALSE(AllGrey(Logo));
    EXPECT_TRUE(AllGrey(TrayIconImage(0, Size, true, false)));

    const ui::TBitmap32 Mono = TrayIconImage(2, Size, false, false);
    EXPECT_FALSE(SameQuarter(Mono, Logo, 0, 0));
    const ui::TBitmap32 MonoGreyed = TrayIconImage(2, Size, true, false);
    // Q % 2 picks the column and Q / 2 the row, so the loop covers all four quarters and the
    // greying flag must change nothing on style 2.
    for (int Q = 0; Q < 4; ++Q) EXPECT_TRUE(SameQuarter(Mono, MonoGreyed, Q % 2, Q / 2));

    const ui::TBitmap32 Failed = TrayIconImage(1, Size, false, true);
    const ui::TBitmap32 Plain = TrayIconImage(1, Size, false, false);
    EXPECT_TRUE(SameQuarter(Failed, Plain, 0, 0));
    EXPECT_TRUE(SameQuarter(Failed, Plain, 1, 0));
    EXPECT_TRUE(SameQuarter(Failed, Plain, 0, 1));
    EXPECT_FALSE(SameQuarter(Failed, Plain, 1, 1));

    // The tray graph draws the other styles.
    EXPECT_TRUE(TrayIconImage(3, Size, false, false).IsEmpty());
}

}  // namespace
}  // namespace kovalix
