// Pictures through the system's codecs (GDI+ under wine), from small fixtures: left half red, right
// half blue (BMP, JPEG) or transparent (PNG).
#include <gtest/gtest.h>

#include <string>

#include "test_paths.h"
#include "ui/picture.h"
#include "ui/pixel_test_util.h"

namespace kovalix::ui {
namespace {

using namespace test;

// Joins the build-time data directory with the pictures folder; an empty name yields the folder
// path itself.
std::string Fixture(const std::string& Name) { return std::string(KOVALIX_TEST_DATA_DIR) + "/pictures/" + Name; }

TEST(PictureTest, LoadsBmpPngAndJpegPremultiplied) {
    struct TCase {
        const char* Name;
        TSize Size;
        // Expected unpremultiplied colour near the right edge.
        TColorA Right;
        int Tolerance;  // JPEG is lossy
    };
    for (const TCase C :
         {TCase{"picture.bmp", {8, 4}, {0, 0, 255, 255}, 0}, TCase{"picture.png", {8, 4}, {0, 0, 0, 0}, 0},
          TCase{"picture.jpg", {16, 8}, {0, 0, 255, 255}, 8}}) {
        SCOPED_TRACE(C.Name);
        TBitmap32 B;
        ASSERT_TRUE(LoadPictureFile(Fixture(C.Name), B));
        ASSERT_EQ(B.Size(), C.Size);
        // Premultiplies the expected colour, then checks each of the four 8-bit channels of the
        // pixel against it within the case's tolerance.
        const auto Near = [&](std::uint32_t P, TColorA Expected) {
            const std::uint32_t E = TBitmap32::Premultiply(Expected);
            for (const int Shift : {0, 8, 16, 24})
                if (std::abs(int(P >> Shift & 255) - int(E >> Shift & 255)) > C.Tolerance) return false;
            return true;
        };
        EXPECT_TRUE(Near(B.Pixel(1, 1), {255, 0, 0, 255})) << std::hex << B.Pixel(1, 1);
        // For the PNG, the transparent right half premultiplies to all zero.
        EXPECT_TRUE(Near(B.Pixel(B.Width() - 2, 1), C.Right)) << std::hex << B.Pixel(B.Width() - 2, 1);
        EXPECT_TRUE(AllValid(B));
    }
}

TEST(PictureTest, AMissingOrUndecodableFileGivesFalseAndAnEmptyBitmap) {
    // Covers a missing file, a corrupt file, the folder path and an empty string.
    for (const std::string& Name : {Fixture("missing.png"), Fixture("corrupt.png"), Fixture(""), std::string()}) {
        SCOPED_TRACE(Name);
        // Starts non-empty so the check shows that a failed load empties the bitmap.
        TBitmap32 B(3, 3);
        EXPECT_FALSE(LoadPictureFile(Name, B));
        EXPECT_TRUE(B.IsEmpty());
    }
}

}  // namespace
}  // namespace kovalix::ui
