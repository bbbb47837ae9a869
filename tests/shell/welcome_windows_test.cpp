// The first run's Welcome window under wine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/lang.h"
#include "shell/form_prep.h"
#include "shell/welcome.h"
#include "ui/application.h"
#include "ui/button.h"
#include "ui/combo_box.h"
#include "ui/label.h"
#include "ui/radio_group.h"
#include "ui_win/ui_test_util.h"

namespace kovalix {
namespace {

void UserPicks(ui::TComboBox* Combo, int Index) {
    SendMessageW(Combo->Handle(), CB_SETCURSEL, static_cast<WPARAM>(Index), 0);
    SendMessageW(GetParent(Combo->Handle()), WM_COMMAND,
                 MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(Combo->Handle())), CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(Combo->Handle()));
}

class WelcomeTest : public testing::Test {
protected:
    void TearDown() override { Language().SetLanguage("English"); }
};

TEST_F(WelcomeTest, OpensInTheLanguageOfTheSystemOrInEnglishOrWithNothingChosen) {
    struct TCase {
        uint16_t LanguageId;
        const char* Chosen;
    };
    const TCase Cases[] = {
        {0x0404, "Chinese (Traditional)"},  // Taiwan
        {0x0419, "Russian"},
        {0x0408, "English"},  // Greek: no table
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Chosen);
        TfmWelcome Window(nullptr, {.ApplicationsAvailable = true, .UserLanguageId = Case.LanguageId});
        EXPECT_EQ(Window.ChosenLanguage(), Case.Chosen);
        EXPECT_EQ(Window.cmbLang->Items().Count(), 18);
        EXPECT_EQ(Window.ChosenMode(), 0);
        std::vector<std::string> Prepared;
        Window.OnPrepare = [&](ui::TForm&) { Prepared.push_back(Language().CurrentName()); };
        Window.Show();
        EXPECT_EQ(Prepared, std::vector<std::string>{Case.Chosen}) << "made current and prepared as it shows";
        EXPECT_GE(FormPrepState(Window), fpsScaled) << "widened at its creation, never again";
    }
    // A language file that replaced the built-in set may lack the system's language: nothing is chosen,
    // and the current language stays.
    Language().Parse("[Klingon]\nMode = Mode\n");
    TfmWelcome Window(nullptr, {.ApplicationsAvailable = true, .UserLanguageId = 0x0407});
    Window.Show();
    EXPECT_EQ(Window.ChosenLanguage(), "");
    Language().LoadBuiltIn();
}

TEST_F(WelcomeTest, EveryLanguageChoiceTranslatesTheWindowAgainAtOnce) {
    TfmWelcome Window(nullptr, {.ApplicationsAvailable = true, .UserLanguageId = 0x0409});
    std::vector<std::string> Prepared;
    Window.OnPrepare = [&](ui::TForm& Form) {
        EXPECT_EQ(&Form, &Window);
        Prepared.push_back(Language().CurrentName());
    };
    Window.Show();
    UserPicks(Window.cmbLang, Window.cmbLang->IndexOf("German"));
    UserPicks(Window.cmbLang, Window.cmbLang->IndexOf("Russian"));
    EXPECT_EQ(Prepared, (std::vector<std::string>{"English", "German", "Russian"}));
    EXPECT_EQ(Language().CurrentName(), "Russian");
}

TEST_F(WelcomeTest, AChoiceTranslatesFromTheKeysNotFromThePreviousLanguage) {
    // Finnish has "Tila" for both "State" and "Mode": read back from Finnish, the group's caption could
    // become French "État" (state) instead of "Mode".
    TfmWelcome Window(nullptr, {.ApplicationsAvailable = true, .UserLanguageId = 0x0409});
    Window.Show();
    UserPicks(Window.cmbLang, Window.cmbLang->IndexOf("Finnish"));
    EXPECT_EQ(Window.rgMode->Caption(), "Tila");
    UserPicks(Window.cmbLang, Window.cmbLang->IndexOf("French"));
    EXPECT_EQ(Window.rgMode->Caption(), Translate("Mode"));
    EXPECT_EQ(Window.rgMode->Caption(), "Mode");
    EXPECT_EQ(Window.btFinish->Caption(), "Continuer");
    UserPicks(Window.cmbLang, Window.cmbLang->IndexOf("English"));
    EXPECT_EQ(Window.rgMode->Items()[0], "Monitor a network adapter on this computer or a remote router.");
    EXPECT_TRUE(Window.rgMode->ItemEnabled(1));
}

TEST_F(WelcomeTest, ApplicationsCanBeChosenOnlyWhereTheyCanBeTracked) {
    for (const bool Available : {false, true}) {
        SCOPED_TRACE(Available);
        TfmWelcome Window(nullptr, {.ApplicationsAvailable = Available, .UserLanguageId = 0x0409});
        Window.Show();
        EXPECT_TRUE(Window.rgMode->ItemEnabled(0));
        EXPECT_EQ(Window.rgMode->ItemEnabled(1), Available);
        EXPECT_EQ(IsWindowEnabled(Window.rgMode->Buttons(1)->Handle()) != FALSE, Available);
    }
}

// However the window closes, the close event reads the choices once, and the window is freed.
TEST_F(WelcomeTest, ClosingHandsOverTheChoicesOnceAndFreesTheWindow) {
    for (const bool ByButton : {true, false}) {
        SCOPED_TRACE(ByButton);
        auto* Window = new TfmWelcome(nullptr, {.ApplicationsAvailable = true, .UserLanguageId = 0x0409});
        Window->Show();
        UserPicks(Window->cmbLang, Window->cmbLang->IndexOf("French"));
        SendMessageW(Window->rgMode->Buttons(1)->Handle(), BM_CLICK, 0, 0);
        std::vector<std::pair<std::string, int>> Closed;
        Window->OnClosed = [&](TfmWelcome& W) { Closed.emplace_back(W.ChosenLanguage(), W.ChosenMode()); };
        const HWND Handle = Window->Handle();
        if (ByButton)
            SendMessageW(Window->btFinish->Handle(), BM_CLICK, 0, 0);
        else
            SendMessageW(Handle, WM_CLOSE, 0, 0);
        ui::Application().ProcessMessages();
        EXPECT_EQ(Closed, (std::vector<std::pair<std::string, int>>{{"French", 1}}));
        EXPECT_FALSE(IsWindow(Handle)) << "freed";
    }
}

}  // namespace
}  // namespace kovalix
