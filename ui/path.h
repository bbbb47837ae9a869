#pragma once

#include <vector>

#include "ui/geometry.h"

// Vector geometry shared by the canvas and the SVG renderer: an affine matrix and a path of straight and
// cubic segments. Quadratic curves and elliptical arcs are turned into cubics when they are added, so a
// canvas only ever sees four kinds of command.
namespace kovalix::ui {

// Maps (x, y) to (A*x + C*y + E, B*x + D*y + F), the order SVG's matrix(a b c d e f) uses.
struct TMatrix {
    float A = 1, B = 0, C = 0, D = 1, E = 0, F = 0;

    static TMatrix Translate(float Dx, float Dy) { return {1, 0, 0, 1, Dx, Dy}; }
    static TMatrix Scale(float Sx, float Sy) { return {Sx, 0, 0, Sy, 0, 0}; }
    static TMatrix Rotate(float Degrees);
    static TMatrix SkewX(float Degrees);
    static TMatrix SkewY(float Degrees);

    // (*this * M): M is applied first, then *this, as in SVG's transform lists read left to right.
    TMatrix operator*(const TMatrix& M) const;
    TPointF Apply(TPointF P) const { return {A * P.X + C * P.Y + E, B * P.X + D * P.Y + F}; }
    bool IsIdentity() const { return A == 1 && B == 0 && C == 0 && D == 1 && E == 0 && F == 0; }
    // The factor that lengths such as stroke widths grow by (geometric mean of the axis scales).
    float MeanScale() const;
    bool operator==(const TMatrix&) const = default;
};

enum class TPathVerb : unsigned char { Move, Line, Cubic, Close };

enum class TFillRule : unsigned char { NonZero, EvenOdd };

class TPath {
public:
    struct TCommand {
        TPathVerb Verb;
        TPointF P[3];  // Move/Line: P[0]; Cubic: control 1, control 2, end; Close: none
        bool operator==(const TCommand&) const = default;
    };

    void MoveTo(TPointF P);
    void LineTo(TPointF P);
    void CubicTo(TPointF C1, TPointF C2, TPointF P);
    void QuadTo(TPointF C, TPointF P);
    // SVG elliptical arc from the current point; degenerate radii give a straight line, as SVG says.
    void ArcTo(float Rx, float Ry, float XAxisRotationDeg, bool LargeArc, bool Sweep, TPointF P);
    void Close();

    void AddRect(TRectF R);
    void AddRoundRect(TRectF R, float Rx, float Ry);
    void AddEllipse(TPointF Centre, float Rx, float Ry);
    void AddPolyline(const TPointF* Points, int Count, bool Closed);

    void Transform(const TMatrix& M);
    TRectF Bounds() const;  // of the end and control points; empty path gives an all-zero rect
    TPointF CurrentPoint() const { return FCurrent; }
    bool IsEmpty() const { return FCommands.empty(); }
    const std::vector<TCommand>& Commands() const { return FCommands; }
    void Clear();

private:
    std::vector<TCommand> FCommands;
    TPointF FCurrent;
    TPointF FStart;  // of the current sub-path, where Close returns to
};

}  // namespace kovalix::ui
