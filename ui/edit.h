#pragma once

#include <string>

#include "ui/label.h"
#include "ui/window.h"

// Single-line text entry over the system's EDIT class, and the controls built on it: the labelled
// edit, the file-name edit with a browse button, the up-down arrows and the spin edit.
//
// Events (ui/component.h): OnChange whenever the text changes, by the user or by code (SetText with
// the text it already has fires nothing). The up-down fires OnChange when its position changes.
namespace kovalix::ui {

class TButton;
class TUpDown;

class TEdit : public TControl {
public:
    explicit TEdit(TWindow* Parent);

    // The live text once the handle exists. Kept in the object and taken again from the window only
    // after something may have changed it there (EN_CHANGE, or a message that edits the text), so
    // reading it usually sends no message.
    std::string Text();
    void SetText(const std::string& Value);
    void Clear() { SetText(""); }
    // In UTF-16 units as the system counts them; 0 for no limit. Limits typing, not SetText.
    int MaxLength() const { return FMaxLength; }
    void SetMaxLength(int Value);
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value);
    // Shown in place of every character; 0 shows the text.
    wchar_t PasswordChar() const { return FPasswordChar; }
    void SetPasswordChar(wchar_t Value);
    // Only the digits 0-9 can be typed (pasting is not filtered by the system).
    bool NumbersOnly() const { return FNumbersOnly; }
    void SetNumbersOnly(bool Value);
    // The grey cue text shown while the edit is empty and not focused.
    const std::string& TextHint() const { return FTextHint; }
    void SetTextHint(const std::string& Value);
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment Value);
    void SelectAll();

    TNotify OnChange;

    // The width it has and the height the font needs.
    TSize PreferredSizeDip() override;

protected:
    TCreateArgs CreateArgs() override;
    void InitializeHandle() override;
    void HandleDestroying() override;
    LRESULT WndProc(UINT Msg, WPARAM W, LPARAM L) override;
    bool HandleCommand(WORD NotifyCode, LRESULT& Result) override;
    virtual void Changed();
    void SetStyleBit(DWORD Bit, bool On);

private:
    int FMaxLength = 0;
    bool FReadOnly = false;
    wchar_t FPasswordChar = 0;
    bool FNumbersOnly = false;
    std::string FTextHint;
    TAlignment FAlignment = TAlignment::LeftJustify;
    bool FChangeSeen = false;
    // The window's text may differ from FCaption: the next Text() reads it.
    bool FTextStale = false;
};

enum class TLabelPosition : unsigned char { Above, Left };

// An edit with a label that stays beside it: above (left-aligned with it) or to its left (centred on
// it), LabelSpacing apart, following the edit's moves, visibility and enabled state.
class TLabeledEdit : public TEdit {
public:
    explicit TLabeledEdit(TWindow* Parent);
    ~TLabeledEdit() override;

    TLabel* EditLabel() const { return FLabel.Get(); }
    TLabelPosition LabelPosition() const { return FLabelPosition; }
    void SetLabelPosition(TLabelPosition Value);
    int LabelSpacing() const { return FLabelSpacing; }
    void SetLabelSpacing(int Dip);

    void SetVisible(bool Value) override;
    void SetEnabled(bool Value) override;

protected:
    void InitializeHandle() override;
    LRESULT WndProc(UINT Msg, WPARAM W, LPARAM L) override;

private:
    friend class TBoundLabel;
    void PlaceLabel();

    TWeakRef<TLabel> FLabel;
    TLabelPosition FLabelPosition = TLabelPosition::Above;
    int FLabelSpacing = 3;
};

enum class TFileDialogKind : unsigned char { Open, Save };

// An edit holding a file name, with a "..." button inside its border (and Alt+Down) that opens the
// system's open or save dialog; a chosen file replaces the text (firing OnChange).
class TFileNameEdit : public TEdit {
public:
    explicit TFileNameEdit(TWindow* Parent);

    std::string FileName() { return Text(); }
    void SetFileName(const std::string& Value) { SetText(Value); }
    TFileDialogKind DialogKind = TFileDialogKind::Open;
    std::string Filter;      // "Images|*.bmp;*.png" (see TOpenDialog)
    std::string DefaultExt;  // with or without the dot: ".txt"
    std::string DialogTitle;
    std::string InitialDir;  // used when the current file name has no folder
    TButton* Button() const { return FButton; }

    // Shows the dialog; true when the user chose a file.
    bool Execute();

    void SetEnabled(bool Value) override;

protected:
    TCreateArgs CreateArgs() override;
    LRESULT WndProc(UINT Msg, WPARAM W, LPARAM L) override;
    void Resized() override;

private:
    TButton* FButton;
};

// The system's up-down arrows. With an associate edit it edits the whole number in it: arrows, the
// Up/Down keys in the edit and the wheel step by Increment (faster while held), clamped to Min..Max or
// wrapping around; the text never gets thousands separators.
class TUpDown : public TControl {
public:
    explicit TUpDown(TWindow* Parent);

    int Min() const { return FMin; }
    int Max() const { return FMax; }
    void SetRange(int MinValue, int MaxValue);
    void SetMin(int Value) { SetRange(Value, FMax); }
    void SetMax(int Value) { SetRange(FMin, Value); }
    // The associate's number when it holds a whole number (clamped), else the last position.
    int Position();
    void SetPosition(int Value);
    int Increment() const { return FIncrement; }
    void SetIncrement(int Value);
    bool Wrap() const { return FWrap; }
    void SetWrap(bool Value) { FWrap = Value; }
    TEdit* Associate() const { return FAssociate.Get(); }
    void SetAssociate(TEdit* Value);

    TNotify OnChange;

protected:
    TCreateArgs CreateArgs() override;
    void InitializeHandle() override;
    bool HandleNotify(NMHDR* Header, LRESULT& Result) override;
    bool HandleScroll(UINT Msg, WORD Code, LRESULT& Result) override;

private:
    friend class TSpinEdit;
    int Clamp(int Value) const;
    void AttachBuddy();
    void ApplyAccel();

    int FMin = 0;
    int FMax = 100;
    int FPosition = 0;
    int FIncrement = 1;
    bool FWrap = false;
    TWeakRef<TEdit> FAssociate;
};

// A whole-number edit with up-down arrows inside its border. Value clamps what was typed to
// MinValue..MaxValue; leaving the edit writes the clamped value back.
class TSpinEdit : public TEdit {
public:
    explicit TSpinEdit(TWindow* Parent);

    int MinValue() const { return FUpDown->Min(); }
    void SetMinValue(int Value);
    int MaxValue() const { return FUpDown->Max(); }
    void SetMaxValue(int Value);
    int Increment() const { return FUpDown->Increment(); }
    void SetIncrement(int Value) { FUpDown->SetIncrement(Value); }
    int Value() { return FUpDown->Position(); }
    void SetValue(int Value) { FUpDown->SetPosition(Value); }

    void SetEnabled(bool Value) override;

protected:
    TCreateArgs CreateArgs() override;
    LRESULT WndProc(UINT Msg, WPARAM W, LPARAM L) override;
    void Resized() override;
    void Changed() override;

private:
    void RangeChanged();

    TUpDown* FUpDown;
};

}  // namespace kovalix::ui
