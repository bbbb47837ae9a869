// Every window of the program, prepared in every built-in language: no text may overflow its control
// (measured with the control's own font, as far as its pixels reach), no English text may be left
// where the language has a translation, and every text of the program's own wording, painted ones
// included, must be a key of the languages. New windows join the list in tests/app/program_forms.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/utf.h"
#include "core/lang.h"
#include "core/settings.h"
#include "shell/form_prep.h"
#include "tests/app/program_forms.h"
#include "ui/application.h"
#include "ui/button.h"
#include "ui/canvas.h"
#include "ui/combo_box.h"
#include "ui/edit.h"
#include "ui/form.h"
#include "ui/label.h"
#include "ui/page_control.h"
#include "ui/panel.h"
#include "ui/value_list.h"
#include "ui/virtual_tree.h"
#include "ui_win/ui_test_util.h"

namespace kovalix {
namespace {

using namespace kovalix::ui;

// The font a window draws with: its own, or its parent's while it takes the parent's.
TControlFont DrawnFont(TWindow& W) {
    TWindow* From = &W;
    while (From->ParentFont() && From->Parent()) From = From->Parent();
    return From->Font();
}

// The column after the last one a text paints, drawn left-aligned from column 0 in the font selected
// into Dc, in a rectangle Width x Height (lines broken at Width under DT_WORDBREAK): where its pixels
// end, not where its advances do.
int PaintedRight(HDC Dc, const std::wstring& Text, UINT Flags, int Width, int Height) {
    const int Room = Width + Height + 16;  // room for what paints past the last advance
    BITMAPINFO Info{};
    Info.bmiHeader = {sizeof(BITMAPINFOHEADER), Room, -Height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* Bits = nullptr;
    const HBITMAP Bitmap = CreateDIBSection(Dc, &Info, DIB_RGB_COLORS, &Bits, nullptr, 0);
    const HDC Mem = CreateCompatibleDC(Dc);
    const HGDIOBJ OldBitmap = SelectObject(Mem, Bitmap);
    const HGDIOBJ OldFont = SelectObject(Mem, GetCurrentObject(Dc, OBJ_FONT));
    auto* Pixels = static_cast<uint32_t*>(Bits);
    std::fill(Pixels, Pixels + Room * Height, 0xFFFFFFu);
    SetBkMode(Mem, TRANSPARENT);
    SetTextColor(Mem, RGB(0, 0, 0));
    RECT R{0, 0, Width, Height};
    DrawTextW(Mem, Text.c_str(), static_cast<int>(Text.size()), &R, Flags | DT_NOCLIP);
    GdiFlush();
    int Right = 0;
    for (int Y = 0; Y < Height; ++Y)
        for (int X = Room - 1; X >= Right; --X)
            if ((Pixels[Y * Room + X] & 0xFFFFFFu) != 0xFFFFFFu) {
                Right = X + 1;
                break;
            }
    SelectObject(Mem, OldFont);
    SelectObject(Mem, OldBitmap);
    DeleteDC(Mem);
    DeleteObject(Bitmap);
    return Right;
}

// A text's extent in 96-dpi units in a font, on one line, or broken into lines of WrapWidth: as wide
// as GDI measures it or as its pixels reach, whichever is more (the rasteriser may place glyphs at
// other advances than the ones it reports: wine without font smoothing does, in Cyrillic).
TSize TextSizeDip(const TControlFont& Font, const std::string& Text, int WrapWidth = 0) {
    const HDC Dc = GetDC(nullptr);
    const HGDIOBJ Old = SelectObject(Dc, FontHandle(Font, 96));
    const std::wstring W = Utf8ToWide(Text);
    const UINT Flags = DT_NOPREFIX | (WrapWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE);
    RECT R{0, 0, WrapWidth, 0};
    DrawTextW(Dc, W.c_str(), static_cast<int>(W.size()), &R, Flags | DT_CALCRECT);
    TSize Size{R.right - R.left, R.bottom - R.top};
    if (!W.empty() && Size.Height > 0)
        Size.Width = std::max(Size.Width, PaintedRight(Dc, W, Flags, std::max(Size.Width, WrapWidth), Size.Height));
    SelectObject(Dc, Old);
    ReleaseDC(nullptr, Dc);
    return Size;
}

// Whether the user sees a control: it and its parents are visible. A page control's inactive pages are
// hidden; the checker clicks through them (each is laid out only when it first shows: measured before,
// its controls still have the sizes they were made with).
bool Showing(TWindow& W) {
    for (TWindow* P = &W; P && !dynamic_cast<TForm*>(P); P = P->Parent())
        if (!P->Visible()) return false;
    return true;
}

// What a component owns, less other forms (each is checked on its own, as it is prepared on its own).
std::vector<TComponent*> OwnedParts(TComponent& C) {
    std::vector<TComponent*> Parts;
    for (TComponent* Child : C.Components())
        if (!dynamic_cast<TForm*>(Child)) Parts.push_back(Child);
    return Parts;
}

// The page controls under Root, not those inside another page control's pages (found when that page shows).
void CollectPageControls(TComponent& Root, std::vector<TPageControl*>& Found) {
    for (TComponent* Child : OwnedParts(Root)) {
        if (auto* Pages = dynamic_cast<TPageControl*>(Child))
            Found.push_back(Pages);
        else
            CollectPageControls(*Child, Found);
    }
}

// Whether a text is one of the English texts the languages translate (a trailing "..." is the key's too).
bool IsEnglishKey(const std::string& Text) {
    static const TLanguageSet Set = ParseLanguages(BuiltInLanguageText());
    const std::string Key = Text.ends_with("...") ? Text.substr(0, Text.size() - 3) : Text;
    return Set.Find("English")->Texts.count(Key) == 1;
}

// Whether an English text shown is the English section's wording: a key or the text English gives a
// key, once the symbols around it are gone ("Today \u25BC",
// "\u231B Ping"), or such a text followed by data ("Usage Report for" alice, "Nearest testing server:"
// a town).
bool IsEnglishText(const std::string& Text) {
    static const std::set<std::string> Shown = [] {
        const TLanguageSet Set = ParseLanguages(BuiltInLanguageText());
        std::set<std::string> All;
        for (const auto& [Key, Value] : Set.Find("English")->Texts) All.insert({Key, Value});
        return All;
    }();
    if (IsEnglishKey(Text) || Shown.count(Text) == 1) return true;
    const auto Symbol = [](char C) { return C == ' ' || (static_cast<unsigned char>(C) & 0x80) != 0; };
    size_t First = 0, Last = Text.size();
    while (First < Last && Symbol(Text[First])) ++First;
    while (Last > First && Symbol(Text[Last - 1])) --Last;
    const std::string Core = Text.substr(First, Last - First);
    if (IsEnglishKey(Core) || Shown.count(Core) == 1) return true;
    for (size_t Space = Core.find(' '); Space != std::string::npos; Space = Core.find(' ', Space + 1)) {
        const std::string Head = Core.substr(0, Core[Space - 1] == ':' ? Space - 1 : Space);
        if (Shown.count(Head) == 1) return true;
    }
    return false;
}

// Names from outside the program's wording that its windows show: the program's own name, the
// languages' names, the screen's fonts (and the font setting's "default") and the colour schemes'
// names (both stored as the settings' values), the advanced settings' "True" and "False" (values the
// user types and the settings read back), the Windows user, and the names the fixture gives its
// users, adapters, gateway and messages.
bool HasDataName(const std::string& Text) {
    static const std::vector<std::string> Names = [] {
        std::vector<std::string> All = {"Kovalix", "alice",   "bob",  "Ethernet", "Home gateway",
                                        "notice",  "default", "True", "False"};
        for (const std::string& Name : Language().GetLanguageNames()) All.push_back(Name);
        for (const std::string& Font : Screen().Fonts()) All.push_back(Font);
        for (const TNamedColorScheme& Scheme : ColorSchemes()) All.push_back(Scheme.Name);
        wchar_t User[256] = {};
        DWORD Size = 256;
        if (GetUserNameW(User, &Size)) All.push_back(WideToUtf8(User));
        return All;
    }();
    return std::any_of(Names.begin(), Names.end(), [&](const std::string& Name) {
        return Text == Name || Text.find("'" + Name + "'") != std::string::npos || Text.starts_with(Name + " ") ||
               Text.find(" " + Name + " ") != std::string::npos;
    });
}

// Whether a shown English text is the program's own wording, which every language must hold as a key.
// Not: data (HasDataName); a text with a digit (numbers, amounts with their units, addresses, dates,
// times, versions, adapter names such as "eth0"), or without two letters in a row (units such as "%",
// symbols); a file name or a rate's unit (a dot or slash between letters); a protocol's or product's
// term: no small letter ("HTTP POST") or one word with a capital after its first letter ("UPnP",
// "authPriv"). What a user types (edit boxes, editable cells) is never read here.
bool IsOwnWording(const std::string& Text) {
    const auto Letter = [&](size_t I) { return std::isalpha(static_cast<unsigned char>(Text[I])) != 0; };
    bool Word = false, InnerCapital = false;
    for (size_t I = 0; I < Text.size(); ++I) {
        if (std::isdigit(static_cast<unsigned char>(Text[I]))) return false;
        if (Letter(I) && I > 0 && Letter(I - 1)) Word = true;
        if ((Text[I] == '.' || Text[I] == '/') && I > 0 && I + 1 < Text.size() && Letter(I - 1) && Letter(I + 1))
            return false;
        if (I > 0 && std::isupper(static_cast<unsigned char>(Text[I]))) InnerCapital = true;
    }
    if (InnerCapital && Text.find(' ') == std::string::npos) return false;
    if (std::none_of(Text.begin(), Text.end(), [](char C) { return std::islower(static_cast<unsigned char>(C)); }))
        return false;
    return Word && !HasDataName(Text);
}

// The texts of a component the user reads as the program's wording: what the translation walk
// replaces, less what the user types (an edit's or editable combo box's text), plus a value list's
// titles and names (its values are the user's).
std::vector<std::string> WordingOf(TComponent& C) {
    TPrepTexts Texts = ComponentTexts(C);
    if (Texts.Traits & ptEdit) Texts.Caption.clear();
    if (auto* Box = dynamic_cast<TComboBox*>(&C); Box && Box->Style() == TComboStyle::DropDown) Texts.Caption.clear();
    std::vector<std::string> Out = VisibleTexts(Texts);
    if (auto* List = dynamic_cast<TValueListEditor*>(&C)) {
        if (List->ShowTitles()) Out.insert(Out.end(), {List->TitleCaption(0), List->TitleCaption(1)});
        for (int Row = 0; Row < List->RowCount(); ++Row) Out.push_back(List->Keys(Row));
    }
    return Out;
}

// The texts the form's owner-drawn controls paint, each of its lines on its own, as they paint them now.
std::set<std::string> PaintedTexts(TForm& Form) {
    std::set<std::string> Texts;
    SetPaintedTextObserver([&Texts](const std::string& Text) {
        std::string Line;
        for (const char C : Text + "\n") {
            if (C != '\n' && C != '\r') {
                Line += C;
            } else if (!Line.empty()) {
                Texts.insert(Line);
                Line.clear();
            }
        }
    });
    RedrawWindow(Form.Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    SetPaintedTextObserver(nullptr);
    return Texts;
}

// Room a control keeps around its text: a push button's frame and focus rectangle, a check box's
// glyph and gap, a group box's inset, a combo box's arrow, an edit's margins, a header's padding.
constexpr int ButtonMarginDip = 8;
constexpr int CheckGlyphDip = 13 + 6 + 2;
constexpr int GroupInsetDip = 16;
constexpr int ComboArrowDip = 24;
constexpr int EditMarginDip = 8;
constexpr int HeaderPaddingDip = 12;

class TFormChecker {
public:
    explicit TFormChecker(std::string Where) : FWhere(std::move(Where)) {}
    std::vector<std::string> Failures;

    // Every text of C and of what it owns, shown or not (a page not yet visited is translated too).
    void CheckTranslated(TComponent& C) {
        // Only a shown text that is an English key counts: a translated text may equal another language's
        // translation of another key ("Dal" is Italian for "Since" and Dutch for "Off-peak"), and
        // translating it again goes through the reverse index to that other key.
        for (const std::string& Text : VisibleTexts(ComponentTexts(C)))
            if (const std::string Translated = Language().Translate(Text); Translated != Text && IsEnglishKey(Text))
                Fail(C, "'" + Text + "' is left untranslated ('" + Translated + "')");
        for (TComponent* Child : OwnedParts(C)) CheckTranslated(*Child);
    }

    // Under English: every text of the program's own wording that C and what it owns show, and every
    // text the form paints, is a key the languages translate. Under another language: no painted text
    // is an English key left untranslated (the control texts are CheckTranslated's).
    void CheckWordingIsKeys(TComponent& C, bool English) {
        if (!English) return;
        for (const std::string& Text : WordingOf(C))
            if (IsOwnWording(Text) && !IsEnglishText(Text)) Fail(C, "'" + Text + "' is no key of the languages");
        for (TComponent* Child : OwnedParts(C)) CheckWordingIsKeys(*Child, English);
    }
    void CheckPainted(TForm& Form, bool English) {
        for (const std::string& Text : PaintedTexts(Form)) {
            if (English && IsOwnWording(Text) && !IsEnglishText(Text))
                Fail(Form, "paints '" + Text + "', no key of the languages");
            if (!English && IsEnglishKey(Text) && Language().Translate(Text) != Text)
                Fail(Form, "paints '" + Text + "' untranslated");
        }
    }

    // The controls of Root as the user meets them: what shows now, then every other page of each page
    // control, clicked to as the user would (which lays it out and fills it), each measured as it shows.
    void CheckFitsAsShown(TComponent& Root) {
        CheckFitsOf(Root);
        ClickThroughPages(Root);
    }

private:
    void CheckFitsOf(TComponent& C) {
        if (auto* Control = dynamic_cast<TControl*>(&C); Control && Showing(*Control)) CheckFits(*Control);
        for (TComponent* Child : OwnedParts(C)) CheckFitsOf(*Child);
    }

    void ClickThroughPages(TComponent& Root) {
        std::vector<TPageControl*> Found;
        CollectPageControls(Root, Found);
        for (TPageControl* Pages : Found) {
            if (!Showing(*Pages) || !Pages->ActivePage()) continue;
            ClickThroughPages(*Pages->ActivePage());  // the page showing now was measured with Root
            for (int Tab = 1; Tab < Pages->TabCount(); ++Tab) {
                if (!Pages->SelectNextPage(true)) {
                    Fail(*Pages, "refused to show its next page");
                    break;
                }
                PumpUntil([] { return false; }, 30);  // queued re-measurements of wrapped labels
                CheckFitsAsShown(*Pages->ActivePage());
            }
        }
    }

    void Fail(TComponent& C, const std::string& What) {
        Failures.push_back(FWhere + " " + (C.Name.empty() ? typeid(C).name() : C.Name) + ": " + What);
    }
    void Need(TControl& C, const std::string& Text, int NeedDip, int HaveDip) {
        if (NeedDip > HaveDip)
            Fail(C, "'" + Text + "' needs " + std::to_string(NeedDip) + " of " + std::to_string(HaveDip));
    }

    void CheckFits(TControl& C) {
        const TControlFont Font = DrawnFont(C);
        const int Width = C.Width();
        if (auto* L = dynamic_cast<TLabel*>(&C); L && !L->Caption().empty()) {
            if (!L->WordWrap()) {
                Need(C, L->Caption(), TextSizeDip(Font, L->Caption()).Width, Width);
            } else {
                const TSize S = TextSizeDip(Font, L->Caption(), std::max(1, Width));
                Need(C, L->Caption(), S.Width, Width);
                if (S.Height > C.Height())
                    Fail(C, "'" + L->Caption() + "' needs " + std::to_string(S.Height) + " rows of height, has " +
                                std::to_string(C.Height()));
            }
        } else if (dynamic_cast<TButton*>(&C)) {
            Need(C, C.Caption(), TextSizeDip(Font, C.Caption()).Width + ButtonMarginDip, Width);
        } else if (dynamic_cast<TCheckBox*>(&C) || dynamic_cast<TRadioButton*>(&C)) {
            Need(C, C.Caption(), TextSizeDip(Font, C.Caption()).Width + CheckGlyphDip, Width);
        } else if (dynamic_cast<TGroupBox*>(&C) && !C.Caption().empty()) {
            Need(C, C.Caption(), TextSizeDip(Font, C.Caption()).Width + GroupInsetDip, Width);
        } else if (auto* Box = dynamic_cast<TComboBox*>(&C)) {
            for (int I = 0; I < Box->Items().Count(); ++I)
                Need(C, Box->Items().Strings(I), TextSizeDip(Font, Box->Items().Strings(I)).Width + ComboArrowDip,
                     Width);
        } else if (auto* Edit = dynamic_cast<TEdit*>(&C); Edit && !Edit->TextHint().empty()) {
            Need(C, Edit->TextHint(), TextSizeDip(Font, Edit->TextHint()).Width + EditMarginDip, Width);
        } else if (auto* Tree = dynamic_cast<TVirtualTree*>(&C); Tree && Tree->Options().HeaderVisible) {
            for (int I = 0; I < Tree->ColumnCount(); ++I)
                if (Tree->ColumnVisible(I))
                    Need(C, Tree->ColumnText(I), TextSizeDip(Font, Tree->ColumnText(I)).Width + HeaderPaddingDip,
                         Tree->ColumnWidthDip(I));
        }
        // A control that grew with its text, or was placed, beyond its parent's edge is cut off there.
        if (C.Align() == TAlign::None && C.Parent()) {
            const int Room = C.Parent()->Unscale(C.Parent()->ChildAreaPx().Width());
            if (C.BoundsDip().Right > Room)
                Fail(C, "reaches " + std::to_string(C.BoundsDip().Right) + " in a parent of " + std::to_string(Room));
        }
    }

    std::string FWhere;
};

class ProgramFormsTest : public testing::Test {
protected:
    TProgramFormsEnvironment Environment;
};

TEST_F(ProgramFormsTest, EveryFormInEveryLanguageFitsItsTextsAndLeavesNoEnglishWhereATranslationExists) {
    const std::vector<std::string> Names = Language().GetLanguageNames();
    ASSERT_EQ(Names.size(), 18u);
    std::vector<std::string> Failures;
    for (const std::string& Name : Names) {
        Language().SetLanguage(Name);
        for (const TProgramForm& P : ProgramForms()) {
            TForm* Form = P.Open();
            ASSERT_NE(Form, nullptr) << P.Name;
            TWeakRef<TForm> Ref(Form);
            PumpUntil([] { return false; }, 30);  // queued re-measurements of wrapped labels
            TFormChecker Checker(Name + " / " + P.Name);
            Checker.CheckTranslated(*Form);
            Checker.CheckWordingIsKeys(*Form, Name == "English");
            Checker.CheckPainted(*Form, Name == "English");
            Checker.CheckFitsAsShown(*Form);
            Failures.insert(Failures.end(), Checker.Failures.begin(), Checker.Failures.end());
            // As the user closes it (the usage report forgets itself then); a dialog that only hides goes too,
            // at once rather than after a wait for a release that never comes.
            Form->Close();
            PumpUntil([&] { return !Ref || !Ref->Visible(); }, 200);
            if (Ref) Ref->Release();
            ASSERT_TRUE(PumpUntil([&] { return !Ref; })) << P.Name;
        }
    }
    std::ostringstream Text;
    for (size_t I = 0; I < Failures.size() && I < 200; ++I) Text << Failures[I] << "\n";
    EXPECT_TRUE(Failures.empty()) << Failures.size() << " problems:\n" << Text.str();
}

}  // namespace
}  // namespace kovalix
