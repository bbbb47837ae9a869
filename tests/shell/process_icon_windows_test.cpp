/*
 * Checks icon extraction from system programs and the process icon cache built on it.
 * ExtractFileIcons fills a large and a small bitmap at the sizes asked for, or reports failure
 * with both left empty. The cache keeps image 0 as the service picture, rendered per DPI from a
 * vector resource. It hands out indices from 1 in the order programs are first asked for, and
 * answers any file it cannot load with 0.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/utf.h"
#include "shell/process_icon.h"
#include "shell/svg_renderer.h"
#include "ui/pixel_test_util.h"

namespace kovalix {
namespace {

using ui::TBitmap32;
using namespace ui::test;

// Uses the length GetWindowsDirectoryW returns, so the path carries none of the buffer's trailing
// zeros.
std::string WindowsFile(const char* Name) {
    wchar_t Folder[MAX_PATH] = {};
    const UINT Length = GetWindowsDirectoryW(Folder, MAX_PATH);
    return WideToUtf8(std::wstring(Folder, Length)) + "\\" + Name;
}

// Counts the shell's extractions per key.
class TCountingIconCache : public TProcessIconCache {
public:
    using TProcessIconCache::TProcessIconCache;
    std::map<std::string, int> Loads;

protected:
    // Counts before delegating, so every attempt is recorded, whether it finds an icon or not.
    bool LoadImage(const std::string& Key, TBitmap32& Bitmap) override {
        ++Loads[Key];
        return TProcessIconCache::LoadImage(Key, Bitmap);
    }
};

TEST(ProcessIconTest, ARealProgramGivesBothIconsAtTheSizesAskedFor) {
    for (const auto& [Large, Small] : {std::pair{32, 16}, std::pair{48, 24}}) {
        TBitmap32 LargeIcon, SmallIcon;
        ASSERT_TRUE(ExtractFileIcons(WindowsFile("notepad.exe"), Large, Small, LargeIcon, SmallIcon));
        EXPECT_EQ(LargeIcon.Size(), (ui::TSize{Large, Large}));
        EXPECT_EQ(SmallIcon.Size(), (ui::TSize{Small, Small}));
        EXPECT_FALSE(InkBounds(SmallIcon).IsEmpty());
        EXPECT_TRUE(AllValid(SmallIcon));
    }
    TBitmap32 LargeIcon, SmallIcon;
    EXPECT_FALSE(ExtractFileIcons(WindowsFile("no-such-program.exe"), 32, 16, LargeIcon, SmallIcon));
    EXPECT_TRUE(LargeIcon.IsEmpty() && SmallIcon.IsEmpty());
}

TEST(ProcessIconTest, ImageZeroIsTheServicePictureAtEveryDpi) {
    TProcessIconCache Cache(nullptr);
    ASSERT_EQ(Cache.Count(), 1);
    for (const int Dpi : {96, 192}) {
        const TBitmap32* Image = Cache.Image(0, Dpi);
        ASSERT_NE(Image, nullptr);
        // 16 px at 96 DPI and 32 px at 192.
        const int Side = 16 * Dpi / 96;
        const TBitmap32 Expected = SVGRenderer().RenderResource("SERVICE", {Side, Side}, false);
        ASSERT_EQ(Image->Size(), Expected.Size());
        // Compared pixel for pixel: a 16 px image scaled up would not match the 32 px render.
        EXPECT_EQ(std::vector<std::uint32_t>(Image->Bits(), Image->Bits() + Side * Side),
                  std::vector<std::uint32_t>(Expected.Bits(), Expected.Bits() + Side * Side))
            << "rendered from the vector picture at " << Dpi << " DPI, not scaled from 16 px";
    }
}

TEST(ProcessIconTest, ProgramsGetTheirIconOnceAndMissingFilesTheServicePicture) {
    TCountingIconCache Cache(nullptr);
    const std::string Notepad = WindowsFile("notepad.exe"), Regedit = WindowsFile("regedit.exe");
    const std::string Gone = WindowsFile("gone-since-it-ran.exe");

    const int NotepadIndex = Cache.GetImageIndex(Notepad);
    // Notepad, then regedit, take 1 and 2; the missing file and the empty name both get 0 without
    // adding an image, hence the count of 3.
    EXPECT_EQ(NotepadIndex, 1);
    EXPECT_EQ(Cache.GetImageIndex(Regedit), 2);
    EXPECT_EQ(Cache.GetImageIndex(Gone), 0);
    EXPECT_EQ(Cache.GetImageIndex(""), 0);
    EXPECT_EQ(Cache.GetImageIndex(Notepad), NotepadIndex);
    EXPECT_EQ(Cache.GetImageIndex(Gone), 0);
    EXPECT_EQ(Cache.Count(), 3);
    for (const auto& [Key, Count] : Cache.Loads) EXPECT_EQ(Count, 1) << Key;

    const TBitmap32* Icon = Cache.Image(NotepadIndex, 96);
    ASSERT_NE(Icon, nullptr);
    EXPECT_EQ(Icon->Size(), (ui::TSize{16, 16}));
    EXPECT_FALSE(InkBounds(*Icon).IsEmpty());
}

}  // namespace
}  // namespace kovalix
