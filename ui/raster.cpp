#include "ui/raster.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "ui/pixel_ops.h"

namespace kovalix::ui {

namespace {

constexpr double Pi = std::numbers::pi;
constexpr double Huge = std::numeric_limits<double>::infinity();

// ---- Pixels

using pixel::Over;
using pixel::ScalePixel;

// A + (B - A) * F / 256 per channel, F in 0..256. Monotone in each channel, so a mix of valid
// premultiplied pixels is valid.
inline std::uint32_t Mix(std::uint32_t A, std::uint32_t B, std::uint32_t F) {
    const std::uint32_t G = 256 - F;
    const std::uint32_t Rb = (((A & 0x00FF00FF) * G + (B & 0x00FF00FF) * F) >> 8) & 0x00FF00FF;
    const std::uint32_t Ag = (((A >> 8) & 0x00FF00FF) * G + ((B >> 8) & 0x00FF00FF) * F) & 0xFF00FF00;
    return Rb | Ag;
}

// ---- Geometry in double: device coordinates of huge paths overflow float long before they matter.

struct TPointD {
    double X = 0, Y = 0;
};

inline TPointD operator+(TPointD A, TPointD B) { return {A.X + B.X, A.Y + B.Y}; }
inline TPointD operator-(TPointD A, TPointD B) { return {A.X - B.X, A.Y - B.Y}; }
inline TPointD operator*(TPointD A, double K) { return {A.X * K, A.Y * K}; }
inline double Dot(TPointD A, TPointD B) { return A.X * B.X + A.Y * B.Y; }
inline double Cross(TPointD A, TPointD B) { return A.X * B.Y - A.Y * B.X; }
inline TPointD Perp(TPointD A) { return {-A.Y, A.X}; }  // A turned a quarter towards +Y from +X
inline TPointD Rotate(TPointD A, double Angle) {
    const double C = std::cos(Angle), S = std::sin(Angle);
    return {A.X * C - A.Y * S, A.X * S + A.Y * C};
}
inline bool IsFinite(TPointD P) { return std::isfinite(P.X) && std::isfinite(P.Y); }
// Twice the signed area of a polygon, summed around its first point to keep far shapes exact.
inline double TwiceArea(const TPointD* P, int Count) {
    double Area = 0;
    for (int I = 1; I + 1 < Count; ++I) Area += Cross(P[I] - P[0], P[I + 1] - P[0]);
    return Area;
}

struct TRectD {
    double Left = -Huge, Top = -Huge, Right = Huge, Bottom = Huge;
    TRectD Inflate(double By) const { return {Left - By, Top - By, Right + By, Bottom + By}; }
    // True when the box of the points surely misses this rectangle.
    bool Misses(const TPointD* P, int Count) const {
        double X0 = P[0].X, X1 = X0, Y0 = P[0].Y, Y1 = Y0;
        for (int I = 1; I < Count; ++I) {
            X0 = std::min(X0, P[I].X);
            X1 = std::max(X1, P[I].X);
            Y0 = std::min(Y0, P[I].Y);
            Y1 = std::max(Y1, P[I].Y);
        }
        return X1 < Left || X0 > Right || Y1 < Top || Y0 > Bottom;
    }
};

struct TAffine {
    double A = 1, B = 0, C = 0, D = 1, E = 0, F = 0;

    static TAffine From(const TMatrix& M) { return {M.A, M.B, M.C, M.D, M.E, M.F}; }
    TPointD Apply(TPointD P) const { return {A * P.X + C * P.Y + E, B * P.X + D * P.Y + F}; }
    TPointD Apply(TPointF P) const { return Apply(TPointD{P.X, P.Y}); }
    bool IsIdentity() const { return A == 1 && B == 0 && C == 0 && D == 1 && E == 0 && F == 0; }
    // False for a singular or non-finite matrix, under which nothing has an area.
    bool Invert(TAffine& Out) const {
        const double Det = A * D - B * C;
        if (!std::isfinite(Det) || Det == 0 || !std::isfinite(E) || !std::isfinite(F)) return false;
        Out = {D / Det, -B / Det, -C / Det, A / Det, (C * F - D * E) / Det, (B * E - A * F) / Det};
        return std::isfinite(Out.A) && std::isfinite(Out.B) && std::isfinite(Out.C) && std::isfinite(Out.D) &&
               std::isfinite(Out.E) && std::isfinite(Out.F);
    }
    // The most a length can grow by: the larger singular value.
    double MaxScale() const {
        const double P = (A * A + B * B + C * C + D * D) / 2, Q = A * D - B * C;
        return std::sqrt(P + std::sqrt(std::max(0.0, P * P - Q * Q)));
    }
};

TRectD DeviceRect(TRect R) {
    return {static_cast<double>(R.Left), static_cast<double>(R.Top), static_cast<double>(R.Right),
            static_cast<double>(R.Bottom)};
}

// True when the whole path, mapped by M, misses Cull, so drawing it would change nothing. One pass
// over the points instead of building edges that clipping would then throw away (or, left of the
// clip, sum to nothing in every row). Unsure (non-finite bounds): false.
bool MissesAll(const TPath& Path, const TAffine& M, const TRectD& Cull) {
    if (Path.IsEmpty()) return true;
    const TRectF B = Path.Bounds();
    const TPointD Corners[4] = {M.Apply(TPointF{B.Left, B.Top}), M.Apply(TPointF{B.Right, B.Top}),
                                M.Apply(TPointF{B.Left, B.Bottom}), M.Apply(TPointF{B.Right, B.Bottom})};
    for (const TPointD& P : Corners)
        if (!IsFinite(P)) return false;
    return Cull.Misses(Corners, 4);
}

// ---- Flattening

// Cubics are split into pieces of equal parameter step, as many as keep the chord within the
// tolerance (the bound from the second differences of the control points), and never more than this.
constexpr int MaxCubicSteps = 500;

int CubicSteps(TPointD P0, TPointD P1, TPointD P2, TPointD P3) {
    const TPointD D1 = P0 - P1 * 2 + P2, D2 = P1 - P2 * 2 + P3;
    const double Dd = std::sqrt(std::max(Dot(D1, D1), Dot(D2, D2)));
    const double Steps = std::ceil(std::sqrt(0.75 * Dd / FlattenTolerancePx));
    if (!(Steps < MaxCubicSteps)) return MaxCubicSteps;  // also NaN
    return std::max(1, static_cast<int>(Steps));
}

// Walks a path in device coordinates, handing the visitor figures of straight lines:
// Begin(P) starts one, Line(P) continues it, End(Closed) ends it. A figure begins only when a Line,
// Cubic or Close follows a Move, so a lone Move yields nothing and "Move, Close" a figure of one point.
// Points that are not finite after the transform are dropped; after a dropped Move, the next finite
// point starts the figure. A cubic whose control box misses Cull becomes its chord: outside the
// visible rows or right of them it shows nothing, and left of them only the rows it spans matter.
template <class TVisitor>
void Flatten(const TPath& Path, const TAffine& M, const TRectD& Cull, TVisitor& V) {
    bool Open = false, HaveStart = false;
    TPointD Start, Current;
    const auto Continue = [&](TPointD To) {
        if (!HaveStart) {
            Start = Current = To;
            HaveStart = true;
            return false;
        }
        if (!Open) {
            V.Begin(Current);
            Open = true;
        }
        return true;
    };
    for (const TPath::TCommand& C : Path.Commands()) {
        switch (C.Verb) {
            case TPathVerb::Move: {
                if (Open) V.End(false);
                Open = false;
                const TPointD P = M.Apply(C.P[0]);
                HaveStart = IsFinite(P);
                if (HaveStart) Start = Current = P;
                break;
            }
            case TPathVerb::Line: {
                const TPointD P = M.Apply(C.P[0]);
                if (!IsFinite(P) || !Continue(P)) break;
                V.Line(P);
                Current = P;
                break;
            }
            case TPathVerb::Cubic: {
                const TPointD P3 = M.Apply(C.P[2]);
                if (!IsFinite(P3) || !Continue(P3)) break;
                const TPointD P[4] = {Current, M.Apply(C.P[0]), M.Apply(C.P[1]), P3};
                // A control point that is not finite is dropped with its curve: the chord remains.
                if (!IsFinite(P[1]) || !IsFinite(P[2]) || Cull.Misses(P, 4)) {
                    V.Line(P3);
                } else {
                    const int Steps = CubicSteps(P[0], P[1], P[2], P[3]);
                    for (int I = 1; I < Steps; ++I) {
                        const double T = static_cast<double>(I) / Steps, S = 1 - T;
                        const double B0 = S * S * S, B1 = 3 * S * S * T, B2 = 3 * S * T * T, B3 = T * T * T;
                        V.Line({B0 * P[0].X + B1 * P[1].X + B2 * P[2].X + B3 * P[3].X,
                                B0 * P[0].Y + B1 * P[1].Y + B2 * P[2].Y + B3 * P[3].Y});
                    }
                    V.Line(P3);
                }
                Current = P3;
                break;
            }
            case TPathVerb::Close:
                if (!HaveStart) break;
                if (!Open) V.Begin(Current);
                V.End(true);
                Open = false;
                Current = Start;
                break;
        }
    }
    if (Open) V.End(false);
}

// ---- Edges

// A line of the outline inside the clip box, relative to its top left corner, pointing down
// (Y0 < Y1), with the sense it had (+1 or -1).
struct TEdge {
    float X0, Y0, X1, Y1;
    float Winding;
};

// Clips lines to the box as coverage needs: rows above and below are dropped; a part right of the box
// is dropped (it only changes pixels further right); a part left of it moves onto the left side,
// where it still adds its winding to every pixel of the rows it spans.
class TEdgeList {
public:
    void Reset(TRect Clip) {
        FLeft = Clip.Left;
        FTop = Clip.Top;
        FRight = Clip.Right;
        FBottom = Clip.Bottom;
        FWidth = static_cast<float>(Clip.Width());
        FHeight = static_cast<float>(Clip.Height());
        Edges.clear();
    }

    void Line(TPointD P0, TPointD P1, float Winding) {
        if (P0.Y == P1.Y) return;
        if (P0.Y > P1.Y) {
            std::swap(P0, P1);
            Winding = -Winding;
        }
        if (P1.Y <= FTop || P0.Y >= FBottom || (P0.X >= FRight && P1.X >= FRight)) return;
        const double Dx = P1.X - P0.X, Dy = P1.Y - P0.Y;
        TPointD A = P0, B = P1;
        if (A.Y < FTop) A = {P0.X + Dx * ((FTop - P0.Y) / Dy), FTop};
        if (B.Y > FBottom) B = {P0.X + Dx * ((FBottom - P0.Y) / Dy), FBottom};
        if (A.X <= FLeft && B.X <= FLeft) return Push({FLeft, A.Y}, {FLeft, B.Y}, Winding);
        if (A.X >= FLeft && A.X <= FRight && B.X >= FLeft && B.X <= FRight) return Push(A, B, Winding);
        // It crosses a side: cut it where it does, in order along the line, and place each piece.
        TPointD Points[4] = {A};
        int Count = 1;
        const double Ex = B.X - A.X;
        double Cuts[2];
        int CutCount = 0;
        for (const double Side : {FLeft, FRight}) {
            const double T = (Side - A.X) / Ex;
            if (T > 0 && T < 1) Cuts[CutCount++] = T;
        }
        if (CutCount == 2 && Cuts[0] > Cuts[1]) std::swap(Cuts[0], Cuts[1]);
        for (int I = 0; I < CutCount; ++I)
            Points[Count++] = {A.X + Ex * Cuts[I], std::clamp(A.Y + (B.Y - A.Y) * Cuts[I], A.Y, B.Y)};
        Points[Count++] = B;
        for (int I = 0; I + 1 < Count; ++I) {
            const double Middle = (Points[I].X + Points[I + 1].X) / 2;
            if (Middle > FRight) continue;
            if (Middle < FLeft)
                Push({FLeft, Points[I].Y}, {FLeft, Points[I + 1].Y}, Winding);
            else
                Push(Points[I], Points[I + 1], Winding);
        }
    }

    // A closed polygon, made to wind the same way as every other polygon given here, so that
    // overlapping pieces add up under NonZero instead of cancelling.
    void Polygon(const TPointD* P, int Count) {
        if (Count < 3) return;
        const double Area = TwiceArea(P, Count);
        if (!(Area != 0) || !std::isfinite(Area)) return;
        const float Winding = Area > 0 ? 1.0f : -1.0f;
        for (int I = 0; I < Count; ++I) Line(P[I], P[I + 1 < Count ? I + 1 : 0], Winding);
    }

    std::vector<TEdge> Edges;

private:
    void Push(TPointD A, TPointD B, float Winding) {
        const float X0 = std::clamp(static_cast<float>(A.X - FLeft), 0.0f, FWidth);
        const float X1 = std::clamp(static_cast<float>(B.X - FLeft), 0.0f, FWidth);
        const float Y0 = std::clamp(static_cast<float>(A.Y - FTop), 0.0f, FHeight);
        const float Y1 = std::clamp(static_cast<float>(B.Y - FTop), 0.0f, FHeight);
        if (Y0 < Y1) Edges.push_back({X0, Y0, X1, Y1, Winding});
    }

    double FLeft = 0, FTop = 0, FRight = 0, FBottom = 0;
    float FWidth = 0, FHeight = 0;
};

// ---- Coverage

// Signed area accumulation: each edge adds, per pixel row, the area it leaves to its right in the
// cells it crosses, as differences along the row, so a running sum gives every pixel's winding
// integrated over its area. Rows are done in bands of at most 256 KiB of cells, so the working set
// stays in cache however large the bitmap is. Each row remembers which blocks of 8 cells (about what
// a thin stroke crosses) an edge touched: only those are summed, and the runs between them have the
// coverage the sum had where they start.
class TCoverage {
public:
    template <class TPainter>
    void Render(const std::vector<TEdge>& Edges, TRect Clip, TFillRule Rule, float Opacity, TPainter& Paint) {
        if (Edges.empty()) return;
        if (Rule == TFillRule::EvenOdd)
            Run<true>(Edges, Clip, Opacity, Paint);
        else
            Run<false>(Edges, Clip, Opacity, Paint);
    }

private:
    static constexpr int BlockShift = 3;

    template <bool EvenOdd, class TPainter>
    void Run(const std::vector<TEdge>& Edges, TRect Clip, float Opacity, TPainter& Paint) {
        FWidth = Clip.Width();
        const int Height = Clip.Height();
        FStride = FWidth + 2;  // a piece at the right side writes two cells past the last pixel
        FWords = ((FStride >> BlockShift) + 64) / 64;
        FBandRows = std::clamp(65536 / FStride, 1, 64);
        const int BandCount = (Height + FBandRows - 1) / FBandRows;
        // Both stay all zero between calls: resolving a row clears what the edges wrote.
        const size_t Cells = static_cast<size_t>(FStride) * FBandRows, Words = static_cast<size_t>(FWords) * FBandRows;
        if (FAcc.size() < Cells) FAcc.assign(Cells, 0);
        if (FBlocks.size() < Words) FBlocks.assign(Words, 0);
        FCover.resize(FWidth);

        // Edges by the band they start in.
        FBandStart.assign(BandCount + 1, 0);
        for (const TEdge& E : Edges) ++FBandStart[std::min(BandCount - 1, static_cast<int>(E.Y0) / FBandRows) + 1];
        for (int B = 0; B < BandCount; ++B) FBandStart[B + 1] += FBandStart[B];
        FOrder.resize(Edges.size());
        FFill.assign(FBandStart.begin(), FBandStart.end() - 1);
        for (size_t I = 0; I < Edges.size(); ++I)
            FOrder[FFill[std::min(BandCount - 1, static_cast<int>(Edges[I].Y0) / FBandRows)]++] =
                static_cast<std::uint32_t>(I);

        const float Scale = 255.0f * Opacity;
        FActive.clear();
        for (int Band = 0; Band < BandCount; ++Band) {
            for (int I = FBandStart[Band]; I < FBandStart[Band + 1]; ++I) FActive.push_back(FOrder[I]);
            if (FActive.empty()) continue;
            const int Top = Band * FBandRows, Bottom = std::min(Height, Top + FBandRows);
            size_t Kept = 0;
            for (const std::uint32_t Index : FActive) {
                const TEdge& E = Edges[Index];
                Accumulate(E, Top, Bottom);
                if (E.Y1 > static_cast<float>(Bottom)) FActive[Kept++] = Index;
            }
            FActive.resize(Kept);
            for (int Row = 0; Row < Bottom - Top; ++Row)
                Resolve<EvenOdd>(Row, Clip.Top + Top + Row, Clip.Left, Scale, Paint);
        }
    }

    void Accumulate(const TEdge& E, int Top, int Bottom) {
        const float Y0 = std::max(E.Y0, static_cast<float>(Top)), Y1 = std::min(E.Y1, static_cast<float>(Bottom));
        if (!(Y0 < Y1)) return;
        // Over a very short height the slope can be infinite: the ends are exact and the points between
        // are kept between them.
        const float Dxdy = (E.X1 - E.X0) / (E.Y1 - E.Y0);
        const float Lo = std::min(E.X0, E.X1), Hi = std::max(E.X0, E.X1);
        const auto XAt = [&](float Y) {
            return Y >= E.Y1 ? E.X1 : Y <= E.Y0 ? E.X0 : std::clamp(E.X0 + (Y - E.Y0) * Dxdy, Lo, Hi);
        };
        int Row = static_cast<int>(Y0);
        float Y = Y0, X = XAt(Y0);
        while (Y < Y1) {
            const float Next = std::min(static_cast<float>(Row + 1), Y1);
            const float NextX = XAt(Next);
            Cell(Row - Top, X, NextX, (Next - Y) * E.Winding);
            X = NextX;
            Y = Next;
            ++Row;
        }
    }

    // One row's piece of an edge, from Xa to Xb, adding D (its height, signed) of cover.
    void Cell(int Row, float Xa, float Xb, float D) {
        float* Acc = FAcc.data() + static_cast<size_t>(Row) * FStride;
        const float Xl = std::min(Xa, Xb), Xr = std::max(Xa, Xb);
        const int C0 = static_cast<int>(Xl);
        int Last;
        if (Xr <= static_cast<float>(C0 + 1)) {
            // Within one cell: the area right of the edge is its height times the mean distance
            // to the cell's right side.
            const float Mean = (Xl + Xr) * 0.5f - static_cast<float>(C0);
            Acc[C0] += D * (1 - Mean);
            Acc[C0 + 1] += D * Mean;
            Last = C0 + 1;
        } else {
            // Across cells: the edge drops S of height per unit of x; the first and last cells get
            // triangles, the cells between an equal share.
            const float S = D / (Xr - Xl);
            const float F0 = Xl - static_cast<float>(C0);
            const int C1 = static_cast<int>(std::ceil(Xr)) - 1;
            const float F1 = Xr - static_cast<float>(C1);
            const float A0 = 0.5f * S * (1 - F0) * (1 - F0);
            const float Am = 0.5f * S * F1 * F1;
            Acc[C0] += A0;
            if (C1 == C0 + 1) {
                Acc[C0 + 1] += D - A0 - Am;
            } else {
                const float A1 = S * (1.5f - F0);
                Acc[C0 + 1] += A1 - A0;
                for (int C = C0 + 2; C < C1; ++C) Acc[C] += S;
                const float A2 = A1 + static_cast<float>(C1 - C0 - 2) * S;
                Acc[C1] += D - A2 - Am;
            }
            Acc[C1 + 1] += Am;
            Last = C1 + 1;
        }
        std::uint64_t* Blocks = FBlocks.data() + static_cast<size_t>(Row) * FWords;
        const int B0 = C0 >> BlockShift, B1 = Last >> BlockShift;
        Blocks[B0 >> 6] |= std::uint64_t{1} << (B0 & 63);
        for (int B = B0 + 1; B <= B1; ++B) Blocks[B >> 6] |= std::uint64_t{1} << (B & 63);
    }

    template <bool EvenOdd>
    static std::uint8_t ToCover(float Sum, float Scale) {
        float A = std::fabs(Sum);
        if constexpr (EvenOdd) {
            A -= 2 * std::floor(A * 0.5f);
            if (A > 1) A = 2 - A;
        } else {
            A = std::min(A, 1.0f);
        }
        return static_cast<std::uint8_t>(A * Scale + 0.5f);
    }

    // Turns a row's differences into coverage, clearing the cells and blocks for the next band, and
    // paints it: touched blocks pixel by pixel, the runs between them with one coverage each.
    template <bool EvenOdd, class TPainter>
    void Resolve(int Row, int Y, int Left, float Scale, TPainter& Paint) {
        std::uint64_t* Blocks = FBlocks.data() + static_cast<size_t>(Row) * FWords;
        float* Acc = FAcc.data() + static_cast<size_t>(Row) * FStride;
        std::uint8_t* Cover = FCover.data();
        float Sum = 0;
        int Done = 0;      // cells before this are summed
        int Pending = -1;  // start of summed pixels not yet painted
        const auto Flush = [&] {
            if (Pending >= 0 && Pending < std::min(Done, FWidth))
                Paint.Span(Y, Left, Cover, Pending, std::min(Done, FWidth));
            Pending = -1;
        };
        const auto Gap = [&](int End) {
            Flush();
            if (const std::uint8_t C = ToCover<EvenOdd>(Sum, Scale))
                Paint.Fill(Y, Left, C, Done, std::min(End, FWidth));
        };
        for (int Word = 0; Word < FWords; ++Word) {
            std::uint64_t Bits = Blocks[Word];
            if (!Bits) continue;
            Blocks[Word] = 0;
            do {
                const int First = (Word * 64 + std::countr_zero(Bits)) << BlockShift;
                Bits &= Bits - 1;
                if (First > Done && Done < FWidth) Gap(First);
                if (Pending < 0) Pending = First;
                const int End = std::min(First + (1 << BlockShift), FStride), Own = std::min(End, FWidth);
                int X = First;
                for (; X < Own; ++X) {
                    Sum += Acc[X];
                    Acc[X] = 0;
                    Cover[X] = ToCover<EvenOdd>(Sum, Scale);
                }
                for (; X < End; ++X) {
                    Sum += Acc[X];
                    Acc[X] = 0;
                }
                Done = End;
            } while (Bits);
        }
        Flush();
        if (Done < FWidth) Gap(FWidth);
    }

    int FWidth = 0, FStride = 0, FWords = 0, FBandRows = 0;
    std::vector<float> FAcc;
    std::vector<std::uint64_t> FBlocks;  // per row of the band, a bit per block of cells touched
    std::vector<std::uint8_t> FCover;
    std::vector<int> FBandStart, FFill;
    std::vector<std::uint32_t> FOrder, FActive;
};

// ---- Paints: what covered pixels get. Span paints Cover[X0..X1) onto row Y from column Left + X0.

inline std::uint32_t* RowOf(TBitmap32& Target, int Y, int Left) {
    return Target.Bits() + static_cast<size_t>(Y) * Target.Width() + Left;
}

struct TSolidPaint {
    TBitmap32* Target;
    std::uint32_t Color;  // premultiplied

    void Span(int Y, int Left, const std::uint8_t* Cover, int X0, int X1) const {
        std::uint32_t* Row = RowOf(*Target, Y, Left);
        SpanOf(Row, Color, Cover, X0, X1);
    }

    void Fill(int Y, int Left, std::uint32_t C, int X0, int X1) const {
        std::uint32_t* Row = RowOf(*Target, Y, Left);
        FillOf(Row, Color, C, X0, X1);
    }

    // Kept free of branches so that it vectorises: interiors of shapes are painted here.
    static void FillOf(std::uint32_t* Row, std::uint32_t Color, std::uint32_t C, int X0, int X1) {
        const std::uint32_t Src = ScalePixel(Color, C), Keep = 255 - (Src >> 24);
        if (Keep == 0) return std::fill(Row + X0, Row + X1, Src);
        for (int X = X0; X < X1; ++X) Row[X] = Src + ScalePixel(Row[X], Keep);
    }

    static void SpanOf(std::uint32_t* Row, std::uint32_t Color, const std::uint8_t* Cover, int X0, int X1) {
        if (Color >> 24 == 255) {
            for (int X = X0; X < X1; ++X) {
                const std::uint32_t C = Cover[X];
                if (C == 255)
                    Row[X] = Color;
                else if (C)
                    Row[X] = Over(ScalePixel(Color, C), Row[X]);
            }
        } else {
            for (int X = X0; X < X1; ++X)
                if (const std::uint32_t C = Cover[X]) Row[X] = Over(ScalePixel(Color, C), Row[X]);
        }
    }
};

constexpr int GradientSize = 1024;

// t = Gx * x + Gy * y + G0 at pixel centres, looked up in a table of premultiplied colours.
struct TGradientPaint {
    TBitmap32* Target;
    const std::uint32_t* Table;
    double Gx, Gy, G0;
    bool ByRow;  // t does not change along a row (within a table step over the clip's width)

    static int Index(double T) {
        if (!(T > 0)) return 0;
        if (T >= 1) return GradientSize - 1;
        return static_cast<int>(T * (GradientSize - 1) + 0.5);
    }

    void Fill(int Y, int Left, std::uint32_t C, int X0, int X1) const {
        std::uint32_t* Row = RowOf(*Target, Y, Left);
        const double Yc = Y + 0.5;
        if (ByRow)
            return TSolidPaint::FillOf(Row, Table[Index(Gx * (Left + (X0 + X1) * 0.5) + Gy * Yc + G0)], C, X0, X1);
        double T = Gx * (Left + X0 + 0.5) + Gy * Yc + G0;
        for (int X = X0; X < X1; ++X, T += Gx) Row[X] = Over(ScalePixel(Table[Index(T)], C), Row[X]);
    }

    void Span(int Y, int Left, const std::uint8_t* Cover, int X0, int X1) const {
        std::uint32_t* Row = RowOf(*Target, Y, Left);
        const double Yc = Y + 0.5;
        if (ByRow) {
            TSolidPaint::SpanOf(Row, Table[Index(Gx * (Left + (X0 + X1) * 0.5) + Gy * Yc + G0)], Cover, X0, X1);
            return;
        }
        double T = Gx * (Left + X0 + 0.5) + Gy * Yc + G0;
        for (int X = X0; X < X1; ++X, T += Gx) {
            const std::uint32_t C = Cover[X];
            if (!C) continue;
            const std::uint32_t Color = Table[Index(T)];
            Row[X] = C == 255 ? Over(Color, Row[X]) : Over(ScalePixel(Color, C), Row[X]);
        }
    }
};

// Source pixel coordinates u = Ux x + Uy y + U0 (and v alike) at device pixel centres; bilinear with
// the edge pixels repeated, or plain lookups when u and v are whole-pixel shifts of x and y.
struct TBitmapPaint {
    TBitmap32* Target;
    const TBitmap32* Source;
    double Ux, Uy, U0, Vx, Vy, V0;
    bool Exact;
    int Dx = 0, Dy = 0;                             // Exact: source = device + (Dx, Dy)
    std::vector<std::uint8_t>* Constant = nullptr;  // scratch for Fill, kept by the rasteriser

    std::uint32_t Sample(double U, double V) const {
        const int W = Source->Width(), H = Source->Height();
        U = std::clamp(U - 0.5, -1.0, static_cast<double>(W));
        V = std::clamp(V - 0.5, -1.0, static_cast<double>(H));
        const double Fu = std::floor(U), Fv = std::floor(V);
        const int X = static_cast<int>(Fu), Y = static_cast<int>(Fv);
        const std::uint32_t Wx = static_cast<std::uint32_t>((U - Fu) * 256),
                            Wy = static_cast<std::uint32_t>((V - Fv) * 256);
        const int X0 = std::clamp(X, 0, W - 1), X1 = std::clamp(X + 1, 0, W - 1);
        const int Y0 = std::clamp(Y, 0, H - 1), Y1 = std::clamp(Y + 1, 0, H - 1);
        const std::uint32_t* R0 = Source->Bits() + static_cast<size_t>(Y0) * W;
        const std::uint32_t* R1 = Source->Bits() + static_cast<size_t>(Y1) * W;
        return Mix(Mix(R0[X0], R0[X1], Wx), Mix(R1[X0], R1[X1], Wx), Wy);
    }

    // Not worth a path of its own: the sampling costs more than the coverage.
    void Fill(int Y, int Left, std::uint8_t C, int X0, int X1) const {
        Constant->assign(static_cast<size_t>(X1), C);
        Span(Y, Left, Constant->data(), X0, X1);
    }

    void Span(int Y, int Left, const std::uint8_t* Cover, int X0, int X1) const {
        std::uint32_t* Row = RowOf(*Target, Y, Left);
        const int W = Source->Width(), H = Source->Height();
        if (Exact) {
            const std::uint32_t* Src = Source->Bits() + static_cast<size_t>(std::clamp(Y + Dy, 0, H - 1)) * W;
            for (int X = X0; X < X1; ++X) {
                const std::uint32_t C = Cover[X];
                if (!C) continue;
                const std::uint32_t P = Src[std::clamp(Left + X + Dx, 0, W - 1)];
                Row[X] = C == 255 ? Over(P, Row[X]) : Over(ScalePixel(P, C), Row[X]);
            }
            return;
        }
        const double Xc = Left + X0 + 0.5, Yc = Y + 0.5;
        double U = Ux * Xc + Uy * Yc + U0, V = Vx * Xc + Vy * Yc + V0;
        for (int X = X0; X < X1; ++X, U += Ux, V += Vx) {
            const std::uint32_t C = Cover[X];
            if (!C) continue;
            const std::uint32_t P = Sample(U, V);
            Row[X] = C == 255 ? Over(P, Row[X]) : Over(ScalePixel(P, C), Row[X]);
        }
    }
};

// Straight (not premultiplied) colours are interpolated between stops, then premultiplied; offsets
// are clamped to 0..1 and never go back, and at equal offsets the later stop wins.
void BuildGradientTable(const std::vector<TGradientStop>& Stops, std::uint32_t* Table) {
    std::vector<float> Offsets(Stops.size());
    float Previous = 0;
    for (size_t I = 0; I < Stops.size(); ++I)
        Previous = Offsets[I] = std::max(Previous, std::clamp(Stops[I].Offset, 0.0f, 1.0f));
    size_t K = 0;
    for (int I = 0; I < GradientSize; ++I) {
        const float T = static_cast<float>(I) / (GradientSize - 1);
        while (K + 1 < Stops.size() && Offsets[K + 1] <= T) ++K;
        TColorA C = Stops[K].Color;
        if (K + 1 < Stops.size() && T > Offsets[K]) {
            const float F = (T - Offsets[K]) / (Offsets[K + 1] - Offsets[K]);
            const TColorA A = Stops[K].Color, B = Stops[K + 1].Color;
            const auto Lerp = [F](std::uint8_t P, std::uint8_t Q) {
                return static_cast<std::uint8_t>(std::lround(P + (static_cast<float>(Q) - P) * F));
            };
            C = {Lerp(A.R, B.R), Lerp(A.G, B.G), Lerp(A.B, B.B), Lerp(A.A, B.A)};
        }
        Table[I] = TBitmap32::Premultiply(C);
    }
}

// ---- Stroking

// Receives the stroke as pieces: simple polygons in path units.
class TPolygonSink {
public:
    virtual void Polygon(const TPointD* P, int Count) = 0;

protected:
    ~TPolygonSink() = default;
};

struct TStrokeVertex {
    TPointD U;  // path units
    TPointD D;  // device pixels
};

// A stroke is the union of pieces that all wind the same way, so under NonZero they add up and never
// cancel however the path turns back on itself: per segment a rectangle, per join a wedge on its outer
// side, and the caps. Where a path bends gently (the offset lines on the inner side of a join meet
// within the first half of both segments), the rectangles are glued into one outline instead: the
// outer side runs through the join, the inner side through the point where the offsets meet. That
// is the same area with fewer edges, and no overlap to darken anti-aliased pixels. Pieces that cannot
// reach the clip are skipped.
class TStroker {
public:
    TStroker(const TPen& Pen, const TAffine& M, const TRectD& Clip, TPolygonSink& Sink)
        : FHalf(Pen.Width / 2.0), FJoin(Pen.Join), FCap(Pen.Cap), FSink(Sink) {
        FMiterLimit = Pen.MiterLimit >= 1 ? Pen.MiterLimit : 1.0;  // also NaN
        const double HalfPx = FHalf * M.MaxScale();
        // Steps of an arc of this radius whose chords stay within the tolerance.
        const double Ratio = std::clamp(1 - FlattenTolerancePx / std::max(HalfPx, 1e-9), -1.0, 1.0);
        FArcStep = std::max(2 * std::acos(Ratio), 2 * Pi / 1024);
        FArcStepCos = std::cos(std::min(FArcStep, Pi));
        const double Reach =
            HalfPx * std::max({FJoin == TLineJoin::Miter ? FMiterLimit : 1.0, std::numbers::sqrt2}) + 2;
        FCull = Clip.Inflate(Reach);
    }

    const TRectD& Cull() const { return FCull; }

    void Figure(const std::vector<TStrokeVertex>& V, bool Closed) {
        const size_t Count = V.size();
        if (Count == 0) return;
        if (Count == 1) return Spot(V[0]);
        const size_t Segments = Closed ? Count : Count - 1;
        const auto Next = [&](size_t I) { return I + 1 < Count ? I + 1 : 0; };
        FDirs.resize(Segments);
        FLengths.resize(Segments);
        FVisible.resize(Segments);
        for (size_t I = 0; I < Segments; ++I) {
            const TPointD Delta = V[Next(I)].U - V[I].U;
            const double Length = std::sqrt(Dot(Delta, Delta));
            // Vertices were merged when they met in device pixels; in path units they still differ.
            FDirs[I] = Length > 0 && std::isfinite(Length) ? Delta * (1 / Length) : (I ? FDirs[I - 1] : TPointD{1, 0});
            FLengths[I] = Length;
            const TPointD Box[2] = {V[I].D, V[Next(I)].D};
            FVisible[I] = !FCull.Misses(Box, 2);
        }
        // Vertex J joins segments J - 1 and J. The first vertex of a closed figure is never glued, so
        // every outline is one open chain.
        FGlued.assign(Count, false);
        for (size_t J = 1; J < Segments; ++J)
            FGlued[J] = FVisible[J - 1] && FVisible[J] &&
                        CanGlue(FDirs[J - 1], FDirs[J], std::min(FLengths[J - 1], FLengths[J]));
        for (size_t First = 0; First < Segments;) {
            if (!FVisible[First]) {
                ++First;
                continue;
            }
            size_t End = First + 1;
            while (End < Segments && FGlued[End]) ++End;
            Outline(V, First, End);
            First = End;
        }
        if (Closed) {
            for (size_t J = 0; J < Count; ++J)
                if (!FGlued[J]) Join(V[J], FDirs[J ? J - 1 : Segments - 1], FDirs[J]);
        } else {
            for (size_t J = 1; J + 1 < Count; ++J)
                if (!FGlued[J]) Join(V[J], FDirs[J - 1], FDirs[J]);
            Cap(V[0], FDirs[0] * -1);
            Cap(V[Count - 1], FDirs[Segments - 1]);
        }
    }

private:
    bool Near(const TStrokeVertex& P) const { return !FCull.Misses(&P.D, 1); }

    // The inner offsets of a turn by angle a meet half * tan(a / 2) before the vertex on each side.
    bool CanGlue(TPointD D1, TPointD D2, double ShorterLength) const {
        const double Along = Dot(D1, D2);
        return Along > -0.5 && 2 * FHalf * std::fabs(Cross(D1, D2)) <= ShorterLength * (1 + Along);
    }

    // The outer side of a join, from the end of the first segment's offset to the start of the second's.
    void OuterSide(TPointD P, TPointD D1, TPointD D2, std::vector<TPointD>& Out) const {
        const double Turn = Cross(D1, D2), Along = Dot(D1, D2);
        // The outer side is the one the path turns away from; a full turn back has two, either will do.
        const double Side = Turn > 0 ? -1 : 1;
        const TPointD O1 = Perp(D1) * (FHalf * Side), O2 = Perp(D2) * (FHalf * Side);
        Out.push_back(P + O1);
        if (FJoin == TLineJoin::Miter) {
            // The miter is 1 / cos(turn / 2) half widths long; past the limit it becomes a bevel.
            if (Along > -1 + 1e-12 && std::sqrt((1 + Along) / 2) * FMiterLimit >= 1 - 1e-9)
                Out.push_back(P + (O1 + O2) * (1 / (1 + Along)));
        } else if (FJoin == TLineJoin::Round && Along < FArcStepCos) {
            const double Angle = std::atan2(std::fabs(Turn), Along) * (Turn > 0 ? 1 : -1);
            const int Steps = static_cast<int>(std::ceil(std::fabs(Angle) / FArcStep));
            for (int I = 1; I < Steps; ++I) Out.push_back(P + Rotate(O1, Angle * I / Steps));
        }
        Out.push_back(P + O2);
    }

    // Segments First .. End - 1 as one polygon: the left offsets forward, the right ones back.
    void Outline(const std::vector<TStrokeVertex>& V, size_t First, size_t End) {
        const auto At = [&](size_t I) { return V[I < V.size() ? I : 0].U; };
        FPoints.clear();
        FRight.clear();
        const TPointD N0 = Perp(FDirs[First]) * FHalf;
        FPoints.push_back(At(First) + N0);
        FRight.push_back(At(First) - N0);
        for (size_t J = First + 1; J < End; ++J) {
            const TPointD P = At(J), D1 = FDirs[J - 1], D2 = FDirs[J];
            const double Turn = Cross(D1, D2), Along = Dot(D1, D2);
            // The outer offsets of the join, flipped, meet where the inner offset lines cross.
            const double Side = Turn > 0 ? -1 : 1;
            const TPointD Inner = P - (Perp(D1) + Perp(D2)) * (FHalf * Side / (1 + Along));
            if (Side > 0) {
                OuterSide(P, D1, D2, FPoints);
                FRight.push_back(Inner);
            } else {
                FPoints.push_back(Inner);
                OuterSide(P, D1, D2, FRight);
            }
        }
        const TPointD N1 = Perp(FDirs[End - 1]) * FHalf;
        FPoints.push_back(At(End) + N1);
        FRight.push_back(At(End) - N1);
        FPoints.insert(FPoints.end(), FRight.rbegin(), FRight.rend());
        FSink.Polygon(FPoints.data(), static_cast<int>(FPoints.size()));
    }

    void Join(const TStrokeVertex& P, TPointD D1, TPointD D2) {
        if (std::fabs(Cross(D1, D2)) < 1e-12 && Dot(D1, D2) > 0) return;  // straight on
        if (!Near(P)) return;
        FPoints.clear();
        FPoints.push_back(P.U);
        OuterSide(P.U, D1, D2, FPoints);
        FSink.Polygon(FPoints.data(), static_cast<int>(FPoints.size()));
    }

    // Outward is the unit direction the cap points in.
    void Cap(const TStrokeVertex& P, TPointD Outward) {
        if (FCap == TLineCap::Flat || !Near(P)) return;
        const TPointD N = Perp(Outward) * FHalf;
        if (FCap == TLineCap::Round) return Fan(P.U, N, -Pi);
        const TPointD E = Outward * FHalf;
        const TPointD Square[4] = {P.U + N, P.U + N + E, P.U - N + E, P.U - N};
        FSink.Polygon(Square, 4);
    }

    // A figure of one point: a disc under round caps, a square along the x axis under square caps.
    void Spot(const TStrokeVertex& P) {
        if (FCap == TLineCap::Flat || !Near(P)) return;
        if (FCap == TLineCap::Square) {
            const TPointD Square[4] = {P.U + TPointD{-FHalf, -FHalf}, P.U + TPointD{FHalf, -FHalf},
                                       P.U + TPointD{FHalf, FHalf}, P.U + TPointD{-FHalf, FHalf}};
            return FSink.Polygon(Square, 4);
        }
        const int Steps = std::max(3, static_cast<int>(std::ceil(2 * Pi / FArcStep)));
        FPoints.clear();
        for (int I = 0; I < Steps; ++I) FPoints.push_back(P.U + Rotate({FHalf, 0}, 2 * Pi * I / Steps));
        FSink.Polygon(FPoints.data(), static_cast<int>(FPoints.size()));
    }

    // The pie slice from Centre + From turning by Angle (radians, signed).
    void Fan(TPointD Centre, TPointD From, double Angle) {
        const int Steps = std::max(1, static_cast<int>(std::ceil(std::fabs(Angle) / FArcStep)));
        FPoints.clear();
        FPoints.push_back(Centre);
        FPoints.push_back(Centre + From);
        for (int I = 1; I <= Steps; ++I) FPoints.push_back(Centre + Rotate(From, Angle * I / Steps));
        FSink.Polygon(FPoints.data(), static_cast<int>(FPoints.size()));
    }

    double FHalf;
    TLineJoin FJoin;
    TLineCap FCap;
    double FMiterLimit;
    double FArcStep = Pi / 2, FArcStepCos = 0;
    TRectD FCull;
    TPolygonSink& FSink;
    std::vector<TPointD> FDirs, FPoints, FRight;
    std::vector<double> FLengths;
    std::vector<bool> FVisible, FGlued;
};

// Gathers each flattened figure's vertices (merging those that meet in device pixels) and strokes it.
class TStrokeFigures {
public:
    TStrokeFigures(TStroker& Stroker, const TAffine& Inverse, bool Identity, std::vector<TStrokeVertex>& Vertices)
        : FStroker(Stroker), FInverse(Inverse), FIdentity(Identity), FVertices(Vertices) {}

    void Begin(TPointD P) {
        FVertices.clear();
        Add(P);
    }
    void Line(TPointD P) { Add(P); }
    void End(bool Closed) {
        if (Closed && FVertices.size() > 1 && Meets(FVertices.back().D, FVertices.front().D)) FVertices.pop_back();
        FStroker.Figure(FVertices, Closed);
    }

private:
    static bool Meets(TPointD A, TPointD B) {
        const TPointD D = A - B;
        return Dot(D, D) < 1e-12;
    }
    void Add(TPointD P) {
        if (!FVertices.empty() && Meets(P, FVertices.back().D)) return;
        FVertices.push_back({FIdentity ? P : FInverse.Apply(P), P});
    }

    TStroker& FStroker;
    const TAffine& FInverse;
    bool FIdentity;
    std::vector<TStrokeVertex>& FVertices;
};

// Strokes Path into Sink; false when the pen or the transform draws nothing.
bool Stroke(const TPath& Path, const TPen& Pen, const TAffine& M, const TRectD& Clip, TPolygonSink& Sink,
            std::vector<TStrokeVertex>& Vertices) {
    TAffine Inverse;
    if (!(Pen.Width > 0) || !std::isfinite(Pen.Width) || !M.Invert(Inverse)) return false;
    TStroker Stroker(Pen, M, Clip, Sink);
    if (MissesAll(Path, M, Stroker.Cull())) return true;
    TStrokeFigures Figures(Stroker, Inverse, M.IsIdentity(), Vertices);
    Flatten(Path, M, Stroker.Cull(), Figures);
    return true;
}

class TPathSink final : public TPolygonSink {
public:
    void Polygon(const TPointD* P, int Count) override {
        const double Area = TwiceArea(P, Count);
        if (!(Area != 0) || !std::isfinite(Area)) return;
        // All pieces wind one way, the way a rectangle added by TPath::AddRect does.
        const auto At = [&](int I) {
            const TPointD Q = P[Area > 0 ? I : (Count - I) % Count];
            return TPointF{static_cast<float>(Q.X), static_cast<float>(Q.Y)};
        };
        for (int I = 0; I < Count; ++I)
            if (const TPointF Q = At(I); !std::isfinite(Q.X) || !std::isfinite(Q.Y)) return;  // beyond float
        Path.MoveTo(At(0));
        for (int I = 1; I < Count; ++I) Path.LineTo(At(I));
        Path.Close();
    }
    TPath Path;
};

class TEdgeSink final : public TPolygonSink {
public:
    TEdgeSink(TEdgeList& Edges, const TAffine& M) : FEdges(Edges), FM(M), FIdentity(M.IsIdentity()) {}
    void Polygon(const TPointD* P, int Count) override {
        if (FIdentity) return FEdges.Polygon(P, Count);
        FDevice.resize(Count);
        for (int I = 0; I < Count; ++I) FDevice[I] = FM.Apply(P[I]);
        FEdges.Polygon(FDevice.data(), Count);
    }

private:
    TEdgeList& FEdges;
    const TAffine& FM;
    bool FIdentity;
    std::vector<TPointD> FDevice;
};

struct TFillFigures {
    TEdgeList& Edges;
    TPointD Start, Current;
    void Begin(TPointD P) { Start = Current = P; }
    void Line(TPointD P) {
        Edges.Line(Current, P, 1);
        Current = P;
    }
    void End(bool) { Edges.Line(Current, Start, 1); }
};

// A half-size copy in one or both directions, each new pixel the mean of the two or four it
// replaces (an odd last row or column is paired with itself).
TBitmap32 Halve(const TBitmap32& Src, bool InX, bool InY) {
    const int W = InX ? (Src.Width() + 1) / 2 : Src.Width(), H = InY ? (Src.Height() + 1) / 2 : Src.Height();
    TBitmap32 Out(W, H);
    for (int Y = 0; Y < H; ++Y) {
        const int Y0 = InY ? 2 * Y : Y, Y1 = InY ? std::min(2 * Y + 1, Src.Height() - 1) : Y;
        for (int X = 0; X < W; ++X) {
            const int X0 = InX ? 2 * X : X, X1 = InX ? std::min(2 * X + 1, Src.Width() - 1) : X;
            const std::uint32_t Top = Mix(Src.Pixel(X0, Y0), Src.Pixel(X1, Y0), 128);
            Out.SetPixel(X, Y, Mix(Top, Mix(Src.Pixel(X0, Y1), Src.Pixel(X1, Y1), 128), 128));
        }
    }
    return Out;
}

}  // namespace

struct TRasterizer::TBuffers {
    TEdgeList Edges;
    TCoverage Coverage;
    std::vector<TStrokeVertex> Vertices;
    std::uint32_t Gradient[GradientSize];
    TBitmap32 Reduced[2];
    std::vector<std::uint8_t> Constant;

    // Paints the coverage of the edges gathered so far with Brush (nothing when it has no colour).
    void Paint(TBitmap32& Target, TRect Clip, const TAffine& M, const TBrush& Brush, TFillRule Rule, float Opacity) {
        if (Edges.Edges.empty()) return;
        const auto Solid = [&](TColorA C) {
            if (C.A == 0) return;
            TSolidPaint Paint{&Target, TBitmap32::Premultiply(C)};
            Coverage.Render(Edges.Edges, Clip, Rule, Opacity, Paint);
        };
        if (Brush.Kind == TBrush::TKind::Solid) return Solid(Brush.Color);
        if (Brush.Stops.empty()) return;
        const TPointD Start{Brush.Start.X, Brush.Start.Y}, Delta = TPointD{Brush.End.X, Brush.End.Y} - Start;
        const double Length2 = Dot(Delta, Delta);
        TAffine Inverse;
        if (Brush.Stops.size() == 1 || !(Length2 > 1e-12) || !IsFinite(Start) || !IsFinite(Delta) || !M.Invert(Inverse))
            return Solid(Brush.Stops.back().Color);
        BuildGradientTable(Brush.Stops, Gradient);
        if (std::all_of(Gradient, Gradient + GradientSize, [](std::uint32_t P) { return P == 0; })) return;
        // t at a device point is that of the path point under it: (M^-1 p - Start) . Delta / |Delta|^2.
        const double Gx = (Inverse.A * Delta.X + Inverse.B * Delta.Y) / Length2;
        const double Gy = (Inverse.C * Delta.X + Inverse.D * Delta.Y) / Length2;
        const double G0 = ((Inverse.E - Start.X) * Delta.X + (Inverse.F - Start.Y) * Delta.Y) / Length2;
        if (!std::isfinite(Gx) || !std::isfinite(Gy) || !std::isfinite(G0)) return;
        TGradientPaint Paint{&Target, Gradient, Gx, Gy, G0, std::fabs(Gx) * Clip.Width() * GradientSize < 0.25};
        Coverage.Render(Edges.Edges, Clip, Rule, Opacity, Paint);
    }
};

TRasterizer::TRasterizer() : F(std::make_unique<TBuffers>()) {}
TRasterizer::~TRasterizer() = default;

namespace {

// The part of the bitmap a call may touch, and the opacity it draws with; false when nothing shows.
bool Prepare(const TBitmap32& Target, TRect& Clip, float& Opacity) {
    Clip = Clip.Intersect(TRect::FromSize(Target.Size()));
    if (Clip.IsEmpty() || !(Opacity > 0)) return false;
    Opacity = std::min(Opacity, 1.0f);
    return true;
}

}  // namespace

void TRasterizer::FillPath(TBitmap32& Target, TRect Clip, const TMatrix& Transform, const TPath& Path,
                           const TBrush& Brush, float Opacity) {
    const TAffine M = TAffine::From(Transform);
    TAffine Inverse;
    if (!Prepare(Target, Clip, Opacity) || !M.Invert(Inverse) || MissesAll(Path, M, DeviceRect(Clip))) return;
    F->Edges.Reset(Clip);
    TFillFigures Figures{F->Edges, {}, {}};
    Flatten(Path, M, DeviceRect(Clip), Figures);
    F->Paint(Target, Clip, M, Brush, Brush.FillRule, Opacity);
}

void TRasterizer::StrokePath(TBitmap32& Target, TRect Clip, const TMatrix& Transform, const TPath& Path,
                             const TPen& Pen, float Opacity) {
    const TAffine M = TAffine::From(Transform);
    if (!Prepare(Target, Clip, Opacity)) return;
    F->Edges.Reset(Clip);
    TEdgeSink Sink(F->Edges, M);
    if (!Stroke(Path, Pen, M, DeviceRect(Clip), Sink, F->Vertices)) return;
    F->Paint(Target, Clip, M, Pen.Fill, TFillRule::NonZero, Opacity);
}

void TRasterizer::DrawBitmap(TBitmap32& Target, TRect Clip, const TMatrix& Transform, const TBitmap32& Src, TRectF Dest,
                             float Opacity) {
    if (Src.IsEmpty() || !(Dest.Width() > 0) || !(Dest.Height() > 0) || !std::isfinite(Dest.Width()) ||
        !std::isfinite(Dest.Height()))
        return;
    const TAffine M = TAffine::From(Transform);
    TAffine Inverse;
    if (!Prepare(Target, Clip, Opacity) || !M.Invert(Inverse)) return;
    if (&Src == &Target) {
        const TBitmap32 Copy = Src;  // the pixels read would already be overwritten
        return DrawBitmap(Target, Clip, Transform, Copy, Dest, Opacity);
    }
    // Source pixels per path unit, then per device pixel through the inverse transform.
    double Su = Src.Width() / static_cast<double>(Dest.Width()), Sv = Src.Height() / static_cast<double>(Dest.Height());
    TBitmapPaint Paint{&Target,
                       &Src,
                       Inverse.A * Su,
                       Inverse.C * Su,
                       (Inverse.E - Dest.Left) * Su,
                       Inverse.B * Sv,
                       Inverse.D * Sv,
                       (Inverse.F - Dest.Top) * Sv,
                       false,
                       0,
                       0,
                       &F->Constant};
    if (!std::isfinite(Paint.U0) || !std::isfinite(Paint.V0) || !std::isfinite(Paint.Ux) || !std::isfinite(Paint.Vy) ||
        !std::isfinite(Paint.Uy) || !std::isfinite(Paint.Vx))
        return;
    // Bilinear filtering reads two pixels per step: over longer steps it would skip pixels and
    // shimmer, so the source is halved until a device pixel spans at most two of its pixels.
    for (int Pass = 0;; ++Pass) {
        const TBitmap32& Current = *Paint.Source;
        const bool InX = std::hypot(Paint.Ux, Paint.Uy) > 2 && Current.Width() > 1;
        const bool InY = std::hypot(Paint.Vx, Paint.Vy) > 2 && Current.Height() > 1;
        if (!InX && !InY) break;
        TBitmap32& Next = F->Reduced[Pass % 2];
        Next = Halve(Current, InX, InY);
        const double Kx = Next.Width() / static_cast<double>(Current.Width());
        const double Ky = Next.Height() / static_cast<double>(Current.Height());
        Paint.Ux *= Kx;
        Paint.Uy *= Kx;
        Paint.U0 *= Kx;
        Paint.Vx *= Ky;
        Paint.Vy *= Ky;
        Paint.V0 *= Ky;
        Paint.Source = &Next;
    }
    if (Paint.Ux == 1 && Paint.Uy == 0 && Paint.Vx == 0 && Paint.Vy == 1 && Paint.U0 == std::floor(Paint.U0) &&
        Paint.V0 == std::floor(Paint.V0) && std::fabs(Paint.U0) < 1e9 && std::fabs(Paint.V0) < 1e9) {
        Paint.Exact = true;
        Paint.Dx = static_cast<int>(Paint.U0);
        Paint.Dy = static_cast<int>(Paint.V0);
    }
    const TPointD Corners[4] = {M.Apply(TPointF{Dest.Left, Dest.Top}), M.Apply(TPointF{Dest.Right, Dest.Top}),
                                M.Apply(TPointF{Dest.Right, Dest.Bottom}), M.Apply(TPointF{Dest.Left, Dest.Bottom})};
    F->Edges.Reset(Clip);
    F->Edges.Polygon(Corners, 4);
    F->Coverage.Render(F->Edges.Edges, Clip, TFillRule::NonZero, Opacity, Paint);
}

TPath StrokeToPath(const TPath& Path, const TPen& Pen, const TMatrix& Transform) {
    TPathSink Sink;
    std::vector<TStrokeVertex> Vertices;
    Stroke(Path, Pen, TAffine::From(Transform), TRectD{}, Sink, Vertices);
    return std::move(Sink.Path);
}

}  // namespace kovalix::ui
