#include "shell/form_prep_rules.h"

#include <cmath>

#include "core/lang.h"

namespace kovalix {

TPrepSteps PrepareSteps(int32_t State) {
    switch (State) {
        case fpsNew:
            return {true, true, fpsPrepared};
        case fpsScaled:
            return {false, true, fpsPrepared};
        default:
            return {false, false, State};
    }
}

double FormScaleFactor(const TLanguage& Lang, bool IsWelcome) {
    return IsWelcome ? Lang.MaxWindowScale() : Lang.WindowScale();
}

// In the default rounding mode, ties go to the even neighbour.
int RoundHalfEven(double Value) { return static_cast<int>(std::nearbyint(Value)); }

THorzSpan ScaleFormSpan(THorzSpan Span, double Factor) {
    const int Growth = RoundHalfEven(Span.Width * Factor - Span.Width);
    // "div" of the growth: a form never shrinks, so the quotient is never negative.
    return {Span.Left - Growth / 2, RoundHalfEven(Span.Width * Factor)};
}

THorzSpan ScaleControlSpan(THorzSpan Span, bool AnchoredLeft, bool AnchoredRight, double Factor) {
    if (AnchoredLeft) Span.Left = RoundHalfEven(Span.Left * Factor);
    if (!AnchoredRight) Span.Width = RoundHalfEven(Span.Width * Factor);
    return Span;
}

TPrepTexts TranslateTexts(const TPrepTexts& Texts, const TTranslator& Translate) {
    TPrepTexts Out = Texts;
    const auto Tr = [&](std::string& Text) {
        if (!Text.empty()) Text = Translate(Text);
    };
    const TPrepTraits T = Texts.Traits;
    if (T & ptAction) {
        Tr(Out.Caption);
        Tr(Out.Hint);
    }
    // A linked item repeats its action's texts (translated with the action); a separator keeps "-".
    if ((T & ptMenuItem) && !(T & ptLinkedToAction) && Out.Caption != "-") {
        Tr(Out.Caption);
        Tr(Out.Hint);
    }
    if (T & (ptButtonGroup | ptComboBox | ptTreeView))
        for (std::string& Item : Out.Items) Tr(Item);
    if (T & ptLabeledEdit) Tr(Out.LabelCaption);
    if (T & ptEdit) Tr(Out.TextHint);
    if (T & ptControl) Tr(Out.Caption);
    return Out;
}

std::vector<std::string> VisibleTexts(const TPrepTexts& Texts) {
    std::vector<std::string> Out;
    const auto Add = [&](const std::string& Text) {
        if (!Text.empty()) Out.push_back(Text);
    };
    const TPrepTraits T = Texts.Traits;
    if ((T & (ptAction | ptControl)) || ((T & ptMenuItem) && Texts.Caption != "-")) Add(Texts.Caption);
    if (T & (ptAction | ptMenuItem)) Add(Texts.Hint);
    if (T & (ptButtonGroup | ptComboBox | ptTreeView))
        for (const std::string& Item : Texts.Items) Add(Item);
    if (T & ptLabeledEdit) Add(Texts.LabelCaption);
    if (T & ptEdit) Add(Texts.TextHint);
    return Out;
}

}  // namespace kovalix
