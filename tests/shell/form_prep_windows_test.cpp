// Form preparation on real forms: widening by the language's window scale, the translation walk over
// every kind of control, menus and actions, once per form, and the language switch's re-translation.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/lang.h"
#include "shell/common_tree.h"
#include "shell/form_prep.h"
#include "ui/action.h"
#include "ui/application.h"
#include "ui/button.h"
#include "ui/combo_box.h"
#include "ui/edit.h"
#include "ui/form.h"
#include "ui/label.h"
#include "ui/menus.h"
#include "ui/radio_group.h"
#include "ui_win/ui_test_util.h"

namespace kovalix {
namespace {

using namespace kovalix::ui;

// German scales windows to 120 % and Russian to 130 %; English has no WindowScale, so its forms
// stay at design width. Russian lacks most keys, which lets the tests tell a re-translation apart
// from a kept German text.
const char* const Languages =
    "[English]\n"
    "[German]\nWindowScale = 120\nOptions = Optionen\nExit = Beenden\nLeave the program = Programm beenden\n"
    "Open = Öffnen\nMode = Modus\nAdapters = Adapter\nApplications = Anwendungen\nOne hour = Eine Stunde\n"
    "Received = Empfangen\nSent = Gesendet\nType here = Hier eingeben\nTotal = Gesamt\n"
    "Copy Row = Zeile kopieren\nCopy All = Alles kopieren\nSave to File = In Datei speichern\n"
    "[Russian]\nWindowScale = 130\nOptions = Параметры\nExit = Выход\nCopy Row = Копировать строку\n";

// A 500-wide form with one control of every kind the walk knows, in English (its keys).
struct TSampleForm {
    // Built in English so every caption is a key. The Name decides whether preparation treats the
    // form as the welcome or the taskbar form.
    explicit TSampleForm(const std::string& Name = "fmSample") {
        Form = std::make_unique<TForm>(nullptr);
        Form->Name = Name;
        Form->SetCaption("Options");
        Form->SetClientSizeDip(500, 300);
        // Keeps its default anchors; the scale test expects it to move and widen like a
        // left-anchored control.
        Left = new TButton(Form.get());
        Left->SetBoundsDip(10, 10, 100, 25);
        Left->SetCaption("Exit");
        Right = new TButton(Form.get());
        Right->SetBoundsDip(390, 10, 100, 25);
        Right->SetAnchors(TAnchor::Right | TAnchor::Top);
        Right->SetCaption("Open");
        Both = new TLabel(Form.get());
        Both->SetAutoSize(false);
        Both->SetBoundsDip(10, 40, 480, 20);
        Both->SetAnchors(TAnchor::Left | TAnchor::Right | TAnchor::Top);
        Both->SetCaption("12 MB");
        Group = new TRadioGroup(Form.get());
        Group->SetBoundsDip(10, 70, 200, 70);
        Group->SetCaption("Mode");
        Group->SetItems({"Adapters", "Applications"});
        Group->SetItemIndex(1);
        Combo = new TComboBox(Form.get());
        Combo->SetStyle(TComboStyle::DropDownList);
        Combo->SetBoundsDip(220, 70, 150, 23);
        Combo->AddItem("3 hours");
        Combo->AddItem("One hour");
        // The second item is selected, so a test can check that translating the items keeps index
        // 1 and updates the shown text.
        Combo->SetItemIndex(1);
        Edit = new TLabeledEdit(Form.get());
        Edit->SetBoundsDip(220, 120, 150, 23);
        Edit->EditLabel()->SetCaption("Received");
        Edit->SetTextHint("Type here");
        Edit->SetText("Sent");
        Tree = new TLazVirtualStringTree(Form.get());
        Tree->SetBoundsDip(10, 150, 480, 140);
        Tree->AddColumn("Name", 200);
        Tree->AddColumn("Total", 100);
        // These options give the tree's later popup menu its copy and save actions, whose German
        // captions the first test checks.
        Tree->SetTreeOptions(tfCopy | tfSaveToFile | tfHeader);
        auto* Actions = new TActionList(Form.get());
        Action = new TAction(Actions);
        Action->SetCaption("Exit");
        Action->SetHint("Leave the program");
        Menu = new TPopupMenu(Form.get());
        Separator = Menu->Items()->Add("-");
        // Created with an empty caption; the tests expect it to show the action's translated
        // caption through the link.
        Linked = Menu->Items()->Add("");
        Linked->SetAction(Action);
        Plain = Menu->Items()->Add("Open...");
    }

    std::unique_ptr<TForm> Form;
    TButton *Left, *Right;
    TLabel* Both;
    TRadioGroup* Group;
    TComboBox* Combo;
    TLabeledEdit* Edit;
    TLazVirtualStringTree* Tree;
    TAction* Action;
    TPopupMenu* Menu;
    TMenuItem *Separator, *Linked, *Plain;
};

// A window Designed pixels wide widened by Factor: the nearest whole pixel, a tie to the even one.
int ExpectedWidth(int Designed, double Factor) { return static_cast<int>(std::nearbyint(Designed * Factor)); }

class FormPrepTest : public testing::Test {
protected:
    void SetUp() override {
        // The tables are parsed and indexed in the global language, and InstallFormPreparation is
        // expected to make showing a form prepare it.
        Application().Initialize();
        Language().Parse(Languages);
        Language().BuildReverseIndex();
        InstallFormPreparation();
    }
    void TearDown() override {
        // Restores the built-in tables and English, so this suite's tables and its last language
        // do not leak into other tests.
        Language().LoadBuiltIn();
        Language().SetLanguage("English");
    }
};

TEST_F(FormPrepTest, AScaledLanguageWidensTheFormAndItsControlsAndTranslatesEveryKindOnce) {
    Language().SetLanguage("German");
    TSampleForm S;
    // The window is created before measuring so that BoundsPx includes the frame. FramePx is the
    // window width minus the 500-pixel client at the current DPI.
    S.Form->HandleNeeded();
    const TRect Before = S.Form->BoundsPx();
    const int FramePx = Before.Width() - S.Form->Scale(500);
    ASSERT_GT(FramePx, 0);
    S.Form->Show();

    // The window is widened, frame included: 120 % of its width, half the growth on each side.
    const int Grown = ExpectedWidth(Before.Width(), 1.2) - Before.Width();
    // Grown is measured on the whole window. The left edge moves by Grown / 2 with integer
    // division, so an odd growth puts the extra pixel on the right.
    EXPECT_EQ(S.Form->BoundsPx().Width(), Before.Width() + Grown);
    EXPECT_EQ(S.Form->BoundsPx().Left, Before.Left - Grown / 2);
    // The frame keeps its width; all the growth goes to the client area.
    EXPECT_EQ(S.Form->Scale(S.Form->ClientSizeDip().Width), S.Form->BoundsPx().Width() - FramePx);
    // The client's growth in design pixels. The right-anchored expectations use it instead of a
    // constant.
    const int GrownDip = S.Form->ClientSizeDip().Width - 500;
    EXPECT_EQ(S.Left->BoundsDip(), (TRect{12, 10, 132, 35}));                          // left-anchored: moved, widened
    EXPECT_EQ(S.Right->BoundsDip(), (TRect{390 + GrownDip, 10, 490 + GrownDip, 35}));  // right-anchored: at the edge
    // Stretched by the form's growth to 490 + GrownDip, then moved right by 2 as its left edge
    // scales from 10 to 12, giving 492 + GrownDip.
    EXPECT_EQ(S.Both->BoundsDip(), (TRect{12, 40, 492 + GrownDip, 60}));  // stretched by the form, then moved
    // Left-anchored only: Left 10 becomes 12 and Width 200 becomes 240, so the right edge is 252;
    // the height stays 70.
    EXPECT_EQ(S.Group->BoundsDip(), (TRect{12, 70, 252, 140}));
    EXPECT_EQ(S.Edit->BoundsDip().Width(), 180);

    EXPECT_EQ(S.Form->Caption(), "Optionen");
    EXPECT_EQ(S.Left->Caption(), "Beenden");
    EXPECT_EQ(S.Right->Caption(), "Öffnen");
    EXPECT_EQ(S.Both->Caption(), "12 MB");
    EXPECT_EQ(S.Group->Caption(), "Modus");
    EXPECT_EQ(S.Group->Items(), (std::vector<std::string>{"Adapter", "Anwendungen"}));
    // Translating the items must keep the selection and recaption the radio buttons.
    EXPECT_EQ(S.Group->ItemIndex(), 1);
    EXPECT_EQ(S.Group->Buttons(1)->Caption(), "Anwendungen");
    EXPECT_EQ(S.Combo->Items().Strings(1), "Eine Stunde");
    EXPECT_EQ(S.Combo->ItemIndex(), 1);  // the same item stays selected
    EXPECT_EQ(S.Combo->Text(), "Eine Stunde");
    EXPECT_EQ(S.Edit->EditLabel()->Caption(), "Empfangen");
    EXPECT_EQ(S.Edit->TextHint(), "Hier eingeben");
    EXPECT_EQ(S.Edit->Text(), "Gesendet");
    EXPECT_EQ(S.Tree->ColumnText(1), "Gesamt");
    EXPECT_EQ(S.Action->Caption(), "Beenden");
    EXPECT_EQ(S.Action->Hint(), "Programm beenden");
    EXPECT_EQ(S.Separator->Caption(), "-");
    EXPECT_EQ(S.Linked->Caption(), "Beenden");
    EXPECT_EQ(S.Plain->Caption(), "Öffnen...");
    // The list tree's menu, made after the preparation, shows its translated actions.
    TPopupMenu TreeMenu(nullptr);
    S.Tree->AttachPopupItems(&TreeMenu);
    std::vector<std::string> Captions;
    for (TMenuItem* Item : TreeMenu.Items()->Items()) Captions.push_back(Item->Caption());
    EXPECT_EQ(Captions, (std::vector<std::string>{"Zeile kopieren", "Alles kopieren", "In Datei speichern"}));

    // Prepared once: showing again neither widens nor translates.
    S.Form->Hide();
    // Hidden, switched to Russian and shown again. The width, the button's 120 and the German
    // caption must all stay, since a form is prepared only once.
    Language().SetLanguage("Russian");
    const int Width = S.Form->BoundsPx().Width();
    S.Form->Show();
    EXPECT_EQ(S.Form->BoundsPx().Width(), Width);
    EXPECT_EQ(S.Left->BoundsDip().Width(), 120);
    EXPECT_EQ(S.Form->Caption(), "Optionen");
}

TEST_F(FormPrepTest, EnglishKeepsTheDesignWidthTheWelcomeWindowTakesTheLargestScaleTheMeterIsLeftAlone) {
    struct TCase {
        const char* Language;
        const char* FormName;
        double Factor;
        const char* Caption;
    };
    // Under English the welcome form still widens while its captions stay keys. The taskbar form
    // is neither widened nor translated and stays at fpsNew.
    const TCase Cases[] = {
        {"English", "fmSample", 1.0, "Options"},
        {"English", WelcomeFormName, 1.3, "Options"},  // Russian's 130 %, the largest loaded
        {"German", WelcomeFormName, 1.3, "Optionen"},
        {"German", TaskbarFormName, 1.0, "Options"},
    };
    for (const TCase& C : Cases) {
        Language().SetLanguage(C.Language);
        TSampleForm S(C.FormName);
        S.Form->HandleNeeded();
        const int Designed = S.Form->BoundsPx().Width();
        S.Form->Show();
        EXPECT_EQ(S.Form->BoundsPx().Width(), ExpectedWidth(Designed, C.Factor)) << C.Language << " " << C.FormName;
        EXPECT_EQ(S.Form->Caption(), C.Caption) << C.Language << " " << C.FormName;
        EXPECT_EQ(FormPrepState(*S.Form), std::string(C.FormName) == TaskbarFormName ? fpsNew : fpsPrepared);
    }
}

TEST_F(FormPrepTest, AFormThatScaledItselfIsOnlyTranslatedAndAnEarlyPreparationIsNotRepeated) {
    Language().SetLanguage("German");
    TSampleForm Scaled;
    // Marked as already scaled, so Show only translates: the client stays 500 wide while the
    // caption turns German.
    SetFormPrepState(*Scaled.Form, fpsScaled);
    Scaled.Form->Show();
    EXPECT_EQ(Scaled.Form->ClientSizeDip().Width, 500);
    EXPECT_EQ(Scaled.Form->Caption(), "Optionen");

    TSampleForm Early;
    PrepareForm(*Early.Form);  // before it has a window, as the Welcome window does at its creation
    Early.Form->Show();
    // Scaled kept its design width, so its window serves as the unwidened width of the same sample
    // form.
    const int DesignedPx = Scaled.Form->BoundsPx().Width();  // the same form, not widened
    EXPECT_EQ(Early.Form->BoundsPx().Width(), ExpectedWidth(DesignedPx, 1.2));
    EXPECT_EQ(Early.Left->BoundsDip(), (TRect{12, 10, 132, 35}));
}

// Texts a form keeps outside its controls (the main form's update checker) are translated with it, by
// the walk or alone, until the join is removed.
TEST_F(FormPrepTest, TextsJoinedToAFormAreTranslatedWithIt) {
    Language().SetLanguage("German");
    TSampleForm S;
    std::string Joined = "Exit";
    JoinFormTexts(*S.Form, [&Joined] { Joined = Translate("Exit"); });
    // TranslateForm runs the walk and the joined callback together; TranslateJoinedTexts below
    // runs only the callback.
    TranslateForm(*S.Form);
    EXPECT_EQ(Joined, "Beenden");
    EXPECT_EQ(S.Form->Caption(), "Optionen");
    Language().SetLanguage("Russian");
    TranslateJoinedTexts(*S.Form);
    EXPECT_EQ(Joined, "Выход");
    EXPECT_EQ(S.Form->Caption(), "Optionen") << "the controls alone are left";
    // Passing nullptr removes the join, so the next TranslateForm leaves Joined as it was.
    JoinFormTexts(*S.Form, nullptr);
    Language().SetLanguage("German");
    TranslateForm(*S.Form);
    EXPECT_EQ(Joined, "Выход") << "removed";
}

}  // namespace
}  // namespace kovalix
