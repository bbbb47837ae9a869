#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shell/form_prep_rules.h"

// Form preparation: no window of the program translates or sizes itself. Every form is prepared once,
// just before it is first shown: widened by the current language's window scale and its texts (design
// texts are the English keys) replaced by the current language's, menus and actions included. A
// language switch translates the open forms again. UI thread only.
namespace kovalix {

namespace ui {
class TComponent;
class TForm;
}  // namespace ui

// Forms known by name: the Welcome window is widened by the largest factor of all languages (the
// user may pick any of them there); the taskbar meter window has a fixed size and no texts.
inline constexpr const char* WelcomeFormName = "fmWelcome";
inline constexpr const char* TaskbarFormName = "fmTaskbar";

// Scales and translates Form by its preparation state (a form is prepared once); any other component
// and the taskbar meter window are left alone. The before-first-show hook runs it for every form; a
// window may call it earlier itself (the Welcome window at its creation).
void PrepareForm(ui::TForm& Form);
// Translates Component and, recursively, every component it owns except other forms (each is prepared
// on its own), and then the texts joined to Component outside its controls.
void TranslateForm(ui::TComponent& Component);
// Texts a component keeps outside its controls (the main form's update checker: its boxes and
// dialog): TranslateForm of Owner runs Retranslate after the walk. One join per owner; an empty
// Retranslate removes it (the owner does so before it goes).
void JoinFormTexts(const ui::TComponent& Owner, std::function<void()> Retranslate);
// Only the texts joined to Owner: for a form that translates its own controls from its English keys
// (the main form, whose menus also hold names that are not texts).
void TranslateJoinedTexts(const ui::TComponent& Owner);
// Widens Form by FormScaleFactor; nothing without a window scale (except for the Welcome window).
void ScaleForm(ui::TForm& Form);
// Widens Component (a form or a control) by Factor, then every component it owns except other forms.
void ScaleControl(double Factor, ui::TComponent& Component);

int32_t FormPrepState(const ui::TForm& Form);
// A window that scaled itself sets fpsScaled before it shows.
void SetFormPrepState(ui::TForm& Form, int32_t State);

// Makes PrepareForm the before-first-show hook of every form; once per process (the main form's
// creation calls it, tests may too).
void InstallFormPreparation();

// The texts of one component as the translation walk reads them (for checks of prepared forms).
TPrepTexts ComponentTexts(ui::TComponent& Component);

}  // namespace kovalix
