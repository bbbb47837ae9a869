// The SVG parser's builder, which turns the elements into the drawing, and the image. The XML reader
// (svg_xml.cpp) and the small grammars (svg_grammar.cpp) are the parser's other parts.
#include "ui/svg.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "ui/svg_grammar.h"
#include "ui/svg_xml.h"

namespace kovalix::ui {

using namespace svg_detail;

namespace {

// Bounds that the public limits do not cover: long gradient href chains walked once per gradient
// would make resolving them quadratic.
constexpr int MaxHrefChain = 32;
// Gradients that share stops through href each get their own copy: a budget keeps a few stops times
// many gradients from multiplying memory.
constexpr size_t MaxGradientStops = 65536;

// True when both coordinates are finite; a NaN or infinity in either one makes the point count as
// not finite.
bool IsFinite(TPointF P) { return std::isfinite(P.X) && std::isfinite(P.Y); }
// Render uses this to skip any shape whose combined view and shape matrix has overflowed to
// infinity or NaN, since nothing sensible can be drawn through such a matrix.
bool IsFinite(const TMatrix& M) {
    return std::isfinite(M.A) && std::isfinite(M.B) && std::isfinite(M.C) && std::isfinite(M.D) && std::isfinite(M.E) &&
           std::isfinite(M.F);
}

// ---------------------------------------------------------------------------------------------
// Paint and style properties

struct TPaintSpec {
    // Url carries the referenced id in Url. None, Color and CurrentColor are final here; Url is
    // only settled in ResolvePaint, which falls back to Fallback and FallbackColor when the id
    // leads to no linear gradient.
    enum class TKind : unsigned char { None, Color, CurrentColor, Url };
    TKind Kind = TKind::None;
    TColorA Color;
    std::string Url;               // the id, without '#'; empty for a reference we cannot follow
    TKind Fallback = TKind::None;  // used when Url names nothing we can paint with
    TColorA FallbackColor;

    // Used for the initial black fill of TComputed and for the black default of a stop that
    // declares no stop-color.
    static TPaintSpec Solid(TColorA C) {
        TPaintSpec P;
        P.Kind = TKind::Color;
        P.Color = C;
        return P;
    }
};

// none, currentColor or a colour; false for anything else.
bool ParseSimplePaint(std::string_view Text, TPaintSpec::TKind& Kind, TColorA& Color) {
    // Keywords match in any case, so "NONE" and "currentcolor" are accepted. On false, Kind is not
    // assigned, and the caller treats the whole value as unparsed.
    if (EqualsNoCase(Text, "none"))
        Kind = TPaintSpec::TKind::None;
    else if (EqualsNoCase(Text, "currentColor"))
        Kind = TPaintSpec::TKind::CurrentColor;
    else if (ParseSvgColor(Text, Color))
        Kind = TPaintSpec::TKind::Color;
    else
        return false;
    return true;
}

// Example: "url(#g) red" gives Kind Url, Url "g" and a Color fallback of red. "url(file.svg#g)"
// gives Kind Url with an empty Url, so only the fallback can paint. Returning nullopt makes Set
// drop the declaration, so the value set earlier, or the inherited one, stays.
std::optional<TPaintSpec> ParsePaint(std::string_view Text) {
    Text = Trim(Text);
    TPaintSpec P;
    if (StartsNoCase(Text, "url(")) {
        // The reference ends at the first ')'. Without one, the value is rejected as a whole.
        const size_t Close = Text.find(')');
        if (Close == std::string_view::npos) return std::nullopt;
        // 4 is the length of "url(", so Ref is the text between the parentheses, trimmed.
        std::string_view Ref = Trim(Text.substr(4, Close - 4));
        // Only a matching pair of quotes is removed; a lone or mismatched quote stays part of the
        // reference.
        if (Ref.size() >= 2 && (Ref[0] == '"' || Ref[0] == '\'') && Ref.back() == Ref[0])
            Ref = Ref.substr(1, Ref.size() - 2);
        P.Kind = TPaintSpec::TKind::Url;
        // A reference that does not start with '#' leaves Url empty. ResolvePaint then goes
        // straight to the fallback, which is None when none was given.
        if (Ref.starts_with('#')) P.Url = std::string(Ref.substr(1));
        const std::string_view Fallback = Trim(Text.substr(Close + 1));
        // An unparsable fallback invalidates the whole paint, not just its fallback part.
        if (!Fallback.empty() && !ParseSimplePaint(Fallback, P.Fallback, P.FallbackColor)) return std::nullopt;
        return P;
    }
    if (!ParseSimplePaint(Text, P.Kind, P.Color)) return std::nullopt;
    return P;
}

// Property values as an element declares them; unset ones come from the parent or the default.
// Values that do not parse are dropped, as style sheets do, so a property this renderer does not
// know never stops a picture from showing.
struct TDeclared {
    // Each of these stays unset unless the element itself declares a value that parses. Inherit
    // then takes the parent's computed value for every unset one.
    std::optional<TPaintSpec> Fill, Stroke;
    std::optional<float> StrokeWidth, FillOpacity, StrokeOpacity, MiterLimit;
    std::optional<TFillRule> FillRule;
    std::optional<TLineJoin> Join;
    std::optional<TLineCap> Cap;
    std::optional<bool> Visible;
    std::optional<TColorA> Color;
    // Not inherited.
    float Opacity = 1;
    // Set by the last display declaration seen, so a style value other than none overrides a
    // display="none" attribute.
    bool DisplayNone = false;
    // Holds only a colour or currentColor; SetProperty refuses url() here.
    std::optional<TPaintSpec> StopColor;
    float StopOpacity = 1;
};

// The literal "inherit" clears the field, so Inherit falls back to the parent even if an attribute
// had set it. A value that fails to parse leaves the earlier declaration in place. Because
// attributes are declared before the style, a bad style value keeps the attribute's value.
template <typename T>
void Set(std::optional<T>& Field, std::string_view Value, std::optional<T> Parsed) {
    if (Value == "inherit")
        Field.reset();
    else if (Parsed)
        Field = Parsed;
}

// Compares case-insensitively against each choice in order and returns the first match; nullopt
// when nothing matches.
template <typename T>
std::optional<T> Keyword(std::string_view Value, std::initializer_list<std::pair<std::string_view, T>> Choices) {
    for (const auto& [Name, Result] : Choices)
        if (EqualsNoCase(Value, Name)) return Result;
    return std::nullopt;
}

// Unknown property names fall through every branch and are ignored. Viewport resolves percentage
// lengths.
void SetProperty(TDeclared& D, std::string_view Name, std::string_view Value, TViewport Viewport) {
    Value = Trim(Value);
    if (Name == "fill") {
        Set(D.Fill, Value, ParsePaint(Value));
    } else if (Name == "stroke") {
        Set(D.Stroke, Value, ParsePaint(Value));
    } else if (Name == "stroke-width") {
        // A negative width is turned into "not parsed", so the inherited width stays rather than
        // being clamped.
        std::optional<float> W = ParseLength(Value, TAxis::Other, Viewport);
        if (W && *W < 0) W.reset();
        Set(D.StrokeWidth, Value, W);
    } else if (Name == "fill-opacity") {
        Set(D.FillOpacity, Value, ParseFraction(Value));
    } else if (Name == "stroke-opacity") {
        Set(D.StrokeOpacity, Value, ParseFraction(Value));
    } else if (Name == "stroke-miterlimit") {
        std::optional<float> L = ParseNumber(Value);
        // A miter limit below 1 is dropped the same way, leaving the inherited limit (4 by
        // default).
        if (L && *L < 1) L.reset();
        Set(D.MiterLimit, Value, L);
    } else if (Name == "fill-rule") {
        Set(D.FillRule, Value,
            Keyword<TFillRule>(Value, {{"nonzero", TFillRule::NonZero}, {"evenodd", TFillRule::EvenOdd}}));
    } else if (Name == "stroke-linejoin") {
        // miter-clip and arcs have no joins of their own in TLineJoin, so they draw as plain
        // miters.
        Set(D.Join, Value,
            Keyword<TLineJoin>(Value, {{"miter", TLineJoin::Miter},
                                       {"miter-clip", TLineJoin::Miter},
                                       {"arcs", TLineJoin::Miter},
                                       {"round", TLineJoin::Round},
                                       {"bevel", TLineJoin::Bevel}}));
    } else if (Name == "stroke-linecap") {
        Set(D.Cap, Value,
            Keyword<TLineCap>(Value,
                              {{"butt", TLineCap::Flat}, {"round", TLineCap::Round}, {"square", TLineCap::Square}}));
    } else if (Name == "visibility") {
        // collapse hides the element just as hidden does.
        Set(D.Visible, Value, Keyword<bool>(Value, {{"visible", true}, {"hidden", false}, {"collapse", false}}));
    } else if (Name == "display") {
        // Any value other than none, including an unknown one, clears the flag.
        D.DisplayNone = EqualsNoCase(Value, "none");
    } else if (Name == "color") {
        TColorA C;
        // currentColor clears an earlier color declaration, so the parent's color stays in force;
        // a colour that does not parse changes nothing.
        if (EqualsNoCase(Value, "currentColor"))
            D.Color.reset();
        else if (ParseSvgColor(Value, C))
            D.Color = C;
    } else if (Name == "opacity") {
        // Unlike the inherited properties, group opacity is kept here and multiplied down the tree
        // by Walk.
        if (const auto V = ParseFraction(Value)) D.Opacity = *V;
    } else if (Name == "stop-color") {
        std::optional<TPaintSpec> P = ParsePaint(Value);
        // Only a plain colour or currentColor is kept; none or a url() value is ignored and leaves
        // the previous stop colour.
        if (P && (P->Kind == TPaintSpec::TKind::Color || P->Kind == TPaintSpec::TKind::CurrentColor)) D.StopColor = P;
    } else if (Name == "stop-opacity") {
        if (const auto V = ParseFraction(Value)) D.StopOpacity = *V;
    }
}

// Calls Set(Name, Value) for each declaration of a style attribute, names in lower case.
template <typename F>
void ForEachDeclaration(std::string_view Style, F&& Set) {
    // Splits on every ';', then on the first ':' of each piece. Example: "Fill: red !important;x"
    // calls Set("fill", "red"), and "x" is skipped for lack of a colon. The !important marker is
    // stripped but gives no extra precedence.
    while (!Style.empty()) {
        const size_t Semi = Style.find(';');
        const std::string_view Declaration = Style.substr(0, Semi);
        // The last declaration runs to the end of the text, whether or not it ends with a
        // semicolon.
        Style = Semi == std::string_view::npos ? std::string_view() : Style.substr(Semi + 1);
        const size_t Colon = Declaration.find(':');
        if (Colon == std::string_view::npos) continue;
        std::string Name(Trim(Declaration.substr(0, Colon)));
        for (char& C : Name) C = Lower(C);
        std::string_view Value = Trim(Declaration.substr(Colon + 1));
        // Uses the last '!' so that only a trailing "important" marker is removed.
        if (const size_t Bang = Value.rfind('!');
            Bang != std::string_view::npos && EqualsNoCase(Trim(Value.substr(Bang + 1)), "important"))
            Value = Trim(Value.substr(0, Bang));
        Set(Name, Value);
    }
}

// Tight bounds: curve extrema, not control points, since gradients in objectBoundingBox units
// stretch over exactly the shape.
TRectF TightBounds(const TPath& Path) {
    // R is only meaningful once Any is set; a path with no commands returns a default-constructed
    // TRectF.
    bool Any = false;
    TRectF R;
    const auto Add = [&](TPointF P) {
        if (!Any)
            R = {P.X, P.Y, P.X, P.Y};
        else
            R = {std::min(R.Left, P.X), std::min(R.Top, P.Y), std::max(R.Right, P.X), std::max(R.Bottom, P.Y)};
        Any = true;
    };
    // Previous is the current point, which is the start of the next cubic. Close moves it back to
    // the sub-path's Start, as drawing does.
    TPointF Previous, Start;
    for (const TPath::TCommand& C : Path.Commands()) {
        switch (C.Verb) {
            case TPathVerb::Move:
                Start = Previous = C.P[0];
                Add(C.P[0]);
                break;
            case TPathVerb::Line:
                Previous = C.P[0];
                Add(C.P[0]);
                break;
            case TPathVerb::Close:
                Previous = Start;
                break;
            // Besides the end point, adds the curve's points where dx/dt or dy/dt is zero for t
            // strictly inside (0, 1). Those are the only interior points where a coordinate can
            // reach a minimum or a maximum.
            case TPathVerb::Cubic: {
                const TPointF P0 = Previous, P1 = C.P[0], P2 = C.P[1], P3 = C.P[2];
                const auto At = [&](double T) {
                    const double U = 1 - T, A = U * U * U, B = 3 * U * U * T, Cc = 3 * U * T * T, D = T * T * T;
                    return TPointF{static_cast<float>(A * P0.X + B * P1.X + Cc * P2.X + D * P3.X),
                                   static_cast<float>(A * P0.Y + B * P1.Y + Cc * P2.Y + D * P3.Y)};
                };
                for (int Axis = 0; Axis < 2; ++Axis) {
                    const auto V = [&](TPointF P) { return static_cast<double>(Axis == 0 ? P.X : P.Y); };
                    // The derivative over 3: A t^2 + B t + C.
                    const double A = V(P3) - 3 * V(P2) + 3 * V(P1) - V(P0);
                    const double B = 2 * (V(P2) - 2 * V(P1) + V(P0));
                    const double Cc = V(P1) - V(P0);
                    double Roots[2];
                    int N = 0;
                    // When A is almost zero the derivative is linear. Example on x with P0=0,
                    // P1=1, P2=1, P3=0: A=0, B=-2, C=1, so t=0.5 and x=0.75. The box then reaches
                    // 0.75, not the control points' 1.
                    if (std::fabs(A) < 1e-12) {
                        if (std::fabs(B) > 1e-12) Roots[N++] = -Cc / B;
                    } else if (const double Disc = B * B - 4 * A * Cc; Disc >= 0) {
                        Roots[N++] = (-B + std::sqrt(Disc)) / (2 * A);
                        Roots[N++] = (-B - std::sqrt(Disc)) / (2 * A);
                    }
                    // Roots at t=0 or t=1 are skipped because those points are already in the
                    // bounds as Previous and P3.
                    for (int I = 0; I < N; ++I)
                        if (Roots[I] > 0 && Roots[I] < 1) Add(At(Roots[I]));
                }
                Add(P3);
                Previous = P3;
                break;
            }
        }
    }
    return R;
}

// AddShape fails the whole parse when any point of the built path is infinite or NaN.
bool IsFinite(const TPath& Path) {
    for (const TPath::TCommand& C : Path.Commands())
        for (const TPointF& P : C.P)
            if (!IsFinite(P)) return false;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// From elements to shapes

class TSvgBuilder {
public:
    // Keeps references to Image and Elements, so both must live as long as the builder.
    // Elements[0] is taken as the document's root.
    TSvgBuilder(TSvgImage& Image, const std::vector<TXmlElement>& Elements) : FImage(Image), FElements(Elements) {}

    // The order matters. The id map must exist before HrefTarget is used in CheckExpansion and in
    // gradient reading. The root's viewport must be read first because percentage lengths use
    // FViewport. The expansion check must pass before any shape is built.
    void Build() {
        // emplace does not overwrite, so a duplicated id names its first element in document
        // order.
        for (size_t I = 0; I < FElements.size(); ++I)
            if (const std::string* Id = FElements[I].Attribute("id")) FIds.emplace(*Id, static_cast<int>(I));
        ReadRoot();
        CheckExpansion();
        // The root starts from the initial property values, the identity matrix and full opacity.
        Walk(0, TComputed(), TMatrix(), 1);
    }

private:
    // The fully resolved properties in force at an element. The defaults are black fill, no
    // stroke, width 1, miter limit 4, nonzero fill rule, miter joins and butt caps.
    struct TComputed {
        TPaintSpec Fill = TPaintSpec::Solid({0, 0, 0, 255});
        TPaintSpec Stroke;
        float StrokeWidth = 1, FillOpacity = 1, StrokeOpacity = 1, MiterLimit = 4;
        TFillRule FillRule = TFillRule::NonZero;
        TLineJoin Join = TLineJoin::Miter;
        TLineCap Cap = TLineCap::Flat;
        bool Visible = true;
        std::optional<TColorA> Color;  // unset: the caller's current colour
    };

    // Fail is [[noreturn]], so this never returns either. It adds the element's tag and source
    // line to the message.
    [[noreturn]] void FailIn(const TXmlElement& E, const std::string& What) const {
        Fail(What + " (<" + E.Name + "> at line " + std::to_string(E.Line) + ")");
    }

    // Presentation attributes are declared first and the style attribute last, so style
    // declarations win. The style attribute itself is never passed to SetProperty as a property.
    void Declare(const TXmlElement& E, TDeclared& D) const {
        for (const auto& [Name, Value] : E.Attributes)
            if (Name != "style") SetProperty(D, Name, Value, FViewport);
        if (const std::string* Style = E.Attribute("style"))
            ForEachDeclaration(
                *Style, [&](std::string_view Name, std::string_view Value) { SetProperty(D, Name, Value, FViewport); });
    }

    // Only properties the element declared replace the parent's values. Opacity, display and the
    // stop properties are not carried into TComputed at all.
    static TComputed Inherit(const TComputed& Parent, const TDeclared& D) {
        TComputed C = Parent;
        if (D.Fill) C.Fill = *D.Fill;
        if (D.Stroke) C.Stroke = *D.Stroke;
        if (D.StrokeWidth) C.StrokeWidth = *D.StrokeWidth;
        if (D.FillOpacity) C.FillOpacity = *D.FillOpacity;
        if (D.StrokeOpacity) C.StrokeOpacity = *D.StrokeOpacity;
        if (D.MiterLimit) C.MiterLimit = *D.MiterLimit;
        if (D.FillRule) C.FillRule = *D.FillRule;
        if (D.Join) C.Join = *D.Join;
        if (D.Cap) C.Cap = *D.Cap;
        if (D.Visible) C.Visible = *D.Visible;
        if (D.Color) C.Color = D.Color;
        return C;
    }

    // A length attribute; a value that is present but malformed is an error.
    float Length(const TXmlElement& E, std::string_view Name, TAxis Axis, float Default) const {
        // An absent attribute or "auto" returns Default. ShapePath uses -1 as Default to tell "not
        // given" apart from an explicit 0.
        const std::string* Text = E.Attribute(Name);
        if (!Text || Trim(*Text) == "auto") return Default;
        const std::optional<float> V = ParseLength(*Text, Axis, FViewport);
        if (!V) Fail("bad value of " + std::string(Name) + ": " + Quote(*Text));
        return *V;
    }

    // Any error raised while reading the viewport is raised again with the root's tag and line
    // attached.
    void ReadRoot() {
        const TXmlElement& Root = FElements[0];
        if (Root.Name != "svg") Fail("the root element is <" + Root.Name + ">, not <svg>");
        try {
            ReadViewport(Root);
        } catch (const ESvgError& Error) {
            FailIn(Root, Error.Message());
        }
    }

    // Example: viewBox "0 0 24 12" with no width or height gives a size of 24×12. With width="48"
    // alone, the height becomes 48*12/24 = 24.
    void ReadViewport(const TXmlElement& Root) {
        if (const std::string* Text = Root.Attribute("viewBox")) {
            TScanner S(*Text);
            float V[4];
            S.SkipSpace();
            // Four numbers are required, separated by spaces or commas; too few numbers, or text
            // after the fourth, is an error.
            for (float& X : V) {
                const std::optional<float> N = S.Number();
                if (!N) Fail("bad viewBox: " + Quote(*Text));
                X = *N;
                S.SkipCommaSpace();
            }
            if (!S.AtEnd()) Fail("bad viewBox: " + Quote(*Text));
            FImage.FViewBox = {V[0], V[1], V[0] + V[2], V[1] + V[3]};
            FImage.FHasViewBox = true;
            // Written as a negation so that a NaN width or height also counts as drawing nothing.
            FImage.FDrawsNothing =
                !(V[2] > 0 && V[3] > 0) || !std::isfinite(V[0] + V[2]) || !std::isfinite(V[1] + V[3]);
        }
        // Percentages in the root's width and height are relative to a page we do not have: ignored.
        const auto Size = [&](std::string_view Name, TAxis Axis) -> std::optional<float> {
            const std::string* Text = Root.Attribute(Name);
            // Percentages and auto are treated as not given, and so, through the check below, is
            // any width or height that is not positive.
            if (!Text || Trim(*Text).ends_with('%') || Trim(*Text) == "auto") return std::nullopt;
            const float V = Length(Root, Name, Axis, 0);
            return V > 0 ? std::optional<float>(V) : std::nullopt;
        };
        std::optional<float> Width = Size("width", TAxis::X), Height = Size("height", TAxis::Y);
        const TRectF VB = FImage.FViewBox;
        // A missing dimension is derived from the viewBox's aspect ratio; with neither given, the
        // viewBox size itself is used.
        if (FImage.FHasViewBox && !FImage.FDrawsNothing) {
            if (!Width && !Height) {
                Width = VB.Width();
                Height = VB.Height();
            } else if (!Width) {
                Width = *Height * VB.Width() / VB.Height();
            } else if (!Height) {
                Height = *Width * VB.Height() / VB.Width();
            }
        }
        // A dimension that stays unknown is recorded as 0.
        FImage.FSize = {Width.value_or(0), Height.value_or(0)};
        // Without a viewBox, a known width and height become one at the origin, so
        // ViewBoxTransform scales the picture instead of only shifting it.
        if (!FImage.FHasViewBox && Width && Height) {
            FImage.FViewBox = {0, 0, *Width, *Height};
            FImage.FHasViewBox = true;
        }
        // Percentage lengths everywhere else resolve against this viewBox size. Without a usable
        // viewBox, FViewport keeps the value it was constructed with.
        if (FImage.FHasViewBox && !FImage.FDrawsNothing)
            FViewport = {FImage.FViewBox.Width(), FImage.FViewBox.Height()};

        // Example: "defer xMidYMax slice" gives X Mid, Y Max and Slice. An align word of "none"
        // stretches the picture instead.
        if (const std::string* Text = Root.Attribute("preserveAspectRatio")) {
            // "[defer] <align> [meet | slice]"; anything unrecognised keeps the default.
            std::string_view Rest = Trim(*Text);
            const auto Word = [&] {
                const size_t End = std::min(Rest.find_first_of(" \t\r\n"), Rest.size());
                const std::string_view W = Rest.substr(0, End);
                Rest = Trim(Rest.substr(End));
                return W;
            };
            std::string_view Align = Word();
            if (Align == "defer") Align = Word();
            const std::string_view MeetOrSlice = Word();
            TSvgAspectRatio R;
            // The attribute is valid only if nothing follows the third word and that word, if
            // present, is meet or slice.
            bool Valid = Rest.empty() && (MeetOrSlice.empty() || MeetOrSlice == "meet" || MeetOrSlice == "slice");
            R.Slice = MeetOrSlice == "slice";
            if (Align == "none") {
                R.Stretch = true;
            } else if (Align.size() == 8 && Align[0] == 'x' && Align[4] == 'Y') {
                const auto Part = [&](std::string_view P, TSvgAlign& A) {
                    if (P == "Min")
                        A = TSvgAlign::Min;
                    else if (P == "Mid")
                        A = TSvgAlign::Mid;
                    else if (P == "Max")
                        A = TSvgAlign::Max;
                    else
                        Valid = false;
                };
                Part(Align.substr(1, 3), R.X);
                Part(Align.substr(5, 3), R.Y);
            } else {
                Valid = false;
            }
            // An invalid attribute is ignored as a whole, so FAspectRatio keeps its default.
            if (Valid) FImage.FAspectRatio = R;
        }
    }

    // The seven element kinds that ShapePath can turn into a path; anything else yields no shape.
    static bool IsShape(std::string_view Name) {
        return Name == "path" || Name == "rect" || Name == "circle" || Name == "ellipse" || Name == "line" ||
               Name == "polyline" || Name == "polygon";
    }
    // a and switch are walked like groups, except that a switch draws only one child.
    static bool IsContainer(std::string_view Name) { return Name == "g" || Name == "a" || Name == "switch"; }

    // requiredExtensions names extensions, and this renderer has none; the other conditions hold.
    static bool ConditionsHold(const TXmlElement& E) {
        // Only requiredExtensions is checked; any non-blank list fails the test, and an empty one
        // passes.
        const std::string* Extensions = E.Attribute("requiredExtensions");
        return !Extensions || Trim(*Extensions).empty();
    }

    // Skipping an element also skips its whole subtree, so the contents of defs, gradients and
    // text are never drawn directly.
    void Walk(int Index, const TComputed& Inherited, const TMatrix& ParentMatrix, float ParentOpacity) {
        const TXmlElement& E = FElements[Index];
        const bool IsRoot = Index == 0;
        const bool IsUse = E.Name == "use";
        if (!IsRoot && !IsContainer(E.Name) && !IsShape(E.Name) && !IsUse) return;  // defs, gradients, text, ...
        if (!ConditionsHold(E)) return;
        TDeclared D;
        Declare(E, D);
        // display:none hides the subtree as a whole, including any use inside it.
        if (D.DisplayNone) return;
        const TComputed C = Inherit(Inherited, D);
        // Group opacity should composite the group as one layer; it is multiplied into the alpha of each
        // shape's fill and stroke instead, which differs only where shapes of one group overlap.
        const float Opacity = ParentOpacity * D.Opacity;
        // The root's transform attribute is ignored. Every other element's transform is composed
        // with the matrix inherited from its parent.
        TMatrix M = ParentMatrix;
        try {
            if (const std::string* T = E.Attribute("transform"); T && !IsRoot) M = M * ParseSvgTransform(*T);
            // The shape is added with the matrix before the use offset below, which applies only
            // when the element is a use.
            if (IsShape(E.Name)) AddShape(E, C, M, Opacity);
            // A use's x and y act as an extra translation after its own transform; its target is
            // then drawn through that matrix.
            if (IsUse) M = M * TMatrix::Translate(Length(E, "x", TAxis::X, 0), Length(E, "y", TAxis::Y, 0));
        } catch (const ESvgError& Error) {
            FailIn(E, Error.Message());
        }
        if (IsUse) {
            WalkUse(Index, C, M, Opacity);
            return;
        }
        for (const int Child : E.Children) {
            const TXmlElement& CE = FElements[Child];
            // Within a switch, children that are not containers or shapes, or whose conditions
            // fail, are passed over. A use child is therefore never chosen by a switch.
            if (E.Name == "switch" && !((IsContainer(CE.Name) || IsShape(CE.Name)) && ConditionsHold(CE))) continue;
            Walk(Child, C, M, Opacity);
            if (E.Name == "switch") break;  // a switch draws its first child that qualifies
        }
    }

    // Nested uses multiply: ten uses of ten uses of ... make billions of shapes from a few elements.
    // Counts the shapes the document would expand to (an upper bound: hidden ones count too) once per
    // element, and refuses more than MaxElements, or a use that reaches itself, before anything is built.
    void CheckExpansion() {
        // Count[i] becomes the number of shapes element i expands to. It is computed once per
        // element and reused, so shared use targets are never counted twice in work.
        std::vector<std::uint64_t> Count(FElements.size(), 0);
        std::vector<unsigned char> State(FElements.size(), 0);  // 0 new, 1 being counted, 2 done
        constexpr std::uint64_t Limit = TSvgImage::MaxElements;
        // An explicit stack: nesting is bounded, but use chains are not.
        struct TFrame {
            int Index;
            size_t Next;  // children visited so far; one past them, the use target
        };
        // Starts at the root with state 1. A frame stays on the stack until all its children, and
        // its use target if any, are finished.
        std::vector<TFrame> Stack{{0, 0}};
        State[0] = 1;
        while (!Stack.empty()) {
            TFrame& F = Stack.back();
            const TXmlElement& E = FElements[F.Index];
            int Child = -1;
            // Next steps through the children first; at Next == children.size() a use gets one
            // more step for its href target.
            if (F.Next < E.Children.size())
                Child = E.Children[F.Next];
            else if (F.Next == E.Children.size() && E.Name == "use")
                Child = HrefTarget(E);
            // Once Next passes children.size(), the frame has nothing left to visit and falls
            // through to the totalling below.
            if (F.Next <= E.Children.size()) {
                ++F.Next;
                // A missing child slot, or a use without a resolvable target, contributes nothing.
                if (Child < 0) continue;
                // State 1 means the element is still on the stack, i.e. an ancestor of the current
                // frame through children or use links. Reaching it again is a cycle; this also
                // catches a use of the root, which stays in state 1 throughout.
                if (State[Child] == 1) FailIn(E, "the use refers to itself or to an element that contains it");
                // A finished element (state 2) is not visited again; its stored Count is used when
                // totalling.
                if (State[Child] == 0) {
                    State[Child] = 1;
                    Stack.push_back({Child, 0});
                }
                continue;
            }
            // Example: a group of ten rects counts 10, a use of it counts 10, and a group of ten
            // such uses counts 100. Ten uses of that group count 1000.
            std::uint64_t Total = IsShape(E.Name) ? 1 : 0;
            for (const int C : E.Children) Total += Count[C];
            if (E.Name == "use")
                if (const int Target = HrefTarget(E); Target >= 0) Total += Count[Target];
            // Failing as soon as any element is over the limit also stops totals higher up from
            // growing further.
            if (Total > Limit) FailIn(E, "expands to more than " + std::to_string(Limit) + " shapes");
            Count[F.Index] = Total;
            State[F.Index] = 2;
            Stack.pop_back();
        }
    }

    // A use draws its target as if it were the use's only child: the target inherits the use's
    // properties, not those of its own ancestors. A use that reaches itself again (directly or through
    // its target's descendants) is an error, and so is expansion past MaxElements shapes, which nested
    // uses could otherwise multiply without bound. A missing target, the root or a non-drawable element
    // (symbol, nested svg, text) draws nothing.
    void WalkUse(int Index, const TComputed& C, const TMatrix& M, float Opacity) {
        const TXmlElement& E = FElements[Index];
        // Target <= 0 covers both a missing target (-1) and the root (index 0).
        const int Target = HrefTarget(E);
        if (Target <= 0) return;
        // FUseStack holds the uses currently being expanded. Meeting the same use again means that
        // its target's subtree leads back to it.
        if (std::find(FUseStack.begin(), FUseStack.end(), Index) != FUseStack.end())
            FailIn(E, "the use refers to itself");
        // Follows Parent links up from the use; the loop ends at the root, whose Parent is
        // negative.
        for (int A = FElements[Index].Parent; A >= 0; A = FElements[A].Parent)
            if (A == Target) FailIn(E, "the use refers to an element that contains it");
        // Caps the nesting of use inside use at MaxDepth, which also bounds the recursion of Walk
        // through WalkUse.
        if (static_cast<int>(FUseStack.size()) >= TSvgImage::MaxDepth) FailIn(E, "uses nested too deeply");
        FUseStack.push_back(Index);
        // The target gets the use's computed properties, matrix and opacity, with its own
        // declarations and transform applied on top in Walk.
        Walk(Target, C, M, Opacity);
        FUseStack.pop_back();
    }

    TPath ShapePath(const TXmlElement& E) const {
        TPath P;
        const std::string_view Name = E.Name;
        if (Name == "path") {
            if (const std::string* D = E.Attribute("d")) P = ParseSvgPathData(*D);
        } else if (Name == "rect") {
            const float X = Length(E, "x", TAxis::X, 0), Y = Length(E, "y", TAxis::Y, 0);
            const float W = Length(E, "width", TAxis::X, 0), H = Length(E, "height", TAxis::Y, 0);
            // -1 stands for "not given". Example: rx="5" alone gives Rx=Ry=5; neither given gives
            // 0 for both through the std::max below.
            float Rx = Length(E, "rx", TAxis::X, -1), Ry = Length(E, "ry", TAxis::Y, -1);
            if (Rx < 0) Rx = Ry;  // one radius given serves both; negative ones count as not given
            if (Ry < 0) Ry = Rx;
            // A zero or negative width or height gives an empty path, which AddShape then drops.
            if (W > 0 && H > 0) P.AddRoundRect({X, Y, X + W, Y + H}, std::max(Rx, 0.0f), std::max(Ry, 0.0f));
        } else if (Name == "circle") {
            const float R = Length(E, "r", TAxis::Other, 0);
            // cx and cy are read only when r > 0, so a malformed centre on a zero-radius circle is
            // not reported.
            if (R > 0) P.AddEllipse({Length(E, "cx", TAxis::X, 0), Length(E, "cy", TAxis::Y, 0)}, R, R);
        } else if (Name == "ellipse") {
            float Rx = Length(E, "rx", TAxis::X, -1), Ry = Length(E, "ry", TAxis::Y, -1);
            if (Rx < 0) Rx = Ry;
            if (Ry < 0) Ry = Rx;
            if (Rx > 0 && Ry > 0) P.AddEllipse({Length(E, "cx", TAxis::X, 0), Length(E, "cy", TAxis::Y, 0)}, Rx, Ry);
        } else if (Name == "line") {
            // A line always yields a path, even one of length zero. AddShape never fills it.
            P.MoveTo({Length(E, "x1", TAxis::X, 0), Length(E, "y1", TAxis::Y, 0)});
            P.LineTo({Length(E, "x2", TAxis::X, 0), Length(E, "y2", TAxis::Y, 0)});
        } else if (Name == "polyline" || Name == "polygon") {
            std::vector<TPointF> Points;
            if (const std::string* Text = E.Attribute("points")) {
                TScanner S(*Text);
                S.SkipSpace();
                // Coordinates come in pairs. Example: "0,0 10,0 10" fails because the last pair
                // has no y; the position in the message counts characters from 1.
                while (!S.AtEnd()) {
                    float XY[2];
                    for (float& V : XY) {
                        const std::optional<float> N = S.Number();
                        if (!N) Fail("bad points data at character " + std::to_string(S.Pos() + 1));
                        V = *N;
                        S.SkipCommaSpace();
                    }
                    Points.push_back({XY[0], XY[1]});
                }
            }
            // polygon closes the outline; polyline leaves it open.
            P.AddPolyline(Points.data(), static_cast<int>(Points.size()), Name == "polygon");
        }
        return P;
    }

    void AddShape(const TXmlElement& E, const TComputed& C, const TMatrix& M, float Opacity) {
        TPath Path = ShapePath(E);
        // Hidden shapes and shapes with no geometry add nothing, although CheckExpansion has
        // already counted them.
        if (Path.IsEmpty() || !C.Visible) return;
        if (!IsFinite(Path)) Fail("coordinates out of range");
        TSvgShape S;
        // Lines are never filled, whatever their fill property says.
        S.Fill = E.Name == "line" ? TSvgPaint() : ResolvePaint(C.Fill, C.Color);
        S.Stroke = ResolvePaint(C.Stroke, C.Color);
        // A shape with neither fill nor stroke is dropped before its bounds are computed.
        if (S.Fill.Kind == TSvgPaint::TKind::None && S.Stroke.Kind == TSvgPaint::TKind::None) return;
        // Tight bounds are kept so that objectBoundingBox gradients in MakeBrush cover exactly the
        // shape.
        S.Bounds = TightBounds(Path);
        S.Path = std::move(Path);
        S.Transform = M;
        // Example: fill-opacity 0.5 inside groups whose opacities multiply to 0.4 gives a fill
        // alpha factor of 0.2.
        S.FillOpacity = C.FillOpacity * Opacity;
        S.StrokeOpacity = C.StrokeOpacity * Opacity;
        S.FillRule = C.FillRule;
        S.StrokeWidth = C.StrokeWidth;
        S.Join = C.Join;
        S.Cap = C.Cap;
        S.MiterLimit = C.MiterLimit;
        // Checked on every shape added, including those reached through use, as a second bound
        // next to CheckExpansion's estimate.
        if (static_cast<int>(FImage.FShapes.size()) >= TSvgImage::MaxElements)
            Fail("more than " + std::to_string(TSvgImage::MaxElements) + " shapes");
        FImage.FShapes.push_back(std::move(S));
    }

    // currentColor is the nearest `color` property, else the caller's colour, left open until drawing.
    TSvgPaint ResolvePaint(const TPaintSpec& Spec, const std::optional<TColorA>& Color) {
        using K = TPaintSpec::TKind;
        // currentColor with no color property in scope becomes a deferred CurrentColor paint,
        // filled in by Render's caller. With a color in scope it becomes that fixed colour. None
        // leaves the paint default-constructed.
        const auto Simple = [&](K Kind, TColorA C) {
            TSvgPaint P;
            if (Kind == K::CurrentColor && !Color) {
                P.Kind = TSvgPaint::TKind::CurrentColor;
            } else if (Kind != K::None) {
                P.Kind = TSvgPaint::TKind::Color;
                P.Color = Kind == K::Color ? C : *Color;
            }
            return P;
        };
        if (Spec.Kind != K::Url) return Simple(Spec.Kind, Spec.Color);
        // An empty Url skips the lookup. Gradient returns -1 for anything that is not a
        // linearGradient, and the fallback then applies.
        const int G = Spec.Url.empty() ? -1 : Gradient(Spec.Url);
        if (G < 0) return Simple(Spec.Fallback, Spec.FallbackColor);  // radial gradients and patterns too
        // The gradient's index into FImage's gradients is stored with the paint, and MakeBrush
        // looks it up when drawing.
        return {TSvgPaint::TKind::Gradient, {}, G};
    }

    // href is preferred over xlink:href. Only a local "#id" reference resolves; anything else
    // gives -1.
    int HrefTarget(const TXmlElement& E) const {
        const std::string* Ref = E.Attribute("href");
        if (!Ref) Ref = E.Attribute("xlink:href");
        if (!Ref || !Ref->starts_with('#')) return -1;
        const auto It = FIds.find(std::string_view(*Ref).substr(1));
        return It == FIds.end() ? -1 : It->second;
    }

    // The `color` property in force at an element, for stop colours given as currentColor.
    std::optional<TColorA> ColorAt(int Index) const {
        // Walks up from the stop through its own document ancestors, not through a use that
        // reached the gradient. Each element is declared again, and the nearest explicit colour
        // wins.
        for (; Index >= 0; Index = FElements[Index].Parent) {
            TDeclared D;
            Declare(FElements[Index], D);
            if (D.Color) return D.Color;
        }
        return std::nullopt;
    }

    // Index into the image's gradients; -1 when Id names no linear gradient.
    int Gradient(std::string_view Id) {
        // Results are cached per id, failures (-1) included, so each gradient is read, and its
        // stops copied, only once however many shapes use it.
        if (const auto It = FGradientIndex.find(Id); It != FGradientIndex.end()) return It->second;
        const auto E = FIds.find(Id);
        int Result = -1;
        // A radialGradient id gives -1 here, so shapes that point at one use their fallback paint.
        if (E != FIds.end() && FElements[E->second].Name == "linearGradient") {
            FImage.FGradients.push_back(ReadGradient(E->second));
            Result = static_cast<int>(FImage.FGradients.size()) - 1;
        }
        FGradientIndex.emplace(std::string(Id), Result);
        return Result;
    }

    // Follows href: attributes that the gradient does not set, and its stops when it has none, come
    // from the gradient it refers to, and so on down the chain (a cycle or MaxHrefChain hops end it).
    TSvgLinearGradient ReadGradient(int Index) {
        // For each attribute, the text found along the href chain and the element it came from,
        // used to place error messages.
        struct TValue {
            const std::string* Text = nullptr;
            int From = -1;
        };
        static constexpr std::string_view Names[] = {"x1", "y1", "x2", "y2", "gradientUnits", "gradientTransform"};
        TValue Values[6];
        int StopsFrom = -1;
        std::set<int> Seen;
        int Hops = 0;
        // Stops on a missing or repeated target, after MaxHrefChain elements, or at an element
        // that is not a gradient.
        for (int Cur = Index; Cur >= 0 && Hops++ < MaxHrefChain && Seen.insert(Cur).second;
             Cur = HrefTarget(FElements[Cur])) {
            const TXmlElement& G = FElements[Cur];
            const bool Linear = G.Name == "linearGradient";
            if (!Linear && G.Name != "radialGradient") break;
            for (int I = 0; I < 6; ++I)
                if (!Values[I].Text && (Linear || I >= 4) && (Values[I].Text = G.Attribute(Names[I])))
                    Values[I].From = Cur;
            // The stops come from the nearest gradient in the chain that has at least one stop
            // child, all of them from that one element.
            if (StopsFrom < 0 &&
                std::any_of(G.Children.begin(), G.Children.end(), [&](int C) { return FElements[C].Name == "stop"; }))
                StopsFrom = Cur;
        }

        TSvgLinearGradient Result;
        // Anything other than exactly userSpaceOnUse means objectBoundingBox units.
        Result.UserSpace = Values[4].Text && Trim(*Values[4].Text) == "userSpaceOnUse";
        // In bounding-box units a percentage is of 1, not of the viewport.
        const TViewport Viewport = Result.UserSpace ? FViewport : TViewport{1, 1};
        // The defaults are x1=y1=y2=0 and x2=100%, which is 1 in bounding-box units or the
        // viewport width in user space.
        float Coords[4] = {0, 0, Viewport.Width, 0};
        for (int I = 0; I < 4; ++I) {
            if (!Values[I].Text) continue;
            // Odd indices are y1 and y2, so those percentages resolve against the vertical axis.
            const std::optional<float> V = ParseLength(*Values[I].Text, I % 2 ? TAxis::Y : TAxis::X, Viewport);
            if (!V)
                FailIn(FElements[Values[I].From],
                       "bad value of " + std::string(Names[I]) + ": " + Quote(*Values[I].Text));
            Coords[I] = *V;
        }
        Result.P1 = {Coords[0], Coords[1]};
        Result.P2 = {Coords[2], Coords[3]};
        if (Values[5].Text) {
            try {
                Result.Transform = ParseSvgTransform(*Values[5].Text);
            } catch (const ESvgError& Error) {
                FailIn(FElements[Values[5].From], Error.Message());
            }
        }

        if (StopsFrom >= 0) {
            float Previous = 0;
            for (const int C : FElements[StopsFrom].Children) {
                const TXmlElement& Stop = FElements[C];
                if (Stop.Name != "stop") continue;
                // The budget counts stops over every gradient read in the document, so stops
                // shared through href count again for each gradient that copies them.
                if (++FStopCount > MaxGradientStops)
                    FailIn(Stop, "more than " + std::to_string(MaxGradientStops) + " gradient stops");
                TDeclared D;
                Declare(Stop, D);
                TSvgGradientStop S;
                const std::string* Offset = Stop.Attribute("offset");
                // Offsets never decrease. Example: offsets 0.5, 0.2 and 0.8 become 0.5, 0.5 and
                // 0.8. A missing or bad offset counts as 0 and is then raised to the previous one.
                S.Offset = std::max(Previous, Offset ? ParseFraction(*Offset).value_or(0) : 0);
                Previous = S.Offset;
                const TPaintSpec Paint = D.StopColor.value_or(TPaintSpec::Solid({0, 0, 0, 255}));
                S.Color = Paint.Color;
                // With no color in scope, the stop is marked CurrentColor and keeps black with
                // opacity in its alpha. MakeBrush later scales the caller's colour by that alpha.
                if (Paint.Kind == TPaintSpec::TKind::CurrentColor) {
                    const std::optional<TColorA> Color = ColorAt(C);
                    S.CurrentColor = !Color;
                    S.Color = Color.value_or(TColorA{0, 0, 0, 255});
                }
                // stop-opacity is folded into the alpha here, so MakeBrush only has to fade by the
                // shape's opacity.
                S.Color.A = ToByte(S.Color.A * D.StopOpacity);
                Result.Stops.push_back(S);
            }
        }
        return Result;
    }

    TSvgImage& FImage;
    const std::vector<TXmlElement>& FElements;
    // Width and height for percentage lengths, set from the viewBox by ReadViewport.
    TViewport FViewport;
    std::vector<int> FUseStack;                              // the uses being expanded, outermost first
    std::map<std::string, int, std::less<>> FIds;            // the first element with each id
    std::map<std::string, int, std::less<>> FGradientIndex;  // id to index in FImage.FGradients, or -1
    size_t FStopCount = 0;                                   // over all gradients
};

// ---------------------------------------------------------------------------------------------
// The image

std::unique_ptr<TSvgImage> TSvgImage::Parse(std::string_view Text) {
    // Errors in the XML or in building propagate as exceptions; no partly built image is returned.
    const std::vector<TXmlElement> Elements = ReadXml(Text);
    std::unique_ptr<TSvgImage> Image(new TSvgImage);
    TSvgBuilder(*Image, Elements).Build();
    return Image;
}

// Assigning the message can itself throw, so it has its own catch. That keeps the function
// noexcept, and any failure returns null.
std::unique_ptr<TSvgImage> TSvgImage::TryParse(std::string_view Text, std::string* Error) noexcept {
    try {
        return Parse(Text);
    } catch (const std::exception& E) {
        try {
            if (Error) *Error = E.what();
        } catch (...) {}
    }
    return nullptr;
}

TMatrix TSvgImage::ViewBoxTransform(TRectF Dest, const TSvgAspectRatio& Fit) const {
    // Without a usable viewBox, path units are drawn one to one, shifted to the top left of Dest.
    if (!FHasViewBox || FDrawsNothing) return TMatrix::Translate(Dest.Left, Dest.Top);
    const TRectF& V = FViewBox;
    float Sx = Dest.Width() / V.Width(), Sy = Dest.Height() / V.Height();
    // When not stretching, one scale serves both axes: the smaller one to fit the whole picture
    // (meet) or the larger one to cover Dest (slice).
    if (!Fit.Stretch) Sx = Sy = Fit.Slice ? std::max(Sx, Sy) : std::min(Sx, Sy);
    const auto Offset = [](TSvgAlign A, float Free) {
        return A == TSvgAlign::Min ? 0 : A == TSvgAlign::Mid ? Free / 2 : Free;
    };
    // Example: viewBox 0 0 24 12 into a 48×48 Dest at the origin, xMidYMid meet. Sx=2 and Sy=4
    // become 2, the free height is 48-24=24, so Ty=12.
    const float Tx = Dest.Left - V.Left * Sx + (Fit.Stretch ? 0 : Offset(Fit.X, Dest.Width() - V.Width() * Sx));
    const float Ty = Dest.Top - V.Top * Sy + (Fit.Stretch ? 0 : Offset(Fit.Y, Dest.Height() - V.Height() * Sy));
    return {Sx, 0, 0, Sy, Tx, Ty};
}

namespace {

// Scales only the alpha by Opacity; the colour channels are left as they are.
TColorA Faded(TColorA C, float Opacity) { return C.WithAlpha(ToByte(C.A * Opacity)); }

// The brush for one paint of one shape, or nothing when the paint draws nothing.
std::optional<TBrush> MakeBrush(const TSvgImage& Image, const TSvgShape& Shape, const TSvgPaint& Paint, float Opacity,
                                TColorA CurrentColor) {
    TBrush B;
    switch (Paint.Kind) {
        case TSvgPaint::TKind::None:
            return std::nullopt;
        case TSvgPaint::TKind::Color:
            B = TBrush::Solid(Faded(Paint.Color, Opacity));
            break;
        case TSvgPaint::TKind::CurrentColor:
            B = TBrush::Solid(Faded(CurrentColor, Opacity));
            break;
        case TSvgPaint::TKind::Gradient: {
            // Paint.Gradient was set from an index into this same image's gradients, so the lookup
            // stays within the vector.
            const TSvgLinearGradient& G = Image.Gradients()[static_cast<size_t>(Paint.Gradient)];
            if (G.Stops.empty()) return std::nullopt;
            const auto StopColor = [&](const TSvgGradientStop& S) {
                // CurrentColor stops take the caller's colour, with its alpha scaled by the stop's
                // stored alpha, which already holds stop-opacity.
                return Faded(
                    S.CurrentColor ? CurrentColor.WithAlpha(ToByte(CurrentColor.A * (S.Color.A / 255.0f))) : S.Color,
                    Opacity);
            };
            // A single stop, or a gradient vector of zero length, paints the last stop's colour as
            // a solid.
            if (G.Stops.size() == 1 || G.P1 == G.P2) {
                B = TBrush::Solid(StopColor(G.Stops.back()));
                break;
            }
            // Gradient space to the shape's user space. Where that map is not a similarity (a bounding
            // box that is not square, a skew) the stripes are no longer perpendicular to the mapped
            // vector P1->P2, so the brush's Start and End are chosen along the true direction of change:
            // t(p) = dot(p - Start, w) with w = inverse(L)^T (P2 - P1) / |P2 - P1|^2, End = Start + w/|w|^2.
            TMatrix M = G.Transform;
            // In bounding-box units, the unit square is mapped onto the shape's tight bounds after
            // gradientTransform.
            if (!G.UserSpace) {
                const TRectF R = Shape.Bounds;
                // A shape with a flat box, such as a horizontal line, has no box to be relative
                // to, so a bounding-box gradient paints nothing.
                if (!(R.Width() > 0 && R.Height() > 0)) return std::nullopt;  // no box to be relative to
                M = TMatrix{R.Width(), 0, 0, R.Height(), R.Left, R.Top} * G.Transform;
            }
            const double Det = static_cast<double>(M.A) * M.D - static_cast<double>(M.B) * M.C;
            if (!(std::fabs(Det) > 0) || !std::isfinite(Det)) return std::nullopt;
            const double Dx = G.P2.X - G.P1.X, Dy = G.P2.Y - G.P1.Y, Dd = Dx * Dx + Dy * Dy;
            // Example: box 200×100 at the origin, P1=(0,0), P2=(1,1). This gives w=(0.0025, 0.005)
            // and End=(80,160), not the mapped P2 of (200,100). Both points still have t=1, so the
            // stripes follow the box's diagonal.
            const double Wx = (M.D * Dx - M.B * Dy) / (Det * Dd), Wy = (-M.C * Dx + M.A * Dy) / (Det * Dd);
            const double Ww = Wx * Wx + Wy * Wy;
            // A degenerate direction or an overflow gives no brush rather than a brush with
            // infinite coordinates.
            if (!(Ww > 0) || !std::isfinite(Ww)) return std::nullopt;
            B.Kind = TBrush::TKind::LinearGradient;
            B.Start = M.Apply(G.P1);
            B.End = {static_cast<float>(B.Start.X + Wx / Ww), static_cast<float>(B.Start.Y + Wy / Ww)};
            if (!IsFinite(B.Start) || !IsFinite(B.End)) return std::nullopt;
            for (const TSvgGradientStop& S : G.Stops) B.Stops.push_back({S.Offset, StopColor(S)});
            break;
        }
    }
    // A paint that ends up fully transparent is reported as no brush, so nothing is sent to the
    // canvas for it.
    const bool Invisible =
        B.Kind == TBrush::TKind::Solid
            ? B.Color.A == 0
            : std::all_of(B.Stops.begin(), B.Stops.end(), [](const TGradientStop& S) { return S.Color.A == 0; });
    if (Invisible) return std::nullopt;
    return B;
}

}  // namespace

void TSvgImage::Render(TCanvas& Canvas, TRectF Dest, const TSvgAspectRatio& Fit, TColorA CurrentColor) const {
    if (FDrawsNothing || !(Dest.Width() > 0) || !(Dest.Height() > 0)) return;
    // The caller's transform is restored by TRestore's destructor, so it comes back even when a
    // draw call throws.
    const TMatrix Saved = Canvas.Transform();
    const TMatrix View = Saved * ViewBoxTransform(Dest, Fit);
    struct TRestore {
        TCanvas& Canvas;
        TMatrix M;
        ~TRestore() { Canvas.SetTransform(M); }
    } Restore{Canvas, Saved};
    for (const TSvgShape& S : FShapes) {
        // Each shape is drawn through the caller's transform, then the viewBox fit, then the
        // shape's own accumulated transform.
        const TMatrix M = View * S.Transform;
        if (!IsFinite(M)) continue;
        Canvas.SetTransform(M);
        if (std::optional<TBrush> B = MakeBrush(*this, S, S.Fill, S.FillOpacity, CurrentColor)) {
            // The fill rule lives on the brush, so it is set after MakeBrush builds it.
            B->FillRule = S.FillRule;
            Canvas.FillPath(S.Path, *B);
        }
        // The fill is drawn before the stroke; a stroke width of 0 skips the stroke entirely.
        if (S.StrokeWidth > 0) {
            if (std::optional<TBrush> B = MakeBrush(*this, S, S.Stroke, S.StrokeOpacity, CurrentColor)) {
                TPen Pen;
                Pen.Fill = std::move(*B);
                Pen.Width = S.StrokeWidth;
                Pen.Join = S.Join;
                Pen.Cap = S.Cap;
                Pen.MiterLimit = S.MiterLimit;
                Canvas.StrokePath(S.Path, Pen);
            }
        }
    }
}

TBitmap32 TSvgImage::RenderToBitmap(TSize SizePx, const TSvgAspectRatio& Fit, TColorA CurrentColor) const {
    TBitmap32 Bitmap;
    // A width or height that is not positive returns an unsized bitmap.
    if (SizePx.Width <= 0 || SizePx.Height <= 0) return Bitmap;
    Bitmap.SetSize(SizePx.Width, SizePx.Height);
    {
        const std::unique_ptr<TCanvas> Canvas = CreateCanvas(Bitmap);  // done with the pixels when it goes
        // The picture is fitted to the whole bitmap, with Dest given in the bitmap's pixels.
        Render(*Canvas, {0, 0, static_cast<float>(SizePx.Width), static_cast<float>(SizePx.Height)}, Fit, CurrentColor);
    }
    return Bitmap;
}

}  // namespace kovalix::ui
