/*
 * Computes child bounds for a container in two modes. ArrangeChildren stacks aligned items inward
 * from the padded client edges (Top, then Bottom, Left, Right), gives Client items the room that
 * remains, and places unaligned items by their anchors against a basis remembered from an earlier
 * placement. PreferredClientSize runs the same rules backwards to find the client size the items
 * need. FlowLayout and FlowPreferredClientSize share ComputeFlow to place items in wrapping rows
 * or columns. ScalePadding and ScaleLayoutItem move every length an item holds to another DPI.
 */
#include "ui/layout.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace kovalix::ui {

namespace {

// Max and Min apply only when positive, so 0 means no limit. Min is applied last and wins over a
// smaller Max: Length 50 with Min 80 and Max 60 gives 80. The result is never negative.
int ClampLength(int Length, int Min, int Max) {
    if (Max > 0) Length = std::min(Length, Max);
    if (Min > 0) Length = std::max(Length, Min);
    return std::max(Length, 0);
}

// Rounds halves away from zero for a positive D: RoundDiv(5, 2) is 3 and RoundDiv(-5, 2) is -3.
long long RoundDiv(long long N, long long D) { return N >= 0 ? (N + D / 2) / D : -((-N + D / 2) / D); }

// Rounds toward minus infinity for a positive D: FloorDiv(-3, 2) is -2, where plain division gives
// -1.
long long FloorDiv(long long N, long long D) { return N >= 0 ? N / D : -((-N + D - 1) / D); }

// One axis of an unaligned item. Near and Far are the anchors at the start and end of the axis.
struct TAxis {
    bool Near = false;
    bool Far = false;
    // The item's edges and the parent's length at the time the basis was remembered. Every
    // placement is measured from these, not from the item's current bounds.
    int BasisStart = 0;
    int BasisEnd = 0;
    int BasisParent = 0;
    int Length = 0;  // used where the anchors do not stretch the item
    // Constraint limits, passed to ClampLength, where 0 means none.
    int Min = 0;
    int Max = 0;
};

// Returns {start, end}.
std::pair<int, int> PlaceOnAxis(const TAxis& A, int Parent) {
    // The gap from the item's far edge to the parent's far edge in the basis, which a far anchor
    // keeps constant.
    const int FarDistance = A.BasisParent - A.BasisEnd;
    // With both anchors the item stretches, keeping its start and its far distance. Basis 10..90
    // in a parent of 100 becomes 10..190 in a parent of 200.
    if (A.Near && A.Far) {
        const int Length = ClampLength(Parent - FarDistance - A.BasisStart, A.Min, A.Max);
        return {A.BasisStart, A.BasisStart + Length};
    }
    const int Length = ClampLength(A.Length, A.Min, A.Max);
    // With the far anchor only, the far distance is kept and the item keeps its own length, so it
    // moves with the far edge.
    if (A.Far) return {Parent - FarDistance - Length, Parent - FarDistance};
    if (A.Near) return {A.BasisStart, A.BasisStart + Length};
    // Twice the centre keeps odd widths exact; a basis taken in an empty parent has no proportion to
    // keep, so the centre then moves by half the growth.
    const long long Centre2 = static_cast<long long>(A.BasisStart) + A.BasisEnd;
    // With neither anchor the centre keeps its proportion of the parent. Basis 10..30 in 100 gives
    // Centre2 40; in a parent of 200, NewCentre2 is 80, and a length of 20 starts at 30, giving
    // 30..50.
    const long long NewCentre2 =
        A.BasisParent > 0 ? RoundDiv(Centre2 * Parent, A.BasisParent) : Centre2 + Parent - A.BasisParent;
    // FloorDiv keeps halving consistent below zero: NewCentre2 minus Length of -1 gives a start of
    // -1, not 0.
    const int Start = static_cast<int>(FloorDiv(NewCentre2 - Length, 2));
    return {Start, Start + Length};
}

// If the item has no valid basis, one is remembered at the current client size before placing. An
// auto-sized item uses its preferred size and any other its current size on axes its anchors do
// not stretch. Unaligned items measure against the whole client, padding included.
void PlaceUnaligned(TLayoutItem& It, TSize Client) {
    if (!It.AnchorBasis.Valid) It.RememberAnchorBasis(Client);
    const TAnchorBasis& B = It.AnchorBasis;
    const TSize Own = It.AutoSize ? It.PreferredSize : It.Bounds.Size();
    const TSizeConstraints& C = It.Constraints;
    const auto [Left, Right] =
        PlaceOnAxis({It.Anchors.Has(TAnchor::Left), It.Anchors.Has(TAnchor::Right), B.Bounds.Left, B.Bounds.Right,
                     B.ParentSize.Width, Own.Width, C.MinWidth, C.MaxWidth},
                    Client.Width);
    const auto [Top, Bottom] = PlaceOnAxis({It.Anchors.Has(TAnchor::Top), It.Anchors.Has(TAnchor::Bottom), B.Bounds.Top,
                                            B.Bounds.Bottom, B.ParentSize.Height, Own.Height, C.MinHeight, C.MaxHeight},
                                           Client.Height);
    It.Bounds = {Left, Top, Right, Bottom};
}

// Indexes of the visible items with alignment A, in stacking order: ascending Key, ties by index.
template <typename TKey>
std::vector<size_t> StackOrder(std::span<TLayoutItem> Items, TAlign A, TKey Key) {
    std::vector<size_t> Order;
    for (size_t I = 0; I < Items.size(); ++I)
        if (Items[I].Visible && Items[I].Align == A) Order.push_back(I);
    std::stable_sort(Order.begin(), Order.end(), [&](size_t X, size_t Y) { return Key(Items[X]) < Key(Items[Y]); });
    return Order;
}

// The size an item keeps in a dimension that its alignment does not stretch.
int OwnWidth(const TLayoutItem& It) {
    // Auto-sized items take their preferred size and others their current one, clamped by their
    // constraints.
    return It.Constraints.ClampWidth(It.AutoSize ? It.PreferredSize.Width : It.Bounds.Width());
}
int OwnHeight(const TLayoutItem& It) {
    return It.Constraints.ClampHeight(It.AutoSize ? It.PreferredSize.Height : It.Bounds.Height());
}

// The size an item needs in a dimension that its alignment stretches.
int StretchedNeedWidth(const TLayoutItem& It) {
    // Only an auto-sized item asks for its preferred size. Any other needs just its minimum
    // constraint, because the stretch gives it whatever room there is.
    return It.Constraints.ClampWidth(It.AutoSize ? It.PreferredSize.Width : 0);
}
int StretchedNeedHeight(const TLayoutItem& It) {
    return It.Constraints.ClampHeight(It.AutoSize ? It.PreferredSize.Height : 0);
}

// One axis of an unaligned item's need: the parent length that keeps it at its natural size and clear
// of the near side's padding and spacing.
int UnalignedNeed(const TAxis& A, bool HasBasis, int CurrentStart, int NearPad, int NearSpace, int FarPad,
                  int FarSpace) {
    const int Length = ClampLength(A.Length, A.Min, A.Max);
    // A far-anchored item with a basis keeps its far distance, so its need is start plus length
    // plus that distance. Without a near anchor, the start is taken as the near padding plus
    // spacing, the closest it may sit.
    if (A.Far && HasBasis) {
        const int FarDistance = A.BasisParent - A.BasisEnd;
        return (A.Near ? A.BasisStart : NearPad + NearSpace) + Length + FarDistance;
    }
    // Otherwise the need runs from the start to the far edge plus spacing and padding. For
    // example, a near-only start of 20, length 50, far spacing 4 and far padding 8 needs 82.
    const int Start = A.Near && HasBasis ? A.BasisStart : CurrentStart;
    return Start + Length + FarSpace + FarPad;
}

TSize UnalignedNeed(const TLayoutItem& It, const TPadding& P) {
    const TAnchorBasis& B = It.AnchorBasis;
    const TBorderSpacing& S = It.Spacing;
    const TSizeConstraints& C = It.Constraints;
    // Stretching counts only with a valid basis; without one, the item's current size stands.
    const bool StretchX = It.Anchors.Has(TAnchor::Left) && It.Anchors.Has(TAnchor::Right) && B.Valid;
    const bool StretchY = It.Anchors.Has(TAnchor::Top) && It.Anchors.Has(TAnchor::Bottom) && B.Valid;
    // Stretched and not auto-sized: the size it had when placed.
    const int W = It.AutoSize ? It.PreferredSize.Width : StretchX ? B.Bounds.Width() : It.Bounds.Width();
    const int H = It.AutoSize ? It.PreferredSize.Height : StretchY ? B.Bounds.Height() : It.Bounds.Height();
    const TAxis X{It.Anchors.Has(TAnchor::Left),
                  It.Anchors.Has(TAnchor::Right),
                  B.Bounds.Left,
                  B.Bounds.Right,
                  B.ParentSize.Width,
                  W,
                  C.MinWidth,
                  C.MaxWidth};
    const TAxis Y{It.Anchors.Has(TAnchor::Top),
                  It.Anchors.Has(TAnchor::Bottom),
                  B.Bounds.Top,
                  B.Bounds.Bottom,
                  B.ParentSize.Height,
                  H,
                  C.MinHeight,
                  C.MaxHeight};
    return {UnalignedNeed(X, B.Valid, It.Bounds.Left, P.Left, S.LeftSpace(), P.Right, S.RightSpace()),
            UnalignedNeed(Y, B.Valid, It.Bounds.Top, P.Top, S.TopSpace(), P.Bottom, S.BottomSpace())};
}

// The directions of a flow style. ComputeFlow lays items out forward and uses these flags to
// mirror their positions.
struct TFlowGeometry {
    bool Horizontal;    // rows of items side by side, else columns
    bool MainForward;   // left to right, or top to bottom
    bool CrossForward;  // rows go downward, or columns rightward
};

TFlowGeometry GeometryOf(TFlowStyle S) {
    switch (S) {
        case TFlowStyle::LeftRightTopBottom:
            return {true, true, true};
        case TFlowStyle::RightLeftTopBottom:
            return {true, false, true};
        case TFlowStyle::LeftRightBottomTop:
            return {true, true, false};
        case TFlowStyle::RightLeftBottomTop:
            return {true, false, false};
        case TFlowStyle::TopBottomLeftRight:
            return {false, true, true};
        case TFlowStyle::BottomTopLeftRight:
            return {false, false, true};
        case TFlowStyle::TopBottomRightLeft:
            return {false, true, false};
        case TFlowStyle::BottomTopRightLeft:
            return {false, false, false};
    }
    // Reached only for a value outside the enum, which is treated as left to right, top to bottom.
    return {true, true, true};
}

// Lays the flow out along a main axis that always runs forward from 0, then mirrors it into the
// requested directions; spacing sides are swapped along with the axes, so an item's left spacing stays
// on its left whichever way the row runs. Invisible items keep their bounds in Out.
TSize ComputeFlow(TSize Client, const TPadding& Pad, const TFlowOptions& Options, std::span<const TLayoutItem> Items,
                  std::vector<TRect>& Out) {
    const TFlowGeometry G = GeometryOf(Options.Style);
    // The padded area. Room is its length on the main axis, held at 0 or more.
    const TRect Inner{Pad.Left, Pad.Top, Client.Width - Pad.Right, Client.Height - Pad.Bottom};
    const int Room = std::max(0, G.Horizontal ? Inner.Width() : Inner.Height());
    // Pos is the main offset within the current row and CrossPos the start of that row on the
    // cross axis. RowThickness is the thickest item of the row, spacing included, and MaxMain the
    // longest row so far.
    int Pos = 0, CrossPos = 0, RowThickness = 0, RowCount = 0, MaxMain = 0;
    Out.clear();
    for (const TLayoutItem& It : Items) {
        // Every item gets an entry, so Out stays parallel to Items by index; hidden items keep
        // their bounds.
        Out.push_back(It.Bounds);
        if (!It.Visible) continue;
        const TSize Size = It.Constraints.Clamp(It.AutoSize ? It.PreferredSize : It.Bounds.Size());
        const TBorderSpacing& S = It.Spacing;
        const int Len = G.Horizontal ? Size.Width : Size.Height;
        const int CrossLen = G.Horizontal ? Size.Height : Size.Width;
        // Spacing sides follow the run direction, so in a right-to-left row the item's right
        // spacing comes first.
        const int Before = G.Horizontal ? (G.MainForward ? S.LeftSpace() : S.RightSpace())
                                        : (G.MainForward ? S.TopSpace() : S.BottomSpace());
        const int After = G.Horizontal ? (G.MainForward ? S.RightSpace() : S.LeftSpace())
                                       : (G.MainForward ? S.BottomSpace() : S.TopSpace());
        const int CrossBefore = G.Horizontal ? (G.CrossForward ? S.TopSpace() : S.BottomSpace())
                                             : (G.CrossForward ? S.LeftSpace() : S.RightSpace());
        const int CrossAfter = G.Horizontal ? (G.CrossForward ? S.BottomSpace() : S.TopSpace())
                                            : (G.CrossForward ? S.RightSpace() : S.LeftSpace());
        const int Extent = Before + Len + After;
        // A row wraps only after it holds at least one item, so an item longer than Room still
        // gets a row to itself. The new row starts past the previous row's thickness.
        if (Options.AutoWrap && RowCount > 0 && Pos + Extent > Room) {
            CrossPos += RowThickness;
            Pos = RowThickness = RowCount = 0;
        }
        const int MainStart = Pos + Before, CrossStart = CrossPos + CrossBefore;
        Pos += Extent;
        ++RowCount;
        MaxMain = std::max(MaxMain, Pos);
        RowThickness = std::max(RowThickness, CrossBefore + CrossLen + CrossAfter);

        int X, Y;
        if (G.Horizontal) {
            // A backward axis measures from the far inner edge. With Inner.Right 100, MainStart 5
            // and Len 30, X is 65, which leaves the item's right edge 5 in from the edge.
            X = G.MainForward ? Inner.Left + MainStart : Inner.Right - MainStart - Len;
            Y = G.CrossForward ? Inner.Top + CrossStart : Inner.Bottom - CrossStart - CrossLen;
        } else {
            Y = G.MainForward ? Inner.Top + MainStart : Inner.Bottom - MainStart - Len;
            X = G.CrossForward ? Inner.Left + CrossStart : Inner.Right - CrossStart - CrossLen;
        }
        Out.back() = TRect::FromPointSize({X, Y}, Size);
    }
    // The returned size covers the longest row and the thickness of all rows, plus padding.
    const int CrossTotal = CrossPos + RowThickness;
    return G.Horizontal ? TSize{MaxMain + Pad.Left + Pad.Right, CrossTotal + Pad.Top + Pad.Bottom}
                        : TSize{CrossTotal + Pad.Left + Pad.Right, MaxMain + Pad.Top + Pad.Bottom};
}

// Positive limits are scaled but kept at 1 or more, since 0 would mean no limit. A limit of 1 from
// 96 to 40 dpi rounds to 0 and becomes 1. Zero or negative limits pass unchanged.
int ScaleLimit(int Limit, int FromDpi, int ToDpi) {
    return Limit > 0 ? std::max(1, ScaleBetween(Limit, FromDpi, ToDpi)) : Limit;
}

}  // namespace

int TSizeConstraints::ClampWidth(int Width) const { return ClampLength(Width, MinWidth, MaxWidth); }
int TSizeConstraints::ClampHeight(int Height) const { return ClampLength(Height, MinHeight, MaxHeight); }

// Stores the bounds and records the anchor basis at the given parent size, so later arrangements
// measure anchored moves from here.
void TLayoutItem::SetBounds(TRect R, TSize ParentClientSize) {
    Bounds = R;
    RememberAnchorBasis(ParentClientSize);
}

// Changing the anchors takes a new basis as well, so the new anchors keep the item's present
// distances rather than older ones.
void TLayoutItem::SetAnchors(TAnchors A, TSize ParentClientSize) {
    Anchors = A;
    RememberAnchorBasis(ParentClientSize);
}

void ArrangeChildren(TSize ClientSize, const TPadding& Padding, std::span<TLayoutItem> Items) {
    // The room not yet taken. Once aligned items overflow it, it turns inside out; every stretched
    // size below is clamped, so later items get zero room rather than a negative size.
    TRect Free{Padding.Left, Padding.Top, ClientSize.Width - Padding.Right, ClientSize.Height - Padding.Bottom};

    // Top items stack from the top, ordered by their current Top so the arrangement keeps their
    // visual order. Each spans the free width less its side spacing and keeps its own height;
    // Free.Top then moves below it and its bottom spacing.
    for (size_t I : StackOrder(Items, TAlign::Top, [](const TLayoutItem& It) { return It.Bounds.Top; })) {
        TLayoutItem& It = Items[I];
        const TBorderSpacing& S = It.Spacing;
        const int W = It.Constraints.ClampWidth(Free.Width() - S.LeftSpace() - S.RightSpace());
        It.Bounds = TRect::FromPointSize({Free.Left + S.LeftSpace(), Free.Top + S.TopSpace()}, {W, OwnHeight(It)});
        Free.Top = It.Bounds.Bottom + S.BottomSpace();
    }
    // Bottom items sort by negated Bottom, so the lowest one stacks against the bottom edge first.
    for (size_t I : StackOrder(Items, TAlign::Bottom, [](const TLayoutItem& It) { return -It.Bounds.Bottom; })) {
        TLayoutItem& It = Items[I];
        const TBorderSpacing& S = It.Spacing;
        const int W = It.Constraints.ClampWidth(Free.Width() - S.LeftSpace() - S.RightSpace());
        const int H = OwnHeight(It);
        It.Bounds = TRect::FromPointSize({Free.Left + S.LeftSpace(), Free.Bottom - S.BottomSpace() - H}, {W, H});
        Free.Bottom = It.Bounds.Top - S.TopSpace();
    }
    // Left and Right items come after Top and Bottom items, so they span only the height left
    // between them.
    for (size_t I : StackOrder(Items, TAlign::Left, [](const TLayoutItem& It) { return It.Bounds.Left; })) {
        TLayoutItem& It = Items[I];
        const TBorderSpacing& S = It.Spacing;
        const int H = It.Constraints.ClampHeight(Free.Height() - S.TopSpace() - S.BottomSpace());
        It.Bounds = TRect::FromPointSize({Free.Left + S.LeftSpace(), Free.Top + S.TopSpace()}, {OwnWidth(It), H});
        Free.Left = It.Bounds.Right + S.RightSpace();
    }
    for (size_t I : StackOrder(Items, TAlign::Right, [](const TLayoutItem& It) { return -It.Bounds.Right; })) {
        TLayoutItem& It = Items[I];
        const TBorderSpacing& S = It.Spacing;
        const int W = OwnWidth(It);
        const int H = It.Constraints.ClampHeight(Free.Height() - S.TopSpace() - S.BottomSpace());
        It.Bounds = TRect::FromPointSize({Free.Right - S.RightSpace() - W, Free.Top + S.TopSpace()}, {W, H});
        Free.Right = It.Bounds.Left - S.LeftSpace();
    }
    // Client items take the free rectangle that is left, less their spacing. Every visible aligned
    // item's anchor basis is invalidated here, so a new one is taken if the item is later placed
    // unaligned.
    for (TLayoutItem& It : Items) {
        if (!It.Visible || It.Align == TAlign::None) continue;
        if (It.Align == TAlign::Client) {
            const TBorderSpacing& S = It.Spacing;
            const TSize Size = It.Constraints.Clamp(
                {Free.Width() - S.LeftSpace() - S.RightSpace(), Free.Height() - S.TopSpace() - S.BottomSpace()});
            It.Bounds = TRect::FromPointSize({Free.Left + S.LeftSpace(), Free.Top + S.TopSpace()}, Size);
        }
        It.AnchorBasis.Valid = false;
    }
    // Unaligned items come last and use the whole client size, not the room the aligned items
    // left.
    for (TLayoutItem& It : Items)
        if (It.Visible && It.Align == TAlign::None) PlaceUnaligned(It, ClientSize);
}

TSize PreferredClientSize(const TPadding& Padding, std::span<const TLayoutItem> Items) {
    // Inside out: the client items, then the left and right ones around them, then the top and bottom
    // ones spanning the whole width.
    TSize Inner;
    // Client items share the same free area, so the largest need counts, not the sum.
    for (const TLayoutItem& It : Items) {
        if (!It.Visible || It.Align != TAlign::Client) continue;
        const TBorderSpacing& S = It.Spacing;
        Inner.Width = std::max(Inner.Width, S.LeftSpace() + StretchedNeedWidth(It) + S.RightSpace());
        Inner.Height = std::max(Inner.Height, S.TopSpace() + StretchedNeedHeight(It) + S.BottomSpace());
    }
    // Left and Right items sit side by side, so their widths add while the height is the tallest
    // need.
    for (const TLayoutItem& It : Items) {
        if (!It.Visible || (It.Align != TAlign::Left && It.Align != TAlign::Right)) continue;
        const TBorderSpacing& S = It.Spacing;
        Inner.Width += S.LeftSpace() + OwnWidth(It) + S.RightSpace();
        Inner.Height = std::max(Inner.Height, S.TopSpace() + StretchedNeedHeight(It) + S.BottomSpace());
    }
    for (const TLayoutItem& It : Items) {
        if (!It.Visible || (It.Align != TAlign::Top && It.Align != TAlign::Bottom)) continue;
        const TBorderSpacing& S = It.Spacing;
        Inner.Height += S.TopSpace() + OwnHeight(It) + S.BottomSpace();
        Inner.Width = std::max(Inner.Width, S.LeftSpace() + StretchedNeedWidth(It) + S.RightSpace());
    }
    TSize Need{Inner.Width + Padding.Left + Padding.Right, Inner.Height + Padding.Top + Padding.Bottom};
    // Unaligned items can only enlarge the need: each axis takes the larger of the aligned need
    // and the size that keeps that item at its natural size.
    for (const TLayoutItem& It : Items) {
        if (!It.Visible || It.Align != TAlign::None) continue;
        const TSize N = UnalignedNeed(It, Padding);
        Need = {std::max(Need.Width, N.Width), std::max(Need.Height, N.Height)};
    }
    // Clamped so that negative spacing or padding never yields a negative size.
    return {std::max(Need.Width, 0), std::max(Need.Height, 0)};
}

// ComputeFlow yields one rectangle per item in order, and they are copied back here. The returned
// size is what the flow needs, which may exceed ClientSize.
TSize FlowLayout(TSize ClientSize, const TPadding& Padding, const TFlowOptions& Options, std::span<TLayoutItem> Items) {
    std::vector<TRect> Placed;
    const TSize Need = ComputeFlow(ClientSize, Padding, Options, Items, Placed);
    for (size_t I = 0; I < Items.size(); ++I) Items[I].Bounds = Placed[I];
    return Need;
}

// The same pass with the rectangles discarded. It depends on ClientSize because the room decides
// where rows wrap.
TSize FlowPreferredClientSize(TSize ClientSize, const TPadding& Padding, const TFlowOptions& Options,
                              std::span<const TLayoutItem> Items) {
    std::vector<TRect> Placed;
    return ComputeFlow(ClientSize, Padding, Options, Items, Placed);
}

// Each side is scaled on its own with ScaleBetween's rounding.
TPadding ScalePadding(const TPadding& P, int FromDpi, int ToDpi) {
    return {ScaleBetween(P.Left, FromDpi, ToDpi), ScaleBetween(P.Top, FromDpi, ToDpi),
            ScaleBetween(P.Right, FromDpi, ToDpi), ScaleBetween(P.Bottom, FromDpi, ToDpi)};
}

// Copies the item and scales every length it holds. Visible, Align, Anchors and the basis's Valid
// flag carry over unchanged.
TLayoutItem ScaleLayoutItem(const TLayoutItem& Item, int FromDpi, int ToDpi) {
    TLayoutItem R = Item;
    R.Bounds = ScaleBetween(Item.Bounds, FromDpi, ToDpi);
    R.PreferredSize = ScaleBetween(Item.PreferredSize, FromDpi, ToDpi);
    const TBorderSpacing& S = Item.Spacing;
    // Each spacing field, Around included, is scaled separately.
    R.Spacing = {ScaleBetween(S.Around, FromDpi, ToDpi), ScaleBetween(S.Left, FromDpi, ToDpi),
                 ScaleBetween(S.Top, FromDpi, ToDpi), ScaleBetween(S.Right, FromDpi, ToDpi),
                 ScaleBetween(S.Bottom, FromDpi, ToDpi)};
    const TSizeConstraints& C = Item.Constraints;
    R.Constraints = {ScaleLimit(C.MinWidth, FromDpi, ToDpi), ScaleLimit(C.MinHeight, FromDpi, ToDpi),
                     ScaleLimit(C.MaxWidth, FromDpi, ToDpi), ScaleLimit(C.MaxHeight, FromDpi, ToDpi)};
    // The parent size scales as the far edge of the parent, so a far-anchored item keeps its scaled
    // distance exactly: Scale(parent) - Scale(right edge).
    R.AnchorBasis.ParentSize = ScaleBetween(Item.AnchorBasis.ParentSize, FromDpi, ToDpi);
    R.AnchorBasis.Bounds = ScaleBetween(Item.AnchorBasis.Bounds, FromDpi, ToDpi);
    return R;
}

}  // namespace kovalix::ui
