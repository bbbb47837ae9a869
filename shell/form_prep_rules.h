#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The rules of form preparation that need no window: what a form's preparation state asks for, the
// widening factor, the horizontal scaling of a form and of its controls, which texts of a component
// the translation walk replaces, and the walks themselves over any tree of components. The toolkit's
// side (shell/form_prep.h) reads and writes live components through them; native tests walk recorded
// trees.
namespace kovalix {

class TLanguage;

// Where a form stands; every form starts at fpsNew.
enum : int32_t { fpsNew = 0, fpsScaled = 1, fpsPrepared = 2 };

// What preparing a form in State does: scale it, translate it; the state it ends in.
struct TPrepSteps {
    bool Scale = false;
    bool Translate = false;
    int32_t NextState = fpsPrepared;
    bool operator==(const TPrepSteps&) const = default;
};
TPrepSteps PrepareSteps(int32_t State);

// The factor a form is widened by; 1.0 means it keeps its design width. The Welcome window takes the
// largest factor of all loaded languages (the user may pick any of them there), even under English.
double FormScaleFactor(const TLanguage& Lang, bool IsWelcome);

// Nearest integer, a tie to the even one (2.5 -> 2, 3.5 -> 4).
int RoundHalfEven(double Value);

// A horizontal extent; heights and tops are never scaled.
struct THorzSpan {
    int Left = 0;
    int Width = 0;
    bool operator==(const THorzSpan&) const = default;
};
// A form's window, frame included, grows evenly to both sides: Left moves by half the growth (rounded
// down), Width is scaled.
THorzSpan ScaleFormSpan(THorzSpan Span, double Factor);
// A control: a left-anchored one's Left is scaled; one not anchored on the right is widened. Anchored
// on both sides it moves and its anchors stretch it; anchored only on the right it keeps its place.
THorzSpan ScaleControlSpan(THorzSpan Span, bool AnchoredLeft, bool AnchoredRight, double Factor);

// What a component is, for the translation walk; a component may be several (a labelled edit is an
// edit and a control).
using TPrepTraits = uint32_t;
enum : TPrepTraits {
    ptAction = 1,          // caption and hint
    ptMenuItem = 2,        // caption and hint, unless linked to an action or a separator
    ptLinkedToAction = 4,  // a menu item that shows its action's texts
    ptButtonGroup = 8,     // radio or check group: each item
    ptLabeledEdit = 16,    // the caption of its label
    ptEdit = 32,           // the text hint
    ptComboBox = 64,       // each item, the same one staying selected
    ptTreeView = 128,      // the text of each header column
    ptControl = 256,       // any control, forms included: its caption, or an edit's text
};

// The texts of one component that the walk may replace, read from it and written back.
struct TPrepTexts {
    TPrepTraits Traits = 0;
    std::string Caption;             // an action's, a menu item's, or a control's caption or text
    std::string Hint;                // an action's or a menu item's
    std::string LabelCaption;        // a labelled edit's label
    std::string TextHint;            // an edit box's
    std::vector<std::string> Items;  // group items, combo items or header column texts
    bool operator==(const TPrepTexts&) const = default;
};

using TTranslator = std::function<std::string(const std::string&)>;

// The texts that a component of these traits shows in the current language. Empty texts stay empty.
TPrepTexts TranslateTexts(const TPrepTexts& Texts, const TTranslator& Translate);

// Every visible text of a component (what TranslateTexts may replace), for checks of a prepared form.
std::vector<std::string> VisibleTexts(const TPrepTexts& Texts);

// How the walks reach a tree of components.
template <class TNode>
class TPrepAccess {
public:
    virtual ~TPrepAccess() = default;
    virtual TPrepTexts ReadTexts(TNode& Node) = 0;
    // Called only when a text changed; Old is what ReadTexts gave.
    virtual void WriteTexts(TNode& Node, const TPrepTexts& Old, const TPrepTexts& New) = 0;
    // The components Node owns, in ownership order.
    virtual std::vector<TNode*> Owned(TNode& Node) = 0;
};

// Translates Node's texts, then, recursively, those of every component it owns. The owned list is
// read after Node's own texts changed (a rename may rebuild a group's buttons).
template <class TNode>
void TranslateTree(TNode& Node, TPrepAccess<TNode>& Access, const TTranslator& Translate) {
    const TPrepTexts Old = Access.ReadTexts(Node);
    const TPrepTexts New = TranslateTexts(Old, Translate);
    if (!(New == Old)) Access.WriteTexts(Node, Old, New);
    for (TNode* Child : Access.Owned(Node)) TranslateTree(*Child, Access, Translate);
}

}  // namespace kovalix
