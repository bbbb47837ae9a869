/*
 * Checks the SVG reader end to end. Path data, transforms and colours are parsed on their own
 * first. Whole documents are then parsed with TSvgImage::Parse or TryParse and drawn. Small
 * helpers build expected path commands, wrap a body in an <svg> root, and replay Render into a
 * TRecordingCanvas, so tests can inspect each recorded fill or stroke op, while RenderToBitmap
 * tests check real pixels. Shapes() and Gradients() expose the parsed model for checks that need
 * no drawing. Failures are checked both as a thrown ESvgError and as a null TryParse result whose
 * message says what went wrong and where.
 */
#include "ui/svg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ui/canvas_recording.h"

namespace kovalix::ui {
namespace {

using TCommand = TPath::TCommand;

// Each builder fills the three-slot point array a command carries: a move or line uses only slot 0
// and leaves the others zero, while a cubic uses all three as first control, second control and
// end point.
TCommand Mv(float X, float Y) { return {TPathVerb::Move, {{X, Y}, {}, {}}}; }
TCommand Ln(float X, float Y) { return {TPathVerb::Line, {{X, Y}, {}, {}}}; }
TCommand Cb(float X1, float Y1, float X2, float Y2, float X, float Y) {
    return {TPathVerb::Cubic, {{X1, Y1}, {X2, Y2}, {X, Y}}};
}
// Close carries no points, so every slot stays value-initialised.
TCommand Cl() { return {TPathVerb::Close, {}}; }

// Compares within a tolerance because arcs, quadratics and percentages pass through float
// arithmetic; the default 1e-3 absorbs rounding such as two thirds of 3.
void ExpectNear(TPointF A, TPointF B, float Tolerance = 1e-3f) {
    EXPECT_NEAR(A.X, B.X, Tolerance);
    EXPECT_NEAR(A.Y, B.Y, Tolerance);
}

// Rectangle version: checks the top-left and bottom-right corners with the default point
// tolerance.
void ExpectNear(TRectF A, TRectF B) {
    ExpectNear(TPointF{A.Left, A.Top}, TPointF{B.Left, B.Top});
    ExpectNear(TPointF{A.Right, A.Bottom}, TPointF{B.Right, B.Bottom});
}

void ExpectCommands(const TPath& P, const std::vector<TCommand>& Expected) {
    // A count mismatch stops this helper before it indexes past either list.
    ASSERT_EQ(P.Commands().size(), Expected.size());
    for (size_t I = 0; I < Expected.size(); ++I) {
        const TCommand& C = P.Commands()[I];
        EXPECT_EQ(C.Verb, Expected[I].Verb) << "command " << I;
        // Only the points the verb uses are compared: three for a cubic, none for a close, one
        // otherwise, so zeros left in unused slots never matter.
        const int Points = C.Verb == TPathVerb::Cubic ? 3 : C.Verb == TPathVerb::Close ? 0 : 1;
        for (int J = 0; J < Points; ++J) ExpectNear(C.P[J], Expected[I].P[J]);
    }
}

// Wraps a fragment in an <svg> root with the SVG namespace. The default 100 x 100 viewBox matches
// Draw's default destination, so user units equal device units unless a test says otherwise. Parse
// throws ESvgError on bad input, which several tests rely on.
std::unique_ptr<TSvgImage> Svg(std::string_view Body, std::string_view RootAttributes = "viewBox='0 0 100 100'") {
    return TSvgImage::Parse("<svg xmlns='http://www.w3.org/2000/svg' " + std::string(RootAttributes) + ">" +
                            std::string(Body) + "</svg>");
}

// Renders into a fresh 200 x 200 recording canvas and returns every recorded op in order. Current
// is the colour that currentColor resolves to, value-initialised by default.
std::vector<TCanvasOp> Draw(const TSvgImage& Image, TRectF Dest = {0, 0, 100, 100}, TColorA Current = {}) {
    TRecordingCanvas Canvas({200, 200});
    Image.Render(Canvas, Dest, Current);
    return Canvas.Ops();
}

// Where a point falls along a brush's gradient: 0 at Start, 1 at End, by projection.
float GradientT(const TBrush& B, TPointF P) {
    // Worked: Start (0,0), End (10,0) and P (5,3) give 50 / 100 = 0.5; the Y offset drops out
    // because it is perpendicular to the gradient.
    const float Dx = B.End.X - B.Start.X, Dy = B.End.Y - B.Start.Y;
    return ((P.X - B.Start.X) * Dx + (P.Y - B.Start.Y) * Dy) / (Dx * Dx + Dy * Dy);
}

// Each case pairs a d string with the absolute commands expected. Relative forms, shorthand S and
// T, and quadratics all come out as absolute lines and cubics; a quadratic is raised to a cubic
// with its controls two thirds of the way towards the quadratic control.
TEST(SvgPathDataTest, EveryCommandAndNumberFormParsesToTheExpectedSegments) {
    struct TCase {
        const char* Data;
        std::vector<TCommand> Expected;
    };
    // Worked: Q3 3 6 0 from (0,0) gives controls (0,0)+2/3*(3,3) = (2,2) and (6,0)+2/3*(-3,3) =
    // (4,2). T reflects (3,3) through (6,0) to (9,-3), giving (8,-2) and (10,-2). S reflects the
    // previous second control (3,4) through (5,6) to (7,8).
    const TCase Cases[] = {
        {"", {}},
        {" \n\t ", {}},
        {"M10 20L30 40", {Mv(10, 20), Ln(30, 40)}},
        {"M1 2 3 4 5 6", {Mv(1, 2), Ln(3, 4), Ln(5, 6)}},  // pairs after M are lines
        {"m1 2 3 4", {Mv(1, 2), Ln(4, 6)}},
        {"m10 20 l5 5 5 5", {Mv(10, 20), Ln(15, 25), Ln(20, 30)}},
        {"M0 0H10V5h-5v-5z", {Mv(0, 0), Ln(10, 0), Ln(10, 5), Ln(5, 5), Ln(5, 0), Cl()}},
        {"M1.5.5-1-2", {Mv(1.5f, 0.5f), Ln(-1, -2)}},
        {"M1e-3 2E2l+1,-.5e1", {Mv(0.001f, 200), Ln(1.001f, 195)}},
        {"M 1 , 2 L 3 , 4", {Mv(1, 2), Ln(3, 4)}},
        {"M0,0C1,2,3,4,5,6S9,10,11,12", {Mv(0, 0), Cb(1, 2, 3, 4, 5, 6), Cb(7, 8, 9, 10, 11, 12)}},
        {"M0 0 c1 2 3 4 5 6 s4 4 6 6", {Mv(0, 0), Cb(1, 2, 3, 4, 5, 6), Cb(7, 8, 9, 10, 11, 12)}},
        {"M0 0s1 1 2 0", {Mv(0, 0), Cb(0, 0, 1, 1, 2, 0)}},  // no cubic before: first control is the current point
        {"M0 0Q3 3 6 0T12 0", {Mv(0, 0), Cb(2, 2, 4, 2, 6, 0), Cb(8, -2, 10, -2, 12, 0)}},
        {"M0 0q3 3 6 0t6 0", {Mv(0, 0), Cb(2, 2, 4, 2, 6, 0), Cb(8, -2, 10, -2, 12, 0)}},
        {"M0 0L3 3T6 0", {Mv(0, 0), Ln(3, 3), Cb(3, 3, 4, 2, 6, 0)}},  // T after a line: straight
        // A sub-path that goes on after Z starts again where the closed one started.
        {"M10 10l5 0z l0 5", {Mv(10, 10), Ln(15, 10), Cl(), Mv(10, 10), Ln(10, 15)}},
        {"M10 10l5 0zm1 1l1 0", {Mv(10, 10), Ln(15, 10), Cl(), Mv(11, 11), Ln(12, 11)}},
        {"M0 0a0 5 0 0 1 4 4", {Mv(0, 0), Ln(4, 4)}},  // zero radius: a straight line
    };
    // SCOPED_TRACE labels any failure with its path string, since all cases share one loop.
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Data);
        ExpectCommands(ParseSvgPathData(C.Data), C.Expected);
    }
}

// Arc flags are single characters, so they may touch the next number without a separator.
TEST(SvgPathDataTest, ArcFlagsMayRunIntoTheNumbersAfterThem) {
    // "00 1 1": large-arc 0, sweep 0, then the end point (1, 1).
    for (const char* Data : {"M0 0a1 1 0 00 1 1", "M0 0a1,1,0,0,0,1,1", "M0 0A1 1 0 0 0 1 1"}) {
        SCOPED_TRACE(Data);
        const TPath P = ParseSvgPathData(Data);
        ASSERT_EQ(P.Commands().size(), 2u);  // a quarter circle is one cubic
        EXPECT_EQ(P.Commands()[1].Verb, TPathVerb::Cubic);
        EXPECT_EQ(P.CurrentPoint(), (TPointF{1, 1}));
        // Sweep 0 turns the negative way, counter-clockwise on screen: round the centre (1, 0), so the
        // curve leaves (0, 0) straight downwards.
        ExpectNear(P.Commands()[1].P[0], {0, 0.5523f});
    }
    // Large-arc 1 with sweep 1 takes the long way round the unit circle, 270 degrees, split into
    // one cubic per quarter.
    const TPath Large = ParseSvgPathData("M0 0a1 1 0 1 1 1 1");
    EXPECT_EQ(Large.Commands().size(), 4u);  // three quarters: three cubics
}

// Positions are 1-based characters. In "M1" the missing y is reported at 3, one past the end, and
// in the arc case the flag '2' sits at 13. Bad number syntax is only checked for the general
// message, and an exponent beyond float range gets its own message.
TEST(SvgPathDataTest, MalformedDataIsRefusedWithItsPosition) {
    struct TCase {
        const char* Data;
        const char* Message;
    };
    const TCase Cases[] = {
        {"L1 2", "bad path data at character 1"},
        {"M1", "bad path data at character 3"},
        {"M1 2 L", "bad path data at character 7"},
        {"M1 2 X3 4", "bad path data at character 6"},
        {"M1,,2", "bad path data at character 4"},
        {"M1 2 z 3", "bad path data at character 8"},
        {"M0 0 A1 1 0 2 0 1 1", "bad path data at character 13"},  // flags are 0 or 1
        {"M--1 0", "bad path data"},
        {"M1e 2", "bad path data"},
        {"M1e999 0", "number out of range"},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Data);
        // Any return counts as a failure; only ESvgError is caught, so any other exception also
        // fails the test.
        try {
            ParseSvgPathData(C.Data);
            ADD_FAILURE() << "accepted";
        } catch (const ESvgError& E) {
            EXPECT_NE(E.Message().find(C.Message), std::string::npos) << E.Message();
        }
    }
}

// Each case maps one point through the parsed matrix. translate with one argument leaves Y alone,
// and rotate with three arguments turns about the given centre. matrix(a b c d e f) on (1,1) gives
// x' = 1*1 + 3*1 + 5 = 9 and y' = 2*1 + 4*1 + 6 = 12.
TEST(SvgTransformTest, EachFunctionAndListsCompose) {
    struct TCase {
        const char* Text;
        TPointF In, Out;
    };
    const TCase Cases[] = {
        {"", {3, 4}, {3, 4}},
        {"translate(10)", {1, 1}, {11, 1}},
        {"translate(10 20)", {1, 1}, {11, 21}},
        {"translate(-1-2)", {0, 0}, {-1, -2}},
        {"scale(2)", {1, 3}, {2, 6}},
        {"scale(2,3)", {1, 1}, {2, 3}},
        {"rotate(90)", {1, 0}, {0, 1}},
        {"rotate(90 10 10)", {20, 10}, {10, 20}},
        {"skewX(45)", {0, 1}, {1, 1}},
        {"skewY(45)", {1, 0}, {1, 1}},
        {"matrix(1 2 3 4 5 6)", {1, 1}, {9, 12}},
        {"translate(10,0) scale(2)", {1, 1}, {12, 2}},  // the rightmost applies first
        {" translate(10,0),scale(2) ", {1, 1}, {12, 2}},
        {"scale(2)translate(10)", {1, 1}, {22, 2}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Text);
        ExpectNear(ParseSvgTransform(C.Text).Apply(C.In), C.Out);
    }
    // rotate takes one or three arguments, so two are refused. An unknown function name, an
    // unclosed parenthesis, a missing parenthesis, trailing text or a wrong argument count must
    // each throw.
    for (const char* Bad : {"translate(1", "scale()", "rotate(1 2)", "skew(1)", "matrix(1 2 3 4 5)", "translate 1",
                            "translate(1) x", "scale(1 2 3 4 5 6 7)"}) {
        SCOPED_TRACE(Bad);
        EXPECT_THROW(ParseSvgTransform(Bad), ESvgError);
    }
}

// Short hex forms double each digit, so #0f08 has alpha 0x88. Percentages map onto 0..255, with
// 50% giving 128, and out-of-range channels clamp. An alpha of 0.5 gives 128, and names match
// regardless of case and surrounding spaces.
TEST(SvgColorTest, EveryNotationGivesTheSameColour) {
    struct TCase {
        const char* Text;
        TColorA Expected;
    };
    const TCase Cases[] = {
        {"#f00", {255, 0, 0, 255}},
        {"#FF8000", {255, 128, 0, 255}},
        {"#0f08", {0, 255, 0, 0x88}},
        {"#11223344", {0x11, 0x22, 0x33, 0x44}},
        {"rgb(255, 128, 0)", {255, 128, 0, 255}},
        {"rgb(100%,50%,0%)", {255, 128, 0, 255}},
        {"rgb(300,-5,0)", {255, 0, 0, 255}},
        {"rgba(0,0,255,0.5)", {0, 0, 255, 128}},
        {"rgb(0 0 255 / 50%)", {0, 0, 255, 128}},
        {" RED ", {255, 0, 0, 255}},
        {"cornflowerblue", {100, 149, 237, 255}},
        {"grey", {128, 128, 128, 255}},
        {"transparent", {0, 0, 0, 0}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Text);
        TColorA Color;
        // ParseSvgColor reports failure by returning false, not by throwing.
        ASSERT_TRUE(ParseSvgColor(C.Text, Color));
        EXPECT_EQ(Color, C.Expected);
    }
    // Paint keywords such as none, currentColor and url() are not colours to this function; the
    // document tests cover how paint handles them.
    for (const char* Bad : {"", "#ff", "#ggg", "#12345", "rgb(1,2)", "rgb(1,2,3,4,5)", "rgb(1,2,3", "blurple", "none",
                            "currentColor", "url(#a)"}) {
        SCOPED_TRACE(Bad);
        TColorA Color;
        EXPECT_FALSE(ParseSvgColor(Bad, Color));
    }
}

// Worked for the 200 x 200 box: meet scales by min(2, 4) = 2, leaving 200 - 100 = 100 spare
// height, so mid adds 50 to F (60) and max adds 100 (110). slice scales by 4, making the width
// 400, which is 200 too wide, so mid sets E to 10 - 100 = -90 and max to -190. none scales each
// axis on its own, and a leading defer is skipped.
TEST(SvgDocumentTest, ViewBoxIsPlacedInTheDestinationByTheAspectRatioRule) {
    struct TCase {
        const char* Fit;  // preserveAspectRatio, or null for none given
        TMatrix Expected;
    };
    // viewBox 100 x 50 into 200 x 200 at (10, 10): fitting scales by 2, covering by 4.
    const TCase Cases[] = {
        {nullptr, {2, 0, 0, 2, 10, 60}},
        {"xMidYMid meet", {2, 0, 0, 2, 10, 60}},
        {"xMinYMin", {2, 0, 0, 2, 10, 10}},
        {"xMaxYMax meet", {2, 0, 0, 2, 10, 110}},
        {"xMidYMid slice", {4, 0, 0, 4, -90, 10}},
        {"xMinYMax slice", {4, 0, 0, 4, 10, 10}},
        {"xMaxYMin slice", {4, 0, 0, 4, -190, 10}},
        {"none", {2, 0, 0, 4, 10, 10}},
        {"defer xMinYMin", {2, 0, 0, 2, 10, 10}},
        {"bogus", {2, 0, 0, 2, 10, 60}},  // unrecognised: the default
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Fit ? C.Fit : "default");
        std::string Root = "viewBox='0 0 100 50'";
        if (C.Fit) Root += std::string(" preserveAspectRatio='") + C.Fit + "'";
        // An empty body leaves only the root, whose viewBox and fit alone drive ViewBoxTransform.
        const auto Image = Svg("", Root);
        const TMatrix M = Image->ViewBoxTransform({10, 10, 210, 210});
        EXPECT_FLOAT_EQ(M.A, C.Expected.A);
        EXPECT_FLOAT_EQ(M.D, C.Expected.D);
        EXPECT_FLOAT_EQ(M.E, C.Expected.E);
        EXPECT_FLOAT_EQ(M.F, C.Expected.F);
    }

    // A viewBox origin shifts the picture; a caller's fit overrides the document's.
    const auto Shifted = Svg("<rect x='-50' y='-25' width='100' height='50'/>", "viewBox='-50 -25 100 50'");
    TRecordingCanvas Canvas({300, 300});
    Canvas.SetTransform(TMatrix::Translate(5, 0));
    // The caller's Min/Min alignment puts the 200 x 100 picture at the top; the document's default
    // mid alignment would have put it at y 50..150.
    Shifted->Render(Canvas, {0, 0, 200, 200}, TSvgAspectRatio{false, TSvgAlign::Min, TSvgAlign::Min, false});
    ASSERT_EQ(Canvas.Ops().size(), 1u);
    const TRectF B = Canvas.Ops()[0].Path.Bounds();
    // The viewBox origin (-50, -25) cancels the rect's own offset, so the rect fills 0..200 by
    // 0..100 before the canvas's translation by 5.
    EXPECT_EQ(B, (TRectF{5, 0, 205, 100}));                   // in the canvas's existing coordinates
    EXPECT_EQ(Canvas.Transform(), TMatrix::Translate(5, 0));  // and that transform is back afterwards
}

// A missing size comes from the other dimension or the viewBox, keeping its aspect ratio: width 20
// with a 100 x 50 box gives height 10. Units convert at 96 px per inch, so 1in is 96 and 30pt is
// 40. Percentages fall back to the viewBox, and no size at all gives 0 x 0.
TEST(SvgDocumentTest, SizeComesFromWidthAndHeightOrTheViewBox) {
    struct TCase {
        const char* Root;
        TSizeF Size;
    };
    const TCase Cases[] = {
        {"width='32' height='16' viewBox='0 0 100 50'", {32, 16}},
        {"viewBox='0 0 100 50'", {100, 50}},
        {"width='20' viewBox='0 0 100 50'", {20, 10}},
        {"height='1in' viewBox='0 0 100 50'", {192, 96}},
        {"width='100%' height='100%' viewBox='0 0 24 24'", {24, 24}},
        {"width='30pt' height='20px'", {40, 20}},
        {"", {0, 0}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Root);
        const TSizeF S = Svg("", C.Root)->Size();
        EXPECT_FLOAT_EQ(S.Width, C.Size.Width);
        EXPECT_FLOAT_EQ(S.Height, C.Size.Height);
    }
    // Without a viewBox, width and height stand for one, so the picture still scales.
    const auto Implied = Svg("<rect width='40' height='20'/>", "width='40' height='20'");
    // The 40 x 20 implied box stretched into 80 x 40 doubles the rect, so it fills the whole
    // destination.
    EXPECT_EQ(Draw(*Implied, {0, 0, 80, 40})[0].Path.Bounds(), (TRectF{0, 0, 80, 40}));
    // A viewBox of no area draws nothing; so does an empty destination.
    EXPECT_TRUE(Draw(*Svg("<rect width='4' height='4'/>", "viewBox='0 0 0 10'")).empty());
    // This destination has zero width, since left and right are both 10.
    EXPECT_TRUE(Draw(*Svg("<rect width='4' height='4'/>"), {10, 10, 10, 50}).empty());
}

// Zero or negative sizes yield an empty bitmap.
TEST(SvgDocumentTest, RenderingIntoABitmapGivesThatSizeAndNothingForAnEmptySize) {
    const auto Image = Svg("<circle cx='50' cy='50' r='40'/>");
    const TBitmap32 B = Image->RenderToBitmap({48, 32});
    EXPECT_EQ(B.Width(), 48);
    EXPECT_EQ(B.Height(), 32);
    EXPECT_TRUE(Image->RenderToBitmap({0, 32}).IsEmpty());
    EXPECT_TRUE(Image->RenderToBitmap({-1, -1}).IsEmpty());
}

// preserveAspectRatio='none' squeezes the 100 x 100 viewBox onto 40 x 20, scaling X by 0.4 and Y
// by 0.2. The green rect then covers x 0..20, and the gradient rect covers x 20..40 and y 0..10.
TEST(SvgDocumentTest, BitmapsShowThePictureStretchedOverThem) {
    const auto Image = Svg(R"(
        <linearGradient id='g'><stop offset='0' stop-color='#f00'/><stop offset='1' stop-color='#00f'/></linearGradient>
        <rect width='50' height='100' fill='#0f0'/>
        <rect x='50' width='50' height='50' fill='url(#g)'/>)",
                           "viewBox='0 0 100 100' preserveAspectRatio='none'");
    const TBitmap32 B = Image->RenderToBitmap({40, 20});
    // Pixels come back premultiplied, so they are unpremultiplied before colours are compared.
    EXPECT_EQ(TBitmap32::Unpremultiply(B.Pixel(5, 10)), (TColorA{0, 255, 0, 255}));
    // Column 21 sits near the red end of the gradient and column 38 near the blue end; the
    // thresholds leave room for interpolation and antialiasing.
    const TColorA Left = TBitmap32::Unpremultiply(B.Pixel(21, 5)), Right = TBitmap32::Unpremultiply(B.Pixel(38, 5));
    EXPECT_GT(Left.R, 200);
    EXPECT_LT(Left.B, 60);
    EXPECT_LT(Right.R, 60);
    EXPECT_GT(Right.B, 200);
    EXPECT_EQ(B.Pixel(30, 15) >> 24, 0u);  // below the gradient: nothing drawn
}

// Ten elements yield eight shapes, each keeping its path in its own user units before any
// transform.
TEST(SvgDocumentTest, ShapesBecomePathsInTheirOwnUnits) {
    const auto Image = Svg(R"(
        <rect x='1' y='2' width='10' height='20'/>
        <rect x='0' y='0' width='10' height='10' rx='2'/>
        <rect width='0' height='10'/>
        <circle cx='50' cy='50' r='10'/>
        <circle r='-1'/>
        <ellipse cx='10' cy='10' rx='5' ry='3'/>
        <line x1='0' y1='0' x2='10' y2='5' stroke='black'/>
        <polyline points='0,0 10,0 10,10' fill='none' stroke='black'/>
        <polygon points='0 0,10 0 10 10'/>
        <path d='M0 0 C0 -10 10 -10 10 0'/>)");
    const auto& S = Image->Shapes();
    ASSERT_EQ(S.size(), 8u);  // the empty rect and circle are dropped
    ExpectCommands(S[0].Path, {Mv(1, 2), Ln(11, 2), Ln(11, 22), Ln(1, 22), Cl()});
    // The first point (2, 0) lies where the top edge leaves the top-left rounding.
    EXPECT_EQ(S[1].Path.Commands().front().P[0], (TPointF{2, 0}));  // rx alone rounds both ways
    ExpectNear(S[1].Bounds, TRectF{0, 0, 10, 10});
    ExpectNear(S[2].Bounds, TRectF{40, 40, 60, 60});
    // The ellipse spans cx plus or minus rx by cy plus or minus ry: 5..15 by 7..13.
    ExpectNear(S[3].Bounds, TRectF{5, 7, 15, 13});
    EXPECT_EQ(S[4].Fill.Kind, TSvgPaint::TKind::None);  // a line has no inside
    // The polyline stays open, so its last command is a line.
    EXPECT_EQ(S[5].Path.Commands().back().Verb, TPathVerb::Line);
    // The polygon closes. For the path below, the cubic's y is -30 t(1 - t), lowest at t = 0.5
    // where it is -7.5, while its control points reach -10.
    EXPECT_EQ(S[6].Path.Commands().back().Verb, TPathVerb::Close);
    // Bounds follow the curve, not its control points.
    EXPECT_NEAR(S[7].Bounds.Top, -7.5f, 1e-4f);
}

// Style declarations beat presentation attributes, even on the same element, and inherit takes the
// parent's value. display none drops a subtree whole, while visibility hidden hides only
// descendants that do not set visible again.
TEST(SvgDocumentTest, PaintPropertiesInheritFromGroupsAndStyleWins) {
    const auto Image = Svg(R"(
        <g fill='red' stroke='blue' stroke-width='3' stroke-linejoin='round' transform='translate(10)'>
          <rect width='5' height='5'/>
          <rect width='5' height='5' fill='#00ff00' style='stroke: none; fill: #0000ff !important'/>
          <g style='fill:inherit;stroke-linecap:square;stroke-miterlimit:8;fill-rule:evenodd' transform='scale(2)'>
            <rect width='5' height='5'/>
          </g>
          <g display='none'><rect width='5' height='5'/></g>
          <g visibility='hidden'>
            <rect width='5' height='5'/>
            <rect width='5' height='5' visibility='visible' fill='black'/>
          </g>
        </g>)");
    const auto& S = Image->Shapes();
    // Four shapes: the display-none rect and the hidden rect are absent.
    ASSERT_EQ(S.size(), 4u);
    EXPECT_EQ(S[0].Fill, (TSvgPaint{TSvgPaint::TKind::Color, {255, 0, 0, 255}, -1}));
    EXPECT_EQ(S[0].Stroke, (TSvgPaint{TSvgPaint::TKind::Color, {0, 0, 255, 255}, -1}));
    EXPECT_EQ(S[0].StrokeWidth, 3);
    EXPECT_EQ(S[0].Join, TLineJoin::Round);
    EXPECT_EQ(S[0].Transform, TMatrix::Translate(10, 0));
    EXPECT_EQ(S[1].Fill.Color, (TColorA{0, 0, 255, 255}));
    EXPECT_EQ(S[1].Stroke.Kind, TSvgPaint::TKind::None);
    EXPECT_EQ(S[2].Fill.Color, (TColorA{255, 0, 0, 255}));
    EXPECT_EQ(S[2].Cap, TLineCap::Square);
    EXPECT_EQ(S[2].MiterLimit, 8);
    EXPECT_EQ(S[2].FillRule, TFillRule::EvenOdd);
    EXPECT_EQ(S[2].Transform, TMatrix::Translate(10, 0) * TMatrix::Scale(2, 2));
    EXPECT_EQ(S[3].Fill.Color, (TColorA{0, 0, 0, 255}));  // visible inside a hidden group

    // The canvas gets the same: stroke width in device pixels, fill rule on the brush.
    const auto Ops = Draw(*Image, {0, 0, 200, 200});
    // Each shape draws its fill, then its stroke. Ops 0-1 are the first rect, op 2 the second
    // (stroke none), ops 3-4 the scaled rect, and ops 5-6 the visible black one.
    ASSERT_EQ(Ops.size(), 7u);  // fill and stroke for three shapes, fill only for one
    EXPECT_EQ(Ops[1].Kind, TCanvasOp::TKind::Stroke);
    // The destination is twice the viewBox, so width 3 becomes 6; the extra scale(2) makes it 12
    // at op 4.
    EXPECT_FLOAT_EQ(Ops[1].Pen.Width, 6);
    EXPECT_EQ(Ops[3].Brush.FillRule, TFillRule::EvenOdd);
    EXPECT_FLOAT_EQ(Ops[4].Pen.Width, 12);
}

// Group opacity 0.5 times fill-opacity 50% gives 0.25, and 255 * 0.25 rounds to 64. The stroke
// gets 0.5 * 0.4 = 0.2, or 51. The nested rect gets 0.5 * 0.5 of its own alpha 128, which is 32.
TEST(SvgDocumentTest, OpacitiesMultiplyDownTheTreeIntoEachPaint) {
    const auto Image = Svg(R"(
        <g opacity='0.5'>
          <rect width='5' height='5' fill='red' fill-opacity='50%' stroke='blue' stroke-opacity='0.4'/>
          <g style='opacity:.5'><rect width='5' height='5' fill='#ff000080'/></g>
          <rect width='5' height='5' fill='red' opacity='0'/>
        </g>)");
    const auto Ops = Draw(*Image);
    ASSERT_EQ(Ops.size(), 3u);  // the fully transparent rect is skipped
    // The transparent rect was the third shape, so the three ops are the first rect's fill and
    // stroke, then the nested rect's fill.
    EXPECT_EQ(Ops[0].Brush.Color, (TColorA{255, 0, 0, 64}));
    EXPECT_EQ(Ops[1].Pen.Fill.Color, (TColorA{0, 0, 255, 51}));
    EXPECT_EQ(Ops[2].Brush.Color, (TColorA{255, 0, 0, 32}));
}

// Without a color property, currentColor takes the caller's colour with its alpha, so 200 times
// fill-opacity 0.5 gives 100. Under color='green' it is green, whose green channel is 128.
TEST(SvgDocumentTest, CurrentColorIsTheCallersUnlessAColorPropertySetsIt) {
    const auto Image = Svg(R"(
        <rect width='5' height='5' fill='currentColor' fill-opacity='0.5'/>
        <g color='green'><rect width='5' height='5' stroke='currentColor' fill='none'/></g>)");
    const auto Ops = Draw(*Image, {0, 0, 100, 100}, {10, 20, 30, 200});
    ASSERT_EQ(Ops.size(), 2u);
    EXPECT_EQ(Ops[0].Brush.Color, (TColorA{10, 20, 30, 100}));
    EXPECT_EQ(Ops[1].Pen.Fill.Color, (TColorA{0, 128, 0, 255}));
}

// In the default bounding-box units, 0 and 1 map to the edges of the shape's box, so across runs
// from (10, 20) to (110, 20).
TEST(SvgGradientTest, BoundingBoxUnitsStretchOverTheShape) {
    const auto Image = Svg(R"(
        <defs>
          <linearGradient id='across'><stop offset='0' stop-color='red'/><stop offset='1' stop-color='blue'/></linearGradient>
          <linearGradient id='diagonal' x1='0' y1='0' x2='100%' y2='1'>
            <stop offset='0' stop-color='red'/><stop offset='1' stop-color='blue'/>
          </linearGradient>
        </defs>
        <rect x='10' y='20' width='100' height='50' fill='url(#across)'/>
        <rect x='10' y='20' width='100' height='50' fill='url(#diagonal)'/>
        <line x1='0' y1='5' x2='10' y2='5' stroke='url(#across)'/>)",
                           "viewBox='0 0 200 200'");
    const auto Ops = Draw(*Image, {0, 0, 200, 200});
    ASSERT_EQ(Ops.size(), 2u);  // a horizontal line has no box height: its gradient paints nothing
    const TBrush& Across = Ops[0].Brush;
    ASSERT_EQ(Across.Kind, TBrush::TKind::LinearGradient);
    ExpectNear(Across.Start, {10, 20});
    ExpectNear(Across.End, {110, 20});
    ASSERT_EQ(Across.Stops.size(), 2u);
    EXPECT_EQ(Across.Stops[1], (TGradientStop{1, {0, 0, 255, 255}}));
    // Diagonal in a box that is not square: the stripes run corner to corner of the box, so the two
    // other corners are on one stripe and the far corner is where the gradient ends.
    const TBrush& Diagonal = Ops[1].Brush;
    // If Start and End were the box corners (10,20) and (110,70), GradientT at (110,20) would be
    // 10000 / 12500 = 0.8, not 0.5; the brush's line must instead run at right angles to the other
    // diagonal.
    EXPECT_NEAR(GradientT(Diagonal, {10, 20}), 0, 1e-4f);
    EXPECT_NEAR(GradientT(Diagonal, {110, 70}), 1, 1e-4f);
    EXPECT_NEAR(GradientT(Diagonal, {110, 20}), 0.5f, 1e-4f);
    EXPECT_NEAR(GradientT(Diagonal, {10, 70}), 0.5f, 1e-4f);
}

// rotate(90) turns the user-space vector (10, 0) into (0, 10). With userSpaceOnUse, percentages
// refer to the viewport, and the shape's own transform applies after the gradient's.
TEST(SvgGradientTest, UserSpaceUnitsAndGradientTransform) {
    const auto Image = Svg(R"(
        <linearGradient id='rotated' gradientUnits='userSpaceOnUse' x1='0' y1='0' x2='10' y2='0'
                        gradientTransform='rotate(90)'>
          <stop offset='0' stop-color='red'/><stop offset='1' stop-color='blue'/>
        </linearGradient>
        <linearGradient id='moved' gradientUnits='userSpaceOnUse' x2='50%' gradientTransform='translate(5,5) scale(2)'>
          <stop offset='0' stop-color='red'/><stop offset='1' stop-color='blue'/>
        </linearGradient>
        <rect x='10' y='20' width='100' height='50' fill='url(#rotated)'/>
        <rect x='10' y='20' width='100' height='50' fill='url(&quot;#moved&quot;)' transform='translate(1 1)'/>)",
                           "viewBox='0 0 200 200'");
    const auto Ops = Draw(*Image, {0, 0, 200, 200});
    ASSERT_EQ(Ops.size(), 2u);
    ExpectNear(Ops[0].Brush.Start, {0, 0});
    ExpectNear(Ops[0].Brush.End, {0, 10});
    // 50% of the viewport's 200 is 100, doubled and moved by the gradient transform, then by the shape's.
    ExpectNear(Ops[1].Brush.Start, {6, 6});
    ExpectNear(Ops[1].Brush.End, {206, 6});
}

// Stops are forced into non-decreasing order, so 0.2 after 0.6 becomes 0.6, and 150% clamps to 1.
// stop-opacity .5 gives alpha 128, and currentColor takes the caller's (9, 9, 9).
TEST(SvgGradientTest, StopsComeThroughHrefChainsAndAreKeptInOrder) {
    const auto Image = Svg(R"(
        <linearGradient id='base'>
          <stop offset='0.6' stop-color='red'/>
          <stop offset='0.2' style='stop-color:#00f;stop-opacity:.5'/>
          <stop offset='150%' stop-color='currentColor'/>
        </linearGradient>
        <linearGradient id='derived' href='#base' x2='0' y2='1'/>
        <linearGradient id='twice' xlink:href='#derived' x2='1' y2='0'/>
        <linearGradient id='loop1' xlink:href='#loop2'/><linearGradient id='loop2' xlink:href='#loop1'/>
        <linearGradient id='single'><stop stop-color='lime'/></linearGradient>
        <rect width='10' height='10' fill='url(#derived)'/>
        <rect width='10' height='10' fill='url(#twice)'/>
        <rect width='10' height='10' fill='url(#loop1)'/>
        <rect width='10' height='10' fill='url(#single)'/>
        <rect width='10' height='10' fill='url(#missing) #123456'/>
        <rect width='10' height='10' fill='url(#missing)'/>)");
    // A gradient with no stops of its own takes them through href: twice follows derived on to
    // base while keeping its own x2 and y2. The loop yields no stops, and url(#missing) followed
    // by a colour falls back to that colour.
    const auto Ops = Draw(*Image, {0, 0, 100, 100}, {9, 9, 9, 255});
    ASSERT_EQ(Ops.size(), 4u);  // stops nowhere in a loop, and a missing gradient without fallback: nothing
    const TBrush& Derived = Ops[0].Brush;
    // In bounding-box units, x2 0 and y2 1 on the 10 x 10 rect end at (0, 10).
    ExpectNear(Derived.End, {0, 10});  // its own direction
    const std::vector<TGradientStop> Stops = {{0.6f, {255, 0, 0, 255}}, {0.6f, {0, 0, 255, 128}}, {1, {9, 9, 9, 255}}};
    EXPECT_EQ(Derived.Stops, Stops);
    ExpectNear(Ops[1].Brush.End, {10, 0});
    EXPECT_EQ(Ops[1].Brush.Stops, Stops);
    EXPECT_EQ(Ops[2].Brush, TBrush::Solid({0, 255, 0, 255}));  // one stop paints its colour
    EXPECT_EQ(Ops[3].Brush, TBrush::Solid({0x12, 0x34, 0x56, 255}));
}

TEST(SvgUseTest, AUseDrawsItsTargetMovedAndWithTheUsesProperties) {
    // The square is defined in defs under a red group: a use takes the use's fill (inherited), not
    // the red of the target's own ancestors; x/y move it after the use's transform.
    const auto Image = Svg(R"(
        <defs><g fill='#f00'><rect id='sq' width='20' height='20'/></g></defs>
        <use href='#sq' fill='#00f'/>
        <use xlink:href='#sq' x='10' transform='translate(50 0)' fill='#0f0'/>
        <g id='row' fill='#000'><use href='#sq' y='60'/></g>
        <use href='#row' x='60'/>
        <use href='#missing'/>)",
                           "viewBox='0 0 100 100' xmlns:xlink='http://www.w3.org/1999/xlink'");
    // A 100 x 100 bitmap maps the viewBox one to one, so pixel coordinates equal user coordinates.
    const TBitmap32 B = Image->RenderToBitmap({100, 100});
    const auto At = [&](int X, int Y) { return TBitmap32::Unpremultiply(B.Pixel(X, Y)); };
    EXPECT_EQ(At(10, 10), (TColorA{0, 0, 255, 255}));
    EXPECT_EQ(At(70, 10), (TColorA{0, 255, 0, 255}));  // 50 + 10 .. 80
    EXPECT_EQ(B.Pixel(55, 10) >> 24, 0u);              // not at the transform alone
    EXPECT_EQ(At(10, 70), (TColorA{0, 0, 0, 255}));    // the group's own use
    EXPECT_EQ(At(70, 70), (TColorA{0, 0, 0, 255}));    // the group reused, with the use inside it
    EXPECT_EQ(B.Pixel(40, 40) >> 24, 0u);              // defs draw nothing themselves
    // Four shapes, one per use that resolves: two direct uses of sq, the use inside row, and row
    // reused. The defs rect itself and the missing target add none.
    EXPECT_EQ(Image->Shapes().size(), 4u);
}

// Each cycle fails at parse time, whether a use points at itself, at an ancestor group, or round
// through another use.
TEST(SvgUseTest, CyclesAndRunawayExpansionAreRefused) {
    const char* Cycles[] = {
        "<use id='a' href='#a'/>",
        "<g id='g'><use href='#g'/></g>",
        "<defs><use id='a' href='#b'/><use id='b' href='#a'/></defs><use href='#a'/>",
    };
    for (const char* Body : Cycles) EXPECT_THROW(Svg(Body), ESvgError) << Body;
    // Ten uses of ten uses ... of one rectangle, nine levels deep: 10^9 shapes from 100 elements.
    std::string Body = "<defs><rect id='l0' width='1' height='1' fill='#000'/>";
    for (int Level = 1; Level <= 9; ++Level) {
        Body += "<g id='l" + std::to_string(Level) + "'>";
        for (int I = 0; I < 10; ++I) Body += "<use href='#l" + std::to_string(Level - 1) + "'/>";
        Body += "</g>";
    }
    Body += "</defs><use href='#l9'/>";
    EXPECT_THROW(Svg(Body), ESvgError);
}

// The prolog, comments, a DOCTYPE whose internal subset holds a comment containing ']', processing
// instructions and CDATA must all be skipped. Entities declared in the subset and character
// references are expanded in attribute values before the colour is parsed.
TEST(SvgXmlTest, PrologCommentsEntitiesAndQuotesAreHandled) {
    const auto Image = TSvgImage::Parse(
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!-- made by hand -->\n"
        "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\" [\n"
        "  <!ENTITY ns_svg \"http://www.w3.org/2000/svg\">\n"
        "  <!ENTITY main '#00ff00'>\n"
        "  <!-- ] not the end -->\n"
        "]>\n"
        "<svg xmlns=\"&ns_svg;\" viewBox='0 0 10 10'>\n"
        "  <title>A &lt;title&gt; &amp; text</title>\n"
        "  <style><![CDATA[ rect { fill: red } <g> ]]></style>\n"
        "  <?editor data?>\n"
        "  <rect width=\"5\" height='5' fill='&#x23;f00'/>\n"
        "  <rect width=\"5\" height='5' fill=\"&main;\" stroke='rgb(0,&#48;,255)'></rect>\n"
        "  <text>ignored</text><image href='a.png'/>\n"
        "</svg>\n<!-- trailing -->\n");
    // <text> and <image> yield no shapes, leaving the two rects. The second keeps its green
    // attribute, so the rule inside <style> does not override it here.
    const auto& S = Image->Shapes();
    ASSERT_EQ(S.size(), 2u);
    EXPECT_EQ(S[0].Fill.Color, (TColorA{255, 0, 0, 255}));
    EXPECT_EQ(S[1].Fill.Color, (TColorA{0, 255, 0, 255}));
    EXPECT_EQ(S[1].Stroke.Color, (TColorA{0, 0, 255, 255}));
}

// requiredExtensions fails here, so the first child without such a condition, the green group, is
// drawn, and the blue rect after it is not.
TEST(SvgXmlTest, SwitchDrawsItsFirstChildWhoseConditionsHold) {
    const auto Image = Svg(R"(
        <switch>
          <foreignObject requiredExtensions='http://ns.example/x'><rect width='1' height='1'/></foreignObject>
          <g requiredExtensions='http://ns.example/x'><rect width='1' height='1' fill='red'/></g>
          <g><rect width='1' height='1' fill='green'/></g>
          <rect width='1' height='1' fill='blue'/>
        </switch>)");
    ASSERT_EQ(Image->Shapes().size(), 1u);
    EXPECT_EQ(Image->Shapes()[0].Fill.Color, (TColorA{0, 128, 0, 255}));
}

// Each bad input must make TryParse return null with a message containing the expected text, and
// must make Parse throw. Line numbers count from 1, and element-level errors name the element and
// its line.
TEST(SvgXmlTest, MalformedDocumentsAreRefusedWithWhatAndWhere) {
    struct TCase {
        std::string Text;
        const char* Message;
    };
    const TCase Cases[] = {
        {"", "no root element"},
        {"  \n <!-- only -->", "no root element"},
        {"<svg", "unexpected end of file at line 1"},
        {"<svg>\n<g>\n", "unexpected end of file at line 3"},
        {"<svg>\n<!-- open", "unexpected end of file at line 2"},
        {"<svg><![CDATA[ x", "unexpected end of file"},
        {"<svg a='1", "unexpected end of file"},
        {"<svg></g>", "end tag </g> does not match <svg> at line 1"},
        {"<svg/></svg>", "end tag </svg> without a start tag"},
        {"<svg a='1' a='2'/>", "duplicate attribute a"},
        {"<svg a=1/>", "expected a quoted attribute value"},
        {"<svg a='1'b='2'/>", "expected whitespace before an attribute"},
        {"<svg a/>", "expected '=' after attribute a"},
        {"<svg a='x<y'/>", "'<' in an attribute value"},
        {"<svg a='&bogus;'/>", "unknown entity &bogus;"},
        {"<svg a='&amp'/>", "bad entity reference"},
        {"<svg a='&#0;'/>", "bad character reference"},
        {"<svg a='&#x110000;'/>", "bad character reference"},
        {"<svg a='&#xD800;'/>", "bad character reference"},
        {"<svg/><svg/>", "content after the root element"},
        {"text<svg/>", "text outside the root element"},
        {"<svg/>\n\ntail", "text outside the root element at line 3"},
        {"< svg/>", "expected a name"},
        {"<svg/><!DOCTYPE svg>", "misplaced DOCTYPE"},
        {"<!DOCTYPE svg [ junk ]><svg/>", "bad DOCTYPE"},
        {"\xFF\xFE<\0s\0", "UTF-16"},
        {"<html/>", "the root element is <html>, not <svg>"},
        {"<svg viewBox='0 0 x 1'/>", "bad viewBox"},
        {"<svg width='wide'/>", "bad value of width"},
        {"<svg><rect width='abc' height='1'/></svg>", "bad value of width: \"abc\" (<rect> at line 1)"},
        {"<svg>\n\n<path d='M0 0 L'/></svg>", "bad path data at character 7 (<path> at line 3)"},
        {"<svg><g transform='rotate(1 2)'/></svg>", "bad transform"},
        {"<svg><polygon points='1 2 3'/></svg>", "bad points data"},
        {"<svg><path d='M0 0l3e38 0 3e38 0'/></svg>", "coordinates out of range"},
        {"<svg><linearGradient id='g' x1='?'/><rect width='1' height='1' fill='url(#g)'/></svg>",
         "bad value of x1: \"?\" (<linearGradient> at line 1)"},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Text);
        std::string Error;
        EXPECT_EQ(TSvgImage::TryParse(C.Text, &Error), nullptr);
        EXPECT_NE(Error.find(C.Message), std::string::npos) << Error;
        EXPECT_THROW(TSvgImage::Parse(C.Text), ESvgError);
    }
}

// Nested(D) makes D + 1 levels counting the rect, so MaxDepth - 1 yields exactly MaxDepth levels
// and MaxDepth yields one too many.
TEST(SvgXmlTest, NestingDepthAndSizeAreBounded) {
    const auto Nested = [](int Depth) {  // the root and Depth - 1 groups around a rect
        std::string Text = "<svg viewBox='0 0 1 1'>";
        for (int I = 1; I < Depth; ++I) Text += "<g>";
        Text += "<rect width='1' height='1'/>";
        for (int I = 1; I < Depth; ++I) Text += "</g>";
        return Text + "</svg>";
    };
    // 128 levels, the rect the deepest, are fine; 129 are not.
    const auto Deepest = TSvgImage::Parse(Nested(TSvgImage::MaxDepth - 1));
    EXPECT_EQ(Deepest->Shapes().size(), 1u);
    std::string Error;
    EXPECT_EQ(TSvgImage::TryParse(Nested(TSvgImage::MaxDepth), &Error), nullptr);
    EXPECT_NE(Error.find("nested deeper than 128 levels"), std::string::npos) << Error;
    // Far past the limit, at 100000 levels, TryParse still returns null.
    EXPECT_EQ(TSvgImage::TryParse(Nested(100000), &Error), nullptr);

    // MaxInputBytes spaces plus the two tags exceed the limit by the length of the tags.
    std::string Huge = "<svg>" + std::string(TSvgImage::MaxInputBytes, ' ') + "</svg>";
    EXPECT_EQ(TSvgImage::TryParse(Huge, &Error), nullptr);
    EXPECT_NE(Error.find("larger than"), std::string::npos) << Error;

    // An entity repeated many times cannot blow the document up.
    std::string Laughs = "<!DOCTYPE svg [<!ENTITY a '" + std::string(1000, 'x') + "'>]><svg b='";
    // 5000 references to a 1000-character entity would expand to 5,000,000 characters.
    for (int I = 0; I < 5000; ++I) Laughs += "&a;";
    EXPECT_EQ(TSvgImage::TryParse(Laughs + "'/>", &Error), nullptr);
    EXPECT_NE(Error.find("entity expansion too large"), std::string::npos) << Error;

    // Nor can many gradients that share a long list of stops.
    std::string Shared = "<svg><linearGradient id='s'>";
    // 300 gradients each inheriting 300 stops would total 90,000 stops, above 65536.
    for (int I = 0; I < 300; ++I) Shared += "<stop/>";
    Shared += "</linearGradient>";
    for (int I = 0; I < 300; ++I) {
        const std::string Id = "g" + std::to_string(I);
        Shared += "<linearGradient id='" + Id + "' href='#s'/><rect width='1' height='1' fill='url(#" + Id + ")'/>";
    }
    EXPECT_EQ(TSvgImage::TryParse(Shared + "</svg>", &Error), nullptr);
    EXPECT_NE(Error.find("more than 65536 gradient stops"), std::string::npos) << Error;

    // href chains are followed 32 links deep: g0 reaches the stops of g31 but not those of g32.
    const auto Chain = [](int Length) {
        std::string Text = "<svg viewBox='0 0 1 1'>";
        for (int I = 0; I < Length; ++I)
            Text += "<linearGradient id='g" + std::to_string(I) + "' href='#g" + std::to_string(I + 1) + "'/>";
        return Text + "<linearGradient id='g" + std::to_string(Length) +
               "'><stop/><stop offset='1'/></linearGradient>" + "<rect width='1' height='1' fill='url(#g0)'/></svg>";
    };
    // Chain(31) brings the two stops through to the first gradient entry, while Chain(32) leaves
    // that entry with none.
    EXPECT_EQ(TSvgImage::Parse(Chain(31))->Gradients().at(0).Stops.size(), 2u);
    EXPECT_TRUE(TSvgImage::Parse(Chain(32))->Gradients().at(0).Stops.empty());
}

}  // namespace
}  // namespace kovalix::ui
