/*
 * Builds vector paths as a list of move, line, cubic and close commands, and supplies the affine
 * matrix helpers used with them. Quadratics become cubics, arcs become at most four cubics or a
 * line, and rectangles, rounded rectangles, ellipses and polylines are built from those calls.
 * FCurrent follows the end of the last command and FStart the start of the sub-path; Close returns
 * to FStart. LineTo and CubicTo first insert a Move at the current point when the list is empty,
 * so every stored list starts with a Move.
 */
#include "ui/path.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kovalix::ui {

namespace {

constexpr float Radians(float Degrees) { return Degrees * std::numbers::pi_v<float> / 180.0f; }

}  // namespace

TMatrix TMatrix::Rotate(float Degrees) {
    const float S = std::sin(Radians(Degrees)), C = std::cos(Radians(Degrees));
    // 90 degrees maps (1, 0) to (0, 1) and (0, 1) to (-1, 0).
    return {C, S, -S, C, 0, 0};
}

TMatrix TMatrix::SkewX(float Degrees) { return {1, 0, std::tan(Radians(Degrees)), 1, 0, 0}; }
TMatrix TMatrix::SkewY(float Degrees) { return {1, std::tan(Radians(Degrees)), 0, 1, 0, 0}; }

TMatrix TMatrix::operator*(const TMatrix& M) const {
    // The linear parts multiply, and M's translation is mapped by this linear part before this
    // translation is added. Example: Translate(5, 0) * Scale(2, 2) maps (1, 0) to (7, 0).
    return {A * M.A + C * M.B, B * M.A + D * M.B,     A * M.C + C * M.D,
            B * M.C + D * M.D, A * M.E + C * M.F + E, B * M.E + D * M.F + F};
}

// Square root of the absolute determinant: Scale(4, 1) gives 2, and a singular matrix gives 0.
float TMatrix::MeanScale() const { return std::sqrt(std::fabs(A * D - B * C)); }

void TPath::MoveTo(TPointF P) {
    FCommands.push_back({TPathVerb::Move, {P, {}, {}}});
    FCurrent = FStart = P;
}

void TPath::LineTo(TPointF P) {
    // An empty path gets a Move at the current point first, so the line has a start.
    if (FCommands.empty()) MoveTo(FCurrent);
    FCommands.push_back({TPathVerb::Line, {P, {}, {}}});
    FCurrent = P;
}

void TPath::CubicTo(TPointF C1, TPointF C2, TPointF P) {
    if (FCommands.empty()) MoveTo(FCurrent);
    FCommands.push_back({TPathVerb::Cubic, {C1, C2, P}});
    FCurrent = P;
}

void TPath::QuadTo(TPointF C, TPointF P) {
    const TPointF P0 = FCurrent;
    // Degree elevation puts each cubic control point two thirds of the way from an end to C.
    // Example: P0 (0, 0), C (3, 0), P (3, 3) gives controls (2, 0) and (3, 1).
    CubicTo({P0.X + 2.0f / 3 * (C.X - P0.X), P0.Y + 2.0f / 3 * (C.Y - P0.Y)},
            {P.X + 2.0f / 3 * (C.X - P.X), P.Y + 2.0f / 3 * (C.Y - P.Y)}, P);
}

// Endpoint to centre parameterisation, then one cubic per quarter turn or less.
void TPath::ArcTo(float Rx, float Ry, float XAxisRotationDeg, bool LargeArc, bool Sweep, TPointF P) {
    const TPointF P0 = FCurrent;
    // Equal endpoints draw nothing, so a full ellipse needs two arcs.
    if (P0 == P) return;
    Rx = std::fabs(Rx);
    Ry = std::fabs(Ry);
    if (Rx == 0 || Ry == 0 || !std::isfinite(Rx) || !std::isfinite(Ry)) {
        LineTo(P);
        return;
    }
    const double Phi = Radians(XAxisRotationDeg), CosPhi = std::cos(Phi), SinPhi = std::sin(Phi);
    const double Dx2 = (P0.X - P.X) / 2.0, Dy2 = (P0.Y - P.Y) / 2.0;
    // Half the chord, rotated into the ellipse's own axes.
    const double X1 = CosPhi * Dx2 + SinPhi * Dy2, Y1 = -SinPhi * Dx2 + CosPhi * Dy2;
    double RX = Rx, RY = Ry;
    const double Lambda = (X1 * X1) / (RX * RX) + (Y1 * Y1) / (RY * RY);
    // Lambda > 1 means the radii cannot span the chord, so both grow until the ellipse just fits.
    // Example: radii 1, endpoints 4 apart on x: X1 = -2, Lambda = 4, radii become 2, and the
    // centre lands on the midpoint.
    if (Lambda > 1) {
        RX *= std::sqrt(Lambda);
        RY *= std::sqrt(Lambda);
    }
    const double Num = RX * RX * RY * RY - RX * RX * Y1 * Y1 - RY * RY * X1 * X1;
    const double Den = RX * RX * Y1 * Y1 + RY * RY * X1 * X1;
    // The max with 0 absorbs rounding that makes Num slightly negative after radii were scaled up.
    double Coef = Den > 0 ? std::sqrt(std::max(0.0, Num / Den)) : 0;
    // Of the two possible centres, this sign picks the one that gives the requested arc size and
    // direction.
    if (LargeArc == Sweep) Coef = -Coef;
    const double Cx1 = Coef * RX * Y1 / RY, Cy1 = -Coef * RY * X1 / RX;
    const double Cx = CosPhi * Cx1 - SinPhi * Cy1 + (P0.X + P.X) / 2.0;
    const double Cy = SinPhi * Cx1 + CosPhi * Cy1 + (P0.Y + P.Y) / 2.0;
    const auto Angle = [](double Ux, double Uy, double Vx, double Vy) {
        return std::atan2(Ux * Vy - Uy * Vx, Ux * Vx + Uy * Vy);
    };
    const double Theta1 = Angle(1, 0, (X1 - Cx1) / RX, (Y1 - Cy1) / RY);
    double Delta = Angle((X1 - Cx1) / RX, (Y1 - Cy1) / RY, (-X1 - Cx1) / RX, (-Y1 - Cy1) / RY);
    // Delta is forced to the sign Sweep asks for, staying within one full turn.
    if (!Sweep && Delta > 0) Delta -= 2 * std::numbers::pi;
    if (Sweep && Delta < 0) Delta += 2 * std::numbers::pi;

    // Each segment spans at most a quarter turn. The 1e-9 keeps an exact quarter at 1 segment, and
    // a half turn gives 2.
    const int Segments =
        std::clamp(static_cast<int>(std::ceil(std::fabs(Delta) / (std::numbers::pi / 2) - 1e-9)), 1, 4);
    const double Step = Delta / Segments;
    // Handle length for a unit arc of Step. A quarter turn gives 4/3 * tan(pi / 8), about 0.552.
    const double K = 4.0 / 3.0 * std::tan(Step / 4);
    const auto Point = [&](double Ex, double Ey) {
        // (Ex, Ey) is a point on the unit circle (or a derivative), scaled and rotated onto the ellipse.
        const double X = RX * Ex, Y = RY * Ey;
        return TPointF{static_cast<float>(CosPhi * X - SinPhi * Y), static_cast<float>(SinPhi * X + CosPhi * Y)};
    };
    double T = Theta1;
    for (int I = 0; I < Segments; ++I) {
        const double T2 = T + Step;
        const double C0 = std::cos(T), S0 = std::sin(T), C1 = std::cos(T2), S1 = std::sin(T2);
        // Start point plus K times the tangent (-sin, cos); B mirrors this back from the end.
        const TPointF A = Point(C0 - K * S0, S0 + K * C0);
        const TPointF B = Point(C1 + K * S1, S1 - K * C1);
        const TPointF E = Point(C1, S1);
        const float Fx = static_cast<float>(Cx), Fy = static_cast<float>(Cy);
        // The last piece ends exactly at P, so rounding in the centre and angles leaves no gap.
        CubicTo({A.X + Fx, A.Y + Fy}, {B.X + Fx, B.Y + Fy}, I + 1 == Segments ? P : TPointF{E.X + Fx, E.Y + Fy});
        T = T2;
    }
}

void TPath::Close() {
    // Close on an empty path or straight after a Close adds nothing.
    if (FCommands.empty() || FCommands.back().Verb == TPathVerb::Close) return;
    FCommands.push_back({TPathVerb::Close, {}});
    FCurrent = FStart;
}

void TPath::AddRect(TRectF R) {
    MoveTo({R.Left, R.Top});
    LineTo({R.Right, R.Top});
    LineTo({R.Right, R.Bottom});
    LineTo({R.Left, R.Bottom});
    Close();
}

void TPath::AddRoundRect(TRectF R, float Rx, float Ry) {
    // Radii lose their sign and are clamped to half the size, so opposite corners meet at most.
    Rx = std::min(std::fabs(Rx), R.Width() / 2);
    Ry = std::min(std::fabs(Ry), R.Height() / 2);
    if (Rx <= 0 || Ry <= 0) {
        AddRect(R);
        return;
    }
    MoveTo({R.Left + Rx, R.Top});
    LineTo({R.Right - Rx, R.Top});
    ArcTo(Rx, Ry, 0, false, true, {R.Right, R.Top + Ry});
    LineTo({R.Right, R.Bottom - Ry});
    ArcTo(Rx, Ry, 0, false, true, {R.Right - Rx, R.Bottom});
    LineTo({R.Left + Rx, R.Bottom});
    ArcTo(Rx, Ry, 0, false, true, {R.Left, R.Bottom - Ry});
    LineTo({R.Left, R.Top + Ry});
    ArcTo(Rx, Ry, 0, false, true, {R.Left + Rx, R.Top});
    Close();
}

void TPath::AddEllipse(TPointF Centre, float Rx, float Ry) {
    MoveTo({Centre.X + Rx, Centre.Y});
    // Two half-turn arcs, because a single arc back to its own start would draw nothing.
    ArcTo(Rx, Ry, 0, false, true, {Centre.X - Rx, Centre.Y});
    ArcTo(Rx, Ry, 0, false, true, {Centre.X + Rx, Centre.Y});
    Close();
}

void TPath::AddPolyline(const TPointF* Points, int Count, bool Closed) {
    // A count of one leaves a lone Move.
    if (Count <= 0) return;
    MoveTo(Points[0]);
    for (int I = 1; I < Count; ++I) LineTo(Points[I]);
    if (Closed) Close();
}

void TPath::Transform(const TMatrix& M) {
    for (TCommand& C : FCommands)
        for (TPointF& P : C.P) P = M.Apply(P);
    FCurrent = M.Apply(FCurrent);
    FStart = M.Apply(FStart);
}

TRectF TPath::Bounds() const {
    bool Any = false;
    TRectF R;
    for (const TCommand& C : FCommands) {
        // Points each verb stores: 3 for Cubic, none for Close, one otherwise.
        const int N = C.Verb == TPathVerb::Cubic ? 3 : C.Verb == TPathVerb::Close ? 0 : 1;
        for (int I = 0; I < N; ++I) {
            const TPointF P = C.P[I];
            // The first point seeds the rectangle, so the origin is not pulled in.
            if (!Any) {
                R = {P.X, P.Y, P.X, P.Y};
                Any = true;
            } else {
                R = {std::min(R.Left, P.X), std::min(R.Top, P.Y), std::max(R.Right, P.X), std::max(R.Bottom, P.Y)};
            }
        }
    }
    // With no points, R stays default-constructed.
    return R;
}

void TPath::Clear() {
    FCommands.clear();
    FCurrent = FStart = {};
}

}  // namespace kovalix::ui
