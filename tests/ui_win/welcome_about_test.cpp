// The first run's Welcome window and the About window under wine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf.h"
#include "core/lang.h"
#include "shell/about.h"
#include "shell/form_prep.h"
#include "shell/welcome.h"
#include "test_paths.h"
#include "ui/application.h"
#include "ui/button.h"
#include "ui/combo_box.h"
#include "ui/label.h"
#include "ui/radio_group.h"
#include "ui_win/ui_test_util.h"

namespace kovalix {
namespace {

// Two levels of macro are needed for stringizing: KOVALIX_TEXT expands its argument before handing
// it to KOVALIX_TEXT_, so a major version defined as 3 becomes "3". Calling KOVALIX_TEXT_ directly
// would give the name "KOVALIX_VERSION_MAJOR" instead.
#define KOVALIX_TEXT_(X) #X
#define KOVALIX_TEXT(X) KOVALIX_TEXT_(X)
// The version the program's resource is built with.
constexpr char BuiltVersion[] = KOVALIX_TEXT(KOVALIX_VERSION_MAJOR) "." KOVALIX_TEXT(
    KOVALIX_VERSION_MINOR) "." KOVALIX_TEXT(KOVALIX_VERSION_PATCH) ".0";

// CB_SETCURSEL changes the selection but sends no notification. The WM_COMMAND that follows
// carries the control ID in the low word and CBN_SELCHANGE in the high word, with the combo's
// handle in LPARAM. That is what the combo sends its parent when a user picks, so the form's
// change handler runs synchronously before this returns.
void UserPicks(ui::TComboBox* Combo, int Index) {
    SendMessageW(Combo->Handle(), CB_SETCURSEL, static_cast<WPARAM>(Index), 0);
    SendMessageW(GetParent(Combo->Handle()), WM_COMMAND,
                 MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(Combo->Handle())), CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(Combo->Handle()));
}

// The Welcome window changes the process-wide current language as choices are made. TearDown puts
// English back so later tests read English texts.
class WelcomeTest : public testing::Test {
protected:
    void TearDown() override { Language().SetLanguage("English"); }
};

// Each case builds a fresh window from a language ID. Chosen is both the expected ChosenLanguage
// and the name that must be current when the window is prepared.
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
        // The built-in set holds 18 languages, which the About test also asserts. Mode 0 is the
        // starting choice.
        EXPECT_EQ(Window.cmbLang->Items().Count(), 18);
        EXPECT_EQ(Window.ChosenMode(), 0);
        std::vector<std::string> Prepared;
        // OnPrepare is attached after construction and before Show, so it records only
        // preparations from Show on. A vector of exactly one entry proves a single preparation,
        // with the chosen language already current.
        Window.OnPrepare = [&](ui::TForm&) { Prepared.push_back(Language().CurrentName()); };
        Window.Show();
        EXPECT_EQ(Prepared, std::vector<std::string>{Case.Chosen}) << "made current and prepared as it shows";
        EXPECT_GE(FormPrepState(Window), fpsScaled) << "widened at its creation, never again";
    }
    // A language file that replaced the built-in set may lack the system's language: nothing is chosen,
    // and the current language stays.
    Language().Parse("[Klingon]\nMode = Mode\n");
    // Parse has replaced the tables with a single one, so the window's language ID finds no table
    // and nothing is chosen.
    TfmWelcome Window(nullptr, {.ApplicationsAvailable = true, .UserLanguageId = 0x0407});
    Window.Show();
    EXPECT_EQ(Window.ChosenLanguage(), "");
    // The built-in set is reloaded before TearDown selects English again.
    Language().LoadBuiltIn();
}

// Show prepares once in English. Each UserPicks prepares again at once, in order, so three entries
// must appear. The lambda also checks that the form handed over is this window.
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
    // "Tila" is the Finnish text for both keys, so reading it back could not tell them apart.
    EXPECT_EQ(Window.rgMode->Caption(), "Tila");
    UserPicks(Window.cmbLang, Window.cmbLang->IndexOf("French"));
    // After French is picked, the caption must equal the French translation of the key "Mode" and
    // the literal "Mode". Both show that the text came from the key and not from the Finnish
    // caption.
    EXPECT_EQ(Window.rgMode->Caption(), Translate("Mode"));
    EXPECT_EQ(Window.rgMode->Caption(), "Mode");
    EXPECT_EQ(Window.btFinish->Caption(), "Continuer");
    UserPicks(Window.cmbLang, Window.cmbLang->IndexOf("English"));
    // Going back to English restores the item texts. Re-translation leaves item 1 enabled, because
    // applications are available here.
    EXPECT_EQ(Window.rgMode->Items()[0], "Monitor a network adapter on this computer or a remote router.");
    EXPECT_TRUE(Window.rgMode->ItemEnabled(1));
}

// Item 0 is enabled in both cases. Item 1 follows ApplicationsAvailable. The IsWindowEnabled check
// proves the state reaches the native radio button, not only the group's own record.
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
        // The window is made with new and never deleted here: closing is expected to free it.
        auto* Window = new TfmWelcome(nullptr, {.ApplicationsAvailable = true, .UserLanguageId = 0x0409});
        Window->Show();
        UserPicks(Window->cmbLang, Window->cmbLang->IndexOf("French"));
        // BM_CLICK on radio button 1 selects mode 1 through the control's own click path.
        SendMessageW(Window->rgMode->Buttons(1)->Handle(), BM_CLICK, 0, 0);
        std::vector<std::pair<std::string, int>> Closed;
        // OnClosed is attached after the choices are made, so it must see French and mode 1.
        // Exactly one entry proves a single read, whether the close came from the button or from
        // WM_CLOSE.
        Window->OnClosed = [&](TfmWelcome& W) { Closed.emplace_back(W.ChosenLanguage(), W.ChosenMode()); };
        // The handle is kept because Window must not be touched once it is freed. IsWindow on the
        // saved handle checks the freeing.
        const HWND Handle = Window->Handle();
        if (ByButton)
            SendMessageW(Window->btFinish->Handle(), BM_CLICK, 0, 0);
        else
            SendMessageW(Handle, WM_CLOSE, 0, 0);
        // ProcessMessages lets anything the close queued run before the checks.
        ui::Application().ProcessMessages();
        EXPECT_EQ(Closed, (std::vector<std::pair<std::string, int>>{{"French", 1}}));
        EXPECT_FALSE(IsWindow(Handle)) << "freed";
    }
}

TEST(About, ShowsTheVersionOfTheProgramsResourceAndOpensTheSite) {
    // The program's own executable is read, so the label shows the version built into its
    // resource.
    TfmAbout Window(nullptr, WideToUtf8(KOVALIX_EXE_W));
    EXPECT_EQ(Window.lbVersion->Caption(), std::string("Kovalix ") + BuiltVersion);
    EXPECT_EQ(Window.lbCopyright->Caption().rfind("Copyright", 0), 0u) << Window.lbCopyright->Caption();
    EXPECT_FALSE(Window.lbInfo->Caption().empty());
    std::vector<std::string> Opened;
    Window.OpenUrl = [&](const std::string& Url) { Opened.push_back(Url); };
    Window.Show();
    // A button-down and button-up at (5, 5) inside the label make a click. OpenUrl is replaced
    // beforehand, so the click only records the site's address.
    SendMessageW(Window.lbVersion->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    SendMessageW(Window.lbVersion->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    EXPECT_EQ(Opened, std::vector<std::string>{MakerSiteUrl});

    // A file without a version resource shows the name alone, and no error.
    EXPECT_EQ(ReadProgramVersion("C:\\no such file.exe").ProductVersion, "");
}

// Restores English after tests that switch the current language.
class AboutTest : public testing::Test {
protected:
    void TearDown() override { Language().SetLanguage("English"); }
};

// The notice's design text is its key: a change to the code or to the language resource alone would
// leave it English everywhere, with no other check noticing.
TEST_F(AboutTest, LegalNoticeHasATranslationInEveryLanguageAndShowsIt) {
    const std::string English = TfmAbout(nullptr).lbInfo->Caption();
    const TLanguageSet Set = ParseLanguages(BuiltInLanguageText());
    // ParseLanguages reads the same built-in text the program uses, so the count ties this check
    // to all 18 languages.
    ASSERT_EQ(Set.Languages.size(), 18u);
    for (const TLanguageTable& Table : Set.Languages) {
        const auto Entry = Table.Texts.find(English);
        ASSERT_NE(Entry, Table.Texts.end()) << Table.Name << " lacks the legal notice";
        // Every table must hold the English notice as a key. Only English may map it to itself, so
        // any other language left untranslated fails here.
        EXPECT_EQ(Entry->second == English, Table.Name == "English") << Table.Name << ": " << Entry->second;
    }

    // With form preparation installed, the single About window shows in the current language. Its
    // notice must match the Japanese table's entry for the English key.
    InstallFormPreparation();
    Language().SetLanguage("Japanese");
    TfmAbout* Window = TfmAbout::ShowSingle();
    ASSERT_NE(Window, nullptr);
    EXPECT_EQ(Window->lbInfo->Caption(), Set.Find("Japanese")->Texts.at(English));
    delete Window;
}

// A second ShowSingle returns the window already open rather than a new one. The prepared state
// shows it was prepared once.
TEST(About, OpensOnceIsPreparedOnceAndFreesItselfWhenClosed) {
    InstallFormPreparation();
    TfmAbout* First = TfmAbout::ShowSingle();
    ASSERT_NE(First, nullptr);
    EXPECT_TRUE(First->Visible());
    EXPECT_EQ(TfmAbout::ShowSingle(), First);
    EXPECT_EQ(FormPrepState(*First), fpsPrepared);
    // Its own file's version: the test program carries none.
    EXPECT_EQ(First->lbVersion->Caption(), "Kovalix");

    // Closing by WM_CLOSE, then pumping, destroys the window and clears Current, so the next
    // ShowSingle builds and prepares a new window. Deleting that one directly also clears Current.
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
