#include "shell/form_prep.h"

#include <memory>
#include <unordered_map>
#include <utility>

#include "core/lang.h"
#include "ui/action.h"
#include "ui/application.h"
#include "ui/combo_box.h"
#include "ui/edit.h"
#include "ui/form.h"
#include "ui/label.h"
#include "ui/menus.h"
#include "ui/radio_group.h"
#include "ui/tool_bar.h"
#include "ui/virtual_tree.h"

namespace kovalix {

namespace {

// A map from form to state rather than a field of the toolkit's form: the toolkit knows nothing of
// languages. The life token tells a dead form from a new one at the same address.
struct TStateEntry {
    std::weak_ptr<void> Life;
    int32_t State = fpsNew;
};

std::unordered_map<const ui::TComponent*, std::function<void()>>& TextJoins() {
    static std::unordered_map<const ui::TComponent*, std::function<void()>> Map;
    return Map;
}

std::unordered_map<const ui::TForm*, TStateEntry>& States() {
    static std::unordered_map<const ui::TForm*, TStateEntry> Map;
    return Map;
}

// What a component owns, less other forms: a window owned by another (an application's properties by
// the usage report) is prepared on its own when it first shows, and must not be widened twice.
std::vector<ui::TComponent*> OwnedParts(ui::TComponent& C) {
    std::vector<ui::TComponent*> Parts;
    for (ui::TComponent* Child : C.Components())
        if (!dynamic_cast<ui::TForm*>(Child)) Parts.push_back(Child);
    return Parts;
}

// The toolkit's components as the walk sees them.
class TToolkitAccess : public TPrepAccess<ui::TComponent> {
public:
    TPrepTexts ReadTexts(ui::TComponent& C) override { return ComponentTexts(C); }

    void WriteTexts(ui::TComponent& C, const TPrepTexts& Old, const TPrepTexts& New) override {
        if (auto* A = dynamic_cast<ui::TAction*>(&C)) {
            A->SetCaption(New.Caption);
            A->SetHint(New.Hint);
            return;
        }
        if (auto* M = dynamic_cast<ui::TMenuItem*>(&C)) {
            M->SetCaption(New.Caption);
            M->Hint = New.Hint;
            return;
        }
        if (auto* B = dynamic_cast<ui::TToolButton*>(&C)) {
            B->SetCaption(New.Caption);
            return;
        }
        auto* W = dynamic_cast<ui::TWindow*>(&C);
        if (!W) return;
        if (auto* G = dynamic_cast<ui::TCustomButtonGroup*>(W))
            for (size_t I = 0; I < New.Items.size(); ++I)
                if (New.Items[I] != Old.Items[I]) G->SetItem(static_cast<int>(I), New.Items[I]);
        if (auto* L = dynamic_cast<ui::TLabeledEdit*>(W); L && L->EditLabel() && New.LabelCaption != Old.LabelCaption)
            L->EditLabel()->SetCaption(New.LabelCaption);
        if (auto* E = dynamic_cast<ui::TEdit*>(W); E && New.TextHint != Old.TextHint) E->SetTextHint(New.TextHint);
        if (auto* Box = dynamic_cast<ui::TComboBox*>(W); Box && New.Items != Old.Items) {
            const int Selected = Box->ItemIndex();
            Box->Items().BeginUpdate();
            for (size_t I = 0; I < New.Items.size(); ++I)
                if (New.Items[I] != Old.Items[I]) Box->Items().SetString(static_cast<int>(I), New.Items[I]);
            Box->Items().EndUpdate();
            if (Box->ItemIndex() != Selected) Box->SetItemIndex(Selected);
        }
        if (auto* T = dynamic_cast<ui::TVirtualTree*>(W))
            for (size_t I = 0; I < New.Items.size(); ++I)
                if (New.Items[I] != Old.Items[I]) T->SetColumnText(static_cast<int>(I), New.Items[I]);
        if (New.Caption != Old.Caption) {
            if (auto* E = dynamic_cast<ui::TEdit*>(W))
                E->SetText(New.Caption);
            else if (auto* Box = dynamic_cast<ui::TComboBox*>(W))
                Box->SetText(New.Caption);
            else
                W->SetCaption(New.Caption);
        }
    }

    std::vector<ui::TComponent*> Owned(ui::TComponent& C) override { return OwnedParts(C); }
};

bool IsWelcome(const ui::TForm& Form) { return Form.Name == WelcomeFormName; }

}  // namespace

TPrepTexts ComponentTexts(ui::TComponent& C) {
    TPrepTexts T;
    if (auto* A = dynamic_cast<ui::TAction*>(&C)) {
        T.Traits = ptAction;
        T.Caption = A->Caption();
        T.Hint = A->Hint();
        return T;
    }
    if (auto* M = dynamic_cast<ui::TMenuItem*>(&C)) {
        T.Traits = ptMenuItem;
        if (M->Action()) T.Traits |= ptLinkedToAction;
        T.Caption = M->Caption();
        T.Hint = M->Hint;
        return T;
    }
    // A tool button is a control of its tool bar in all but name; one linked to an action shows the
    // action's caption, translated with the action.
    if (auto* B = dynamic_cast<ui::TToolButton*>(&C)) {
        if (!B->Action()) {
            T.Traits = ptControl;
            T.Caption = B->Caption();
        }
        return T;
    }
    auto* W = dynamic_cast<ui::TWindow*>(&C);
    if (!W) return T;
    T.Traits = ptControl;
    T.Caption = W->Caption();
    if (auto* G = dynamic_cast<ui::TCustomButtonGroup*>(W)) {
        T.Traits |= ptButtonGroup;
        T.Items = G->Items();
    }
    if (auto* E = dynamic_cast<ui::TEdit*>(W)) {
        T.Traits |= ptEdit;
        T.TextHint = E->TextHint();
        T.Caption = E->Text();
        if (auto* L = dynamic_cast<ui::TLabeledEdit*>(W); L && L->EditLabel()) {
            T.Traits |= ptLabeledEdit;
            T.LabelCaption = L->EditLabel()->Caption();
        }
    }
    if (auto* Box = dynamic_cast<ui::TComboBox*>(W)) {
        T.Traits |= ptComboBox;
        for (int I = 0; I < Box->Items().Count(); ++I) T.Items.push_back(Box->Items().Strings(I));
        // A drop-down list's text is its selected item, translated with the items.
        T.Caption = Box->Style() == ui::TComboStyle::DropDown ? Box->Text() : std::string();
    }
    if (auto* Tree = dynamic_cast<ui::TVirtualTree*>(W)) {
        T.Traits |= ptTreeView;
        for (int I = 0; I < Tree->ColumnCount(); ++I) T.Items.push_back(Tree->ColumnText(I));
    }
    return T;
}

void TranslateForm(ui::TComponent& Component) {
    TToolkitAccess Access;
    TranslateTree<ui::TComponent>(Component, Access, [](const std::string& Text) { return Translate(Text); });
    TranslateJoinedTexts(Component);
}

void TranslateJoinedTexts(const ui::TComponent& Owner) {
    if (const auto Join = TextJoins().find(&Owner); Join != TextJoins().end()) Join->second();
}

void JoinFormTexts(const ui::TComponent& Owner, std::function<void()> Retranslate) {
    if (Retranslate)
        TextJoins()[&Owner] = std::move(Retranslate);
    else
        TextJoins().erase(&Owner);
}

void ScaleControl(double Factor, ui::TComponent& Component) {
    if (auto* Form = dynamic_cast<ui::TForm*>(&Component)) {
        // The window's width is the one to widen, frame included; the client area gets what the frame
        // leaves, as in a resize by the user. A form prepared before its first show (the Welcome window
        // at its creation) gets its window now, so the frame is known.
        Form->HandleNeeded();
        const ui::TRect Bounds = Form->BoundsPx();
        const THorzSpan Span = ScaleFormSpan({Bounds.Left, Bounds.Width()}, Factor);
        if (Span.Width != Bounds.Width())
            Form->SetBoundsPx({Span.Left, Bounds.Top, Span.Left + Span.Width, Bounds.Bottom});
    } else if (auto* Control = dynamic_cast<ui::TControl*>(&Component)) {
        const ui::TAnchors Anchors = Control->Anchors();
        const THorzSpan Span = ScaleControlSpan({Control->Left(), Control->Width()}, Anchors.Has(ui::TAnchor::Left),
                                                Anchors.Has(ui::TAnchor::Right), Factor);
        if (Span != THorzSpan{Control->Left(), Control->Width()})
            Control->SetBoundsDip(Span.Left, Control->Top(), Span.Width, Control->Height());
    }
    for (ui::TComponent* Child : OwnedParts(Component)) ScaleControl(Factor, *Child);
}

void ScaleForm(ui::TForm& Form) {
    const double Factor = FormScaleFactor(Language(), IsWelcome(Form));
    // The form first: its anchors stretch and move the children as a user's resize would, then each
    // control's own rule applies on top.
    if (Factor > 1.0) ScaleControl(Factor, Form);
}

int32_t FormPrepState(const ui::TForm& Form) {
    const auto It = States().find(&Form);
    if (It == States().end() || It->second.Life.expired()) return fpsNew;
    return It->second.State;
}

void SetFormPrepState(ui::TForm& Form, int32_t State) {
    auto& Map = States();
    std::erase_if(Map, [](const auto& Entry) { return Entry.second.Life.expired(); });
    Map[&Form] = {Form.LifeToken(), State};
}

void PrepareForm(ui::TForm& Form) {
    if (Form.Name == TaskbarFormName) return;
    const TPrepSteps Steps = PrepareSteps(FormPrepState(Form));
    if (Steps.Scale) ScaleForm(Form);
    if (Steps.Translate) TranslateForm(Form);
    if (Steps.Scale || Steps.Translate) SetFormPrepState(Form, Steps.NextState);
}

void InstallFormPreparation() {
    static bool Installed = false;
    if (Installed) return;
    Installed = true;
    ui::TForm::AddBeforeFirstShowHook([](ui::TForm& Form) { PrepareForm(Form); });
}

}  // namespace kovalix
