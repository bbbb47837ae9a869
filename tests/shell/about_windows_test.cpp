// The About window under wine, with the version of the program's resource.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf.h"
#include "core/lang.h"
#include "shell/about.h"
#include "shell/form_prep.h"
#include "test_paths.h"
#include "ui/application.h"
#include "ui/label.h"
#include "ui_win/ui_test_util.h"

namespace kovalix {
namespace {

#define KOVALIX_TEXT_(X) #X
#define KOVALIX_TEXT(X) KOVALIX_TEXT_(X)
// The version the program's resource is built with.
constexpr char BuiltVersion[] = KOVALIX_TEXT(KOVALIX_VERSION_MAJOR) "." KOVALIX_TEXT(
    KOVALIX_VERSION_MINOR) "." KOVALIX_TEXT(KOVALIX_VERSION_PATCH) ".0";

TEST(About, ShowsTheVersionOfTheProgramsResourceAndOpensTheSite) {
    TfmAbout Window(nullptr, WideToUtf8(KOVALIX_EXE_W));
    EXPECT_EQ(Window.lbVersion->Caption(), std::string("Kovalix ") + BuiltVersion);
    EXPECT_EQ(Window.lbCopyright->Caption().rfind("Copyright", 0), 0u) << Window.lbCopyright->Caption();
    EXPECT_FALSE(Window.lbInfo->Caption().empty());
    std::vector<std::string> Opened;
    Window.OpenUrl = [&](const std::string& Url) { Opened.push_back(Url); };
    Window.Show();
    SendMessageW(Window.lbVersion->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    SendMessageW(Window.lbVersion->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    EXPECT_EQ(Opened, std::vector<std::string>{MakerSiteUrl});

    // A file without a version resource shows the name alone, and no error.
    EXPECT_EQ(ReadProgramVersion("C:\\no such file.exe").ProductVersion, "");
}

class AboutTest : public testing::Test {
protected:
    void TearDown() override { Language().SetLanguage("English"); }
};

// The notice's design text is its key: a change to the code or to the language resource alone would
// leave it English everywhere, with no other check noticing.
TEST_F(AboutTest, LegalNoticeHasATranslationInEveryLanguageAndShowsIt) {
    const std::string English = TfmAbout(nullptr).lbInfo->Caption();
    const TLanguageSet Set = ParseLanguages(BuiltInLanguageText());
    ASSERT_EQ(Set.Languages.size(), 18u);
    for (const TLanguageTable& Table : Set.Languages) {
        const auto Entry = Table.Texts.find(English);
        ASSERT_NE(Entry, Table.Texts.end()) << Table.Name << " lacks the legal notice";
        EXPECT_EQ(Entry->second == English, Table.Name == "English") << Table.Name << ": " << Entry->second;
    }

    InstallFormPreparation();
    Language().SetLanguage("Japanese");
    TfmAbout* Window = TfmAbout::ShowSingle();
    ASSERT_NE(Window, nullptr);
    EXPECT_EQ(Window->lbInfo->Caption(), Set.Find("Japanese")->Texts.at(English));
    delete Window;
}

// Each frame is as tall as its texts at the window's width, in every window scale: the notice neither
// leaves an empty band below it (German, widened, has short lines) nor is cut off.
TEST_F(AboutTest, TheFramesTakeTheHeightOfTheirTextsAtTheWindowsWidth) {
    InstallFormPreparation();
    const auto ScreenRect = [](ui::TWindow* W) {
        RECT R;
        GetWindowRect(W->Handle(), &R);
        return R;
    };
    for (const char* Name : {"English", "German", "Russian"}) {
        Language().SetLanguage(Name);
        TfmAbout* Window = TfmAbout::ShowSingle();
        ASSERT_NE(Window, nullptr);
        const int Margin = Window->Scale(20);  // the frame's inner padding and its line, at most
        for (auto [Frame, Last] : {std::pair<ui::TWindow*, ui::TLabel*>{Window->pnInformation, Window->lbSite},
                                   {Window->gbInfo, Window->lbNotices}}) {
            // The lines of the frame's last text, measured at the width the label has.
            const int TextPx = Window->Scale(Last->PreferredSizeDip().Height);
            EXPECT_LE(ScreenRect(Frame).bottom - (ScreenRect(Last).top + TextPx), Margin) << Name << " " << Frame->Name;
            EXPECT_GE(ScreenRect(Last).bottom - ScreenRect(Last).top, TextPx) << Name << " " << Last->Name << " is cut";
        }
        RECT Client;
        GetClientRect(Window->Handle(), &Client);
        POINT Bottom{0, Client.bottom};
        ClientToScreen(Window->Handle(), &Bottom);
        EXPECT_NEAR(Bottom.y - ScreenRect(Window->gbInfo).bottom, Window->Scale(15), 1) << Name;
        delete Window;
    }
}

TEST(About, OpensOnceIsPreparedOnceAndFreesItselfWhenClosed) {
    InstallFormPreparation();
    TfmAbout* First = TfmAbout::ShowSingle();
    ASSERT_NE(First, nullptr);
    EXPECT_TRUE(First->Visible());
    EXPECT_EQ(TfmAbout::ShowSingle(), First);
    EXPECT_EQ(FormPrepState(*First), fpsPrepared);
    // Its own file's version: the test program carries none.
    EXPECT_EQ(First->lbVersion->Caption(), "Kovalix");
    // The flags' licence asks for its notice in the program.
    EXPECT_NE(First->lbNotices->Caption().find("country-flag-icons, under the MIT License"), std::string::npos);

    const HWND Handle = First->Handle();
    SendMessageW(Handle, WM_CLOSE, 0, 0);
    ui::Application().ProcessMessages();
    EXPECT_FALSE(IsWindow(Handle));
    EXPECT_EQ(TfmAbout::Current(), nullptr);
    TfmAbout* Second = TfmAbout::ShowSingle();
    EXPECT_EQ(FormPrepState(*Second), fpsPrepared);
    delete Second;
    EXPECT_EQ(TfmAbout::Current(), nullptr);
}

}  // namespace
}  // namespace kovalix
