/*
 * Checks the pure rules of form preparation without windows: the step chosen for each preparation
 * state, half-even rounding, how a form's and a control's horizontal span grow by a factor, which
 * factor a language gives, and the translation walk over a component tree. The walk runs on
 * TRecorded nodes through TRecordedAccess, which logs each write. The tests can therefore see both
 * the resulting texts and which nodes were written, in what order. Language tables are parsed from
 * inline text.
 */
#include "shell/form_prep_rules.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/lang.h"

namespace kovalix {
namespace {

// Each expected triple reads: scale, translate, next state. A state outside the three known ones,
// such as 7 or -1, gets neither step and comes back unchanged.
TEST(PrepareStepsTest, ANewFormIsScaledAndTranslatedAScaledOneOnlyTranslatedAPreparedOneLeftAlone) {
    EXPECT_EQ(PrepareSteps(fpsNew), (TPrepSteps{true, true, fpsPrepared}));
    EXPECT_EQ(PrepareSteps(fpsScaled), (TPrepSteps{false, true, fpsPrepared}));
    EXPECT_EQ(PrepareSteps(fpsPrepared), (TPrepSteps{false, false, fpsPrepared}));
    EXPECT_EQ(PrepareSteps(7), (TPrepSteps{false, false, 7}));
    EXPECT_EQ(PrepareSteps(-1), (TPrepSteps{false, false, -1}));
}

TEST(RoundHalfEvenTest, TiesGoToTheEvenNeighbourOnBothSidesOfZero) {
    const struct {
        double Value;
        int Expected;
    } Cases[] = {{2.5, 2},    {3.5, 4},    {0.5, 0},   {-0.5, 0},    {-2.5, -2}, {-3.5, -4},
                 {2.4999, 2}, {2.5001, 3}, {-2.6, -3}, {600.0, 600}, {0.0, 0}};
    for (const auto& C : Cases) EXPECT_EQ(RoundHalfEven(C.Value), C.Expected) << C.Value;
}

// The growth and the new width are rounded separately, and Left moves by half the rounded growth.
// For {200, 500} at 1.2, the width 600 grows by 100, so Left goes from 200 to 150.
TEST(ScaleSpanTest, AFormGrowsEvenlyToBothSides) {
    const struct {
        THorzSpan Span;
        double Factor;
        THorzSpan Expected;
    } Cases[] = {
        {{200, 500}, 1.2, {150, 600}},      // 50 further left, 100 wider
        {{200, 500}, 1.0, {200, 500}},      // no scale
        {{-1000, 300}, 2.0, {-1150, 600}},  // a monitor left of the primary one
        {{0, 5}, 1.5, {-1, 8}},             // growth 2.5 rounds to 2 (even), width 7.5 to 8
        {{0, 7}, 1.5, {-2, 10}},            // growth 3.5 rounds to 4, width 10.5 to 10
        {{10, 101}, 1.2, {0, 121}},         // growth 20.2 rounds to 20
    };
    for (const auto& C : Cases)
        EXPECT_EQ(ScaleFormSpan(C.Span, C.Factor), C.Expected)
            << C.Span.Left << "/" << C.Span.Width << " x" << C.Factor;
}

// Every case starts from Left 10, Width 100 at 1.2. Left becomes 12 exactly when the left anchor
// is set, and Width becomes 120 exactly when the right anchor is not.
TEST(ScaleSpanTest, AControlMovesAndWidensByItsAnchors) {
    const struct {
        bool Left, Right;
        THorzSpan Expected;
    } Cases[] = {
        {true, false, {12, 120}},   // left-anchored: moves and widens
        {true, true, {12, 100}},    // both: moves, the anchors stretch it
        {false, true, {10, 100}},   // right only: keeps its place
        {false, false, {10, 120}},  // none: widens where it is
    };
    for (const auto& C : Cases)
        EXPECT_EQ(ScaleControlSpan({10, 100}, C.Left, C.Right, 1.2), C.Expected) << C.Left << C.Right;
    // At 1.5 both values are ties: Left 7.5 rounds to 8 and Width 10.5 rounds to 10.
    EXPECT_EQ(ScaleControlSpan({5, 7}, true, false, 1.5), (THorzSpan{8, 10}));  // 7.5 -> 8, 10.5 -> 10
}

// WindowScale is a percentage, so 120 gives 1.2. Passing true asks for the welcome window's
// factor, which is the largest in-range one among the loaded languages. Czech's 250 gives no scale
// and so does not beat Russian's 135.
TEST(FormScaleFactorTest, TheWelcomeWindowTakesTheLargestFactorEvenUnderEnglish) {
    TLanguage L;
    L.Parse("[English]\nWindowScale = 100\n[German]\nWindowScale = 120\n[Russian]\nWindowScale = 135\n"
            "[Czech]\nWindowScale = 250\n");  // out of range: no scale
    L.SetLanguage("English");
    EXPECT_DOUBLE_EQ(FormScaleFactor(L, false), 1.0);
    EXPECT_DOUBLE_EQ(FormScaleFactor(L, true), 1.35);
    L.SetLanguage("German");
    EXPECT_DOUBLE_EQ(FormScaleFactor(L, false), 1.2);
    EXPECT_DOUBLE_EQ(FormScaleFactor(L, true), 1.35);
    L.SetLanguage("Czech");
    EXPECT_DOUBLE_EQ(FormScaleFactor(L, false), 1.0);
}

// A component's texts: traits, caption, hint, and items.
TPrepTexts Texts(TPrepTraits Traits, std::string Caption = {}, std::string Hint = {},
                 std::vector<std::string> Items = {}) {
    TPrepTexts T;
    T.Traits = Traits;
    T.Caption = std::move(Caption);
    T.Hint = std::move(Hint);
    T.Items = std::move(Items);
    return T;
}

// A labelled edit's texts.
TPrepTexts EditTexts(std::string Text, std::string LabelCaption, std::string TextHint) {
    TPrepTexts T = Texts(ptLabeledEdit | ptEdit | ptControl, std::move(Text));
    T.LabelCaption = std::move(LabelCaption);
    T.TextHint = std::move(TextHint);
    return T;
}

// A recorded component tree: what each component shows, what it owns, and the order of the writes.
struct TRecorded {
    std::string Name;
    TPrepTexts Texts;
    // Children are held by unique_ptr, so the raw pointers that Add returns stay valid when the
    // vector reallocates.
    std::vector<std::unique_ptr<TRecorded>> Owned;

    // Appends a leaf child and returns it, which lets the fixture build nested menus and groups by
    // chaining Add calls.
    TRecorded* Add(std::string ChildName, TPrepTexts ChildTexts) {
        Owned.push_back(std::make_unique<TRecorded>(TRecorded{std::move(ChildName), std::move(ChildTexts), {}}));
        return Owned.back().get();
    }
};

// Reads and writes a node's Texts directly and lists its children in insertion order; the expected
// write order follows from that listing.
class TRecordedAccess : public TPrepAccess<TRecorded> {
public:
    // Node names in the order WriteTexts was called. The tests use them to check that only changed
    // nodes are written and that parents come before their children.
    std::vector<std::string> Writes;
    TPrepTexts ReadTexts(TRecorded& Node) override { return Node.Texts; }
    void WriteTexts(TRecorded& Node, const TPrepTexts& Old, const TPrepTexts& New) override {
        // The walk must pass as Old exactly the texts the node holds at the moment of the write.
        EXPECT_EQ(Old, Node.Texts);
        Node.Texts = New;
        Writes.push_back(Node.Name);
    }
    std::vector<TRecorded*> Owned(TRecorded& Node) override {
        std::vector<TRecorded*> Out;
        for (auto& Child : Node.Owned) Out.push_back(Child.get());
        return Out;
    }
};

class TranslateTreeTest : public testing::Test {
protected:
    void SetUp() override {
        // The English section is empty, so under English every text falls back to its key. Russian
        // lacks Mode and several other keys, which the switch test relies on.
        L.Parse("[English]\n"
                "[German]\nOptions = Optionen\nExit = Beenden\nLeave the program = Programm beenden\n"
                "Open = Öffnen\nMode = Modus\nAdapters = Adapter\nApplications = Anwendungen\n"
                "Received = Empfangen\nSent = Gesendet\nType here = Hier eingeben\nOne hour = Eine Stunde\n"
                "Name = Name\nTotal = Gesamt\n"
                "[Russian]\nOptions = Параметры\nExit = Выход\nOpen = Открыть\nReceived = Получено\n"
                "Total = Всего\n");
        // The reverse index lets a German text be recognised as the translation of its key, so
        // that a later pass in another language can translate it again.
        L.BuildReverseIndex();
        // Bound to L, so calling SetLanguage on L changes what this translator returns between
        // passes.
        Tr = [this](const std::string& Text) { return L.Translate(Text); };

        // Form owns Action, Menu, Group, Tree and Unknown; Menu owns Separator, Linked and Plain;
        // Group owns Edit and Combo. Menu itself has no texts.
        Form.Name = "Form";
        Form.Texts = Texts(ptControl, "Options");
        Action = Form.Add("Action", Texts(ptAction, "Exit", "Leave the program"));
        Menu = Form.Add("Menu", {});
        Separator = Menu->Add("Separator", Texts(ptMenuItem, "-"));
        Linked = Menu->Add("Linked", Texts(ptMenuItem | ptLinkedToAction, "Exit"));
        // The test expects "Öffnen...", so the trailing dots survive around the translated "Open".
        Plain = Menu->Add("Plain", Texts(ptMenuItem, "Open...", "Unknown hint"));
        Group = Form.Add("Group", Texts(ptButtonGroup | ptControl, "Mode", "", {"Adapters", "Applications", "eth0"}));
        Edit = Group->Add("Edit", EditTexts("Sent", "Received", "Type here"));
        Combo = Group->Add("Combo", Texts(ptComboBox | ptControl, "", "", {"One hour", "3 hours"}));
        Tree = Form.Add("Tree", Texts(ptTreeView | ptControl, "", "", {"Name", "Total", ""}));
        // Like "eth0" and "3 hours", "12 MB" has no key and must come through unchanged.
        Unknown = Form.Add("Unknown", Texts(ptControl, "12 MB"));
    }

    TLanguage L;
    TTranslator Tr;
    TRecorded Form;
    TRecorded *Action, *Menu, *Separator, *Linked, *Plain, *Group, *Edit, *Combo, *Tree, *Unknown;
};

TEST_F(TranslateTreeTest, EveryTextOfEveryKindIsTranslatedParentsFirstInOwnershipOrder) {
    L.SetLanguage("German");
    TRecordedAccess Access;
    TranslateTree(Form, Access, Tr);

    EXPECT_EQ(Form.Texts.Caption, "Optionen");
    EXPECT_EQ(Action->Texts.Caption, "Beenden");
    EXPECT_EQ(Action->Texts.Hint, "Programm beenden");
    EXPECT_EQ(Separator->Texts.Caption, "-");
    // This tree has no real action behind the link, so the walk leaves this caption as it is and
    // never writes the node.
    EXPECT_EQ(Linked->Texts.Caption, "Exit");  // takes the action's translated caption through its link
    EXPECT_EQ(Plain->Texts.Caption, "Öffnen...");
    EXPECT_EQ(Plain->Texts.Hint, "Unknown hint");
    EXPECT_EQ(Group->Texts.Caption, "Modus");
    EXPECT_EQ(Group->Texts.Items, (std::vector<std::string>{"Adapter", "Anwendungen", "eth0"}));
    EXPECT_EQ(Edit->Texts.LabelCaption, "Empfangen");
    EXPECT_EQ(Edit->Texts.TextHint, "Hier eingeben");
    EXPECT_EQ(Edit->Texts.Caption, "Gesendet");  // an edit's text that is a key is translated too
    EXPECT_EQ(Combo->Texts.Items, (std::vector<std::string>{"Eine Stunde", "3 hours"}));
    // "Name" translates to itself and the empty item stays empty, so only "Total" changes.
    EXPECT_EQ(Tree->Texts.Items, (std::vector<std::string>{"Name", "Gesamt", ""}));
    EXPECT_EQ(Unknown->Texts.Caption, "12 MB");
    // Only what changed is written; the menu, the linked item and the separator are not touched.
    EXPECT_EQ(Access.Writes, (std::vector<std::string>{"Form", "Action", "Plain", "Group", "Edit", "Combo", "Tree"}));
}

TEST_F(TranslateTreeTest, ALanguageSwitchTranslatesTheTranslatedTextsAgainAndEnglishRestoresTheKeys) {
    TRecordedAccess Access;
    L.SetLanguage("German");
    TranslateTree(Form, Access, Tr);
    L.SetLanguage("Russian");
    TranslateTree(Form, Access, Tr);
    EXPECT_EQ(Form.Texts.Caption, "Параметры");
    EXPECT_EQ(Action->Texts.Caption, "Выход");
    EXPECT_EQ(Plain->Texts.Caption, "Открыть...");
    EXPECT_EQ(Edit->Texts.LabelCaption, "Получено");
    EXPECT_EQ(Tree->Texts.Items[1], "Всего");
    // Russian has no "Mode": the German text goes back to its English key.
    EXPECT_EQ(Group->Texts.Caption, "Mode");

    // English has no entries, so each German or Russian text goes back to its key through the
    // reverse index.
    L.SetLanguage("English");
    TranslateTree(Form, Access, Tr);
    EXPECT_EQ(Form.Texts.Caption, "Options");
    EXPECT_EQ(Group->Texts.Items, (std::vector<std::string>{"Adapters", "Applications", "eth0"}));
    EXPECT_EQ(Combo->Texts.Items[0], "One hour");

    // A second pass in the same language changes nothing.
    Access.Writes.clear();
    TranslateTree(Form, Access, Tr);
    EXPECT_TRUE(Access.Writes.empty());
}

// A separator shows nothing, and a linked item shows its caption and hint. Empty strings are
// dropped, and a component with no traits lists nothing even when it has a caption.
TEST(VisibleTextsTest, ListsWhatAComponentShowsWithoutSeparatorsAndEmptyTexts) {
    EXPECT_EQ(VisibleTexts(Texts(ptMenuItem, "-")), std::vector<std::string>{});
    EXPECT_EQ(VisibleTexts(Texts(ptMenuItem | ptLinkedToAction, "Exit", "Quit")),
              (std::vector<std::string>{"Exit", "Quit"}));
    EXPECT_EQ(VisibleTexts(EditTexts("", "Name", "Type")), (std::vector<std::string>{"Name", "Type"}));
    EXPECT_EQ(VisibleTexts(Texts(ptComboBox | ptControl, "A", "", {"B", "", "C"})),
              (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(VisibleTexts(Texts(0, "not a control")), std::vector<std::string>{});
}

}  // namespace
}  // namespace kovalix
