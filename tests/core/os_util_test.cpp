/*
 * Tests the platform-independent parts of the OS services: colour conversion, blending and shading
 * with worked values, and GetDataFolder joining and the Windows version checks through the stub
 * TFolderOnlyOSUtil. File, disk-space and name queries run through OSUtilInstance against a fresh
 * temporary folder with a non-ASCII name, and paths reach the platform calls as UTF-8 strings made
 * by Utf8Path. TRecordingGrabber overrides Register to capture Key and Shift at the moment
 * SetShortCut registers, which shows how a short cut is split into key and modifiers.
 */
#include "core/os_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "tests/test_util.h"

namespace kovalix {
namespace {

namespace fs = std::filesystem;

// Actual is computed when the case array is built, and Name labels the expectation that fails.
struct TColorCase {
    const char* Name;
    TColor Actual;
    TColor Expected;
};

TEST(ColorHelpersTest, WorkedExamplesGiveTheDocumentedColours) {
    // A TColor keeps red in its low byte and blue in its high byte, as the packing in
    // HSLToColorInvertsColorToHSL shows, so 0xFF0000 is blue.
    const TColor Black = 0x000000, White = 0xFFFFFF;
    const TColorCase Cases[] = {
        {"HSL 120/100/50 is pure green", HSLToColor(120, 100, 50), 0x00FF00},
        {"HSL 240/100/50 is pure blue", HSLToColor(240, 100, 50), 0xFF0000},
        {"grey of 30 % rounds 76.5 to even", HSLToColor(0, 0, 30), 0x4C4C4C},
        {"grey of 70 % rounds 178.5 to even", HSLToColor(0, 0, 70), 0xB2B2B2},
        {"gradient of black is a grey of lightness 25", GetGradientColor(Black), 0x404040},
        {"gradient of white is a grey of lightness 90", GetGradientColor(White), 0xE6E6E6},
        {"white over black at 50", BlendColors(White, Black, 50), 0x7E7E7E},
        {"white over black at 100", BlendColors(White, Black, 100), 0xFEFEFE},
        {"white over black at 0", BlendColors(White, Black, 0), Black},
        {"black over white at 50 floors the negative step", BlendColors(Black, White, 50), 0x808080},
        {"white over black at 30 rounds the weight 76.5 to even", BlendColors(White, Black, 30), 0x4B4B4B},
        {"black lightened by 50", LightenColor(Black, 50), 0x808080},
        {"white darkened by 50", DarkenColor(White, 50), 0x7F7F7F},
        {"lightening 250 by 50 rounds 2.5 away from zero", LightenColor(0xFAFAFA, 50), 0xFDFDFD},
        {"darkening 5 by 50 rounds 2.5 away from zero", DarkenColor(0x050505, 50), 0x020202},
        {"channels keep their places", LightenColor(0x0000FF, 50), 0x8080FF},
    };
    // Each case is checked on its own, so one failure does not hide the rest.
    for (const TColorCase& Case : Cases) EXPECT_EQ(Case.Actual, Case.Expected) << Case.Name;
}

TEST(ColorHelpersTest, ColorToHSLFollowsTheHueBranchesAndWrapsNegativeHues) {
    const THSL Red = ColorToHSL(0x0000FF);
    EXPECT_DOUBLE_EQ(Red.H, 0);
    EXPECT_DOUBLE_EQ(Red.S, 100);
    EXPECT_DOUBLE_EQ(Red.L, 50);

    // R 200, G 100, B 50: lightness below 50, red the maximum.
    const THSL Brown = ColorToHSL(0x3264C8);
    // With max 200 and min 50, L = 250 / 255 × 50 ≈ 49.02, which is below 50. S is therefore d /
    // (max + min) = 150 / 250 = 60 %. H is (100 − 50) / 150 × 60 = 20.
    EXPECT_NEAR(Brown.H, 20, 1e-9);
    EXPECT_NEAR(Brown.S, 60, 1e-9);
    EXPECT_NEAR(Brown.L, 250.0 / 255 * 50, 1e-9);

    // R 255, B 128: (g - b) / d x 60 is negative and gets 360 added.
    EXPECT_NEAR(ColorToHSL(0x8000FF).H, 360 - 128.0 / 255 * 60, 1e-9);
    // A grey has no hue and no saturation.
    const THSL Grey = ColorToHSL(0x808080);
    // Exact comparisons: a grey must give a hue and a saturation of exactly zero.
    EXPECT_EQ(Grey.H, 0);
    EXPECT_EQ(Grey.S, 0);
}

TEST(ColorHelpersTest, HSLToColorInvertsColorToHSL) {
    // The steps 51, 17 and 85 each divide 255, so every loop ends on 255. That gives 6 × 16 × 4 =
    // 384 colours, extremes included.
    for (int R = 0; R < 256; R += 51)
        for (int G = 0; G < 256; G += 17)
            for (int B = 0; B < 256; B += 85) {
                // Red goes in the low byte, green in the middle and blue in the high byte.
                const TColor Color = static_cast<TColor>(R | G << 8 | B << 16);
                const THSL V = ColorToHSL(Color);
                EXPECT_EQ(HSLToColor(V.H, V.S, V.L), Color) << std::hex << Color;
            }
}

TEST(ColorHelpersTest, BlendColorsResolvesSystemColourCodes) {
    // clSystemColor marks a system colour index; ColorToRGB resolves it to the colour SystemColor
    // gives for that index.
    const TColor Code = clSystemColor | 5;  // the window background
    const TColor Window = SystemColor(5);
    EXPECT_EQ(ColorToRGB(Code), Window);
    EXPECT_EQ(BlendColors(Code, 0x000000, 100), BlendColors(Window, 0x000000, 100));
    // A plain RGB value passes through ColorToRGB unchanged.
    EXPECT_EQ(ColorToRGB(0x123456), 0x123456u);
}

// Answers only the common folder; the rest is never called here.
class TFolderOnlyOSUtil : public TOSUtil {
public:
    // FCommon is the only answer set at construction; Version is set directly by the tests.
    explicit TFolderOnlyOSUtil(std::string Common) : FCommon(std::move(Common)) {}
    bool IsAdmin() const override { return false; }
    bool IsDarkTheme() const override { return false; }
    std::string GetUserName() const override { return {}; }
    std::string GetComputerName() const override { return {}; }
    std::string GetUserDataFolder() const override { return {}; }
    std::string GetCommonDataFolder() const override { return FCommon; }
    TIconSize GetSmallIconSize() const override { return {}; }
    int GetFirstDayOfWeek() const override { return 1; }
    bool GetDiskSpace(const std::string&, uint64_t&, uint64_t&) const override { return false; }
    bool IsDirectoryWritable(const std::string&) const override { return false; }
    std::string ExpandEnvironment(const std::string& Text) const override { return Text; }
    bool GetFileInfo(const std::string&, TDateTime&, TDateTime&, uint64_t&) const override { return false; }
    bool ShellOpen(const std::string&) const override { return false; }
    // Version is public so that one instance can be switched between cases. IsWindows10OrLater and
    // IsWindows11 see each new value through this override.
    TWindowsVersion GetWindowsVersion() const override { return Version; }

    TWindowsVersion Version;

private:
    std::string FCommon;
};

TEST(OSUtilTest, GetDataFolderJoinsOnlyTheNamesThatAreGiven) {
    // PathDelim is a single character, turned into a one-character string for joining.
    const std::string D(1, PathDelim);
    const TFolderOnlyOSUtil Util("common");
    EXPECT_EQ(Util.GetDataFolder("Quellnor", "Kovalix"), "common" + D + "Quellnor" + D + "Kovalix");
    EXPECT_EQ(Util.GetDataFolder("", "Kovalix"), "common" + D + "Kovalix");
    EXPECT_EQ(Util.GetDataFolder("Quellnor", ""), "common" + D + "Quellnor");
    // With both names empty the common folder itself is returned.
    EXPECT_EQ(Util.GetDataFolder("", ""), "common");
}

TEST(OSUtilTest, GetDataFolderIsEmptyWhenTheCommonFolderIsUnknown) {
    // An empty common folder makes the result empty, whatever names are given.
    EXPECT_EQ(TFolderOnlyOSUtil("").GetDataFolder("Quellnor", "Kovalix"), "");
}

TEST(OSUtilTest, WindowsVersionChecksCompareMajorMinorAndBuild) {
    struct TCase {
        TWindowsVersion Version;
        bool Windows10;
        bool Windows11;
    };
    // Per these cases, 10.0.22000 is the first build counted as Windows 11, while 10.1.0 and
    // 11.0.0 count as Windows 10 or later but not as Windows 11.
    const TCase Cases[] = {
        {{0, 0, 0}, false, false},     {{6, 1, 7601}, false, false},  {{6, 3, 99999}, false, false},
        {{10, 0, 10240}, true, false}, {{10, 0, 21999}, true, false}, {{10, 0, 22000}, true, true},
        {{10, 1, 0}, true, false},     {{11, 0, 0}, true, false},     {{10, 0, 26100}, true, true},
    };
    TFolderOnlyOSUtil Util("");
    for (const TCase& Case : Cases) {
        Util.Version = Case.Version;
        const std::string Name = std::to_string(Case.Version.Major) + "." + std::to_string(Case.Version.Minor) + "." +
                                 std::to_string(Case.Version.Build);
        EXPECT_EQ(Util.IsWindows10OrLater(), Case.Windows10) << Name;
        EXPECT_EQ(Util.IsWindows11(), Case.Windows11) << Name;
    }
    // The comparison goes major, then minor, then build. A higher minor wins even with build 0, as
    // the third check shows.
    EXPECT_TRUE(WindowsVersionAtLeast({10, 0, 17763}, 10, 0, 17763));
    EXPECT_FALSE(WindowsVersionAtLeast({10, 0, 17134}, 10, 0, 17763));
    EXPECT_TRUE(WindowsVersionAtLeast({10, 1, 0}, 10, 0, 17763));
}

// u8string yields char8_t text, and copying it byte by byte gives a std::string holding the same
// UTF-8 bytes.
std::string Utf8Path(const fs::path& Path) {
    const std::u8string Text = Path.u8string();
    return std::string(Text.begin(), Text.end());
}

// A fresh folder of this test's own (other test processes run beside it), removed afterwards; its name
// is not ASCII, so the platform calls must take UTF-8 paths.
class OSUtilFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // TTempDir supplies a per-test folder, and the é characters force non-ASCII path handling.
        Folder = test::Utf8Path(Temp.Path("kovalix-os-\u00e9t\u00e9"));
        fs::create_directories(Folder);
    }
    test::TTempDir Temp;
    fs::path Folder;
};

TEST_F(OSUtilFilesTest, GetFileInfoGivesTheSizeAndLocalTimesOfAFile) {
    const fs::path File = Folder / fs::path(u8"d\u00f6ner.bin");
    // The temporary stream writes 70000 bytes and is closed at the end of the statement, so the
    // full size is on disk before GetFileInfo.
    std::ofstream(File, std::ios::binary) << std::string(70000, 'x');
    TDateTime Created = 0, Modified = 0;
    uint64_t Size = 0;
    ASSERT_TRUE(OSUtilInstance().GetFileInfo(Utf8Path(File), Created, Modified, Size));
    EXPECT_EQ(Size, 70000u);
    // One minute is 1 / 1440 of a day, which makes the 5-minute tolerance 5 / 1440.
    const double Minute = 1.0 / 1440;
    EXPECT_NEAR(Modified, Now(), 5 * Minute);  // local, not UTC
    // Creation may not lie after modification, with a minute of slack.
    EXPECT_LE(Created, Modified + Minute);
}

TEST_F(OSUtilFilesTest, GetFileInfoOfAMissingFileFails) {
    TDateTime Created, Modified;
    uint64_t Size;
    EXPECT_FALSE(OSUtilInstance().GetFileInfo(Utf8Path(Folder / "missing"), Created, Modified, Size));
}

TEST_F(OSUtilFilesTest, GetDiskSpaceAnswersForAFolderAndFailsForAMissingOne) {
    uint64_t Free = 0, Total = 0;
    ASSERT_TRUE(OSUtilInstance().GetDiskSpace(Utf8Path(Folder), Free, Total));
    EXPECT_GT(Total, 0u);
    EXPECT_LE(Free, Total);
    // Only the return value is checked on failure, since Free and Total may keep their earlier
    // values.
    EXPECT_FALSE(OSUtilInstance().GetDiskSpace(Utf8Path(Folder / "missing"), Free, Total));
}

TEST_F(OSUtilFilesTest, IsDirectoryWritableLeavesNoFileBehind) {
    EXPECT_TRUE(OSUtilInstance().IsDirectoryWritable(Utf8Path(Folder)));
    // The folder stays empty, which shows that any probe file IsDirectoryWritable made was
    // removed.
    EXPECT_TRUE(fs::is_empty(Folder));
    EXPECT_FALSE(OSUtilInstance().IsDirectoryWritable(Utf8Path(Folder / "missing")));
}

TEST(OSUtilTest, UserAndComputerNamesAreKnownAndCarryNoTerminator) {
    for (const std::string& Name : {OSUtilInstance().GetUserName(), OSUtilInstance().GetComputerName()}) {
        EXPECT_FALSE(Name.empty());
        // A name copied from a buffer together with its terminator would fail this find.
        EXPECT_EQ(Name.find('\0'), std::string::npos);
    }
}

// Records what Register saw, so the decoding of the short cut can be checked before it registers.
class TRecordingGrabber : public THotKeyGrabber {
public:
    struct TCall {
        uint8_t Key;
        TShiftState Shift;
    };
    std::vector<TCall> Calls;
    // Recording Key() and Shift() during Register captures the decoded state at the moment
    // SetShortCut registers.
    void Register() override { Calls.push_back({Key(), Shift()}); }
};

TEST(HotKeyGrabberTest, SetShortCutSplitsKeyAndModifiersBeforeRegistering) {
    struct TCase {
        uint16_t ShortCut;
        uint8_t Key;
        TShiftState Shift;
    };
    const TCase Cases[] = {
        {scCtrl | scShift | 'G', 'G', ssCtrl | ssShift},
        {scAlt | 0x70, 0x70, ssAlt},
        {scMeta | 'G', 'G', ssMeta},
        {scCtrl | scAlt | scShift | scMeta | 'K', 'K', ssCtrl | ssAlt | ssShift | ssMeta},
        {0, 0, 0},
    };
    for (const TCase& Case : Cases) {
        TRecordingGrabber Grabber;
        // If SetShortCut OR-ed into the old state, the Ctrl of this first call would show up in
        // every case's Shift.
        Grabber.SetShortCut(scCtrl | 'X');  // earlier modifiers must not linger
        Grabber.SetShortCut(Case.ShortCut);
        // Each SetShortCut calls Register exactly once here, a short cut of zero included.
        ASSERT_EQ(Grabber.Calls.size(), 2u);
        EXPECT_EQ(Grabber.Calls[1].Key, Case.Key) << Case.ShortCut;
        EXPECT_EQ(Grabber.Calls[1].Shift, Case.Shift) << Case.ShortCut;
        // ShortCut returns the combined value exactly as given.
        EXPECT_EQ(Grabber.ShortCut(), Case.ShortCut);
    }
}

}  // namespace
}  // namespace kovalix
