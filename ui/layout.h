#pragma once

#include <cstdint>
#include <span>

#include "ui/geometry.h"

// Placement of a parent's children: alignment to the parent's sides, anchors that keep distances
// across parent resizes, border spacing, size constraints, auto-size, and the flow panel's rows.
//
// The arithmetic is unit-free integer work. Design values are 96-dpi DIP; the control base scales
// each item once to device pixels with ScaleLayoutItem when a form is created (and from the old to the
// new DPI on WM_DPICHANGED) and then lays out in pixels, so the parent's pixel client size is used as
// it is and aligned children end exactly at its edges. The functions here neither fail nor allocate
// beyond small scratch lists; every size they produce is zero or more.
namespace kovalix::ui {

enum class TAlign : std::uint8_t { None, Top, Bottom, Left, Right, Client };

enum class TAnchor : std::uint8_t { Left = 1, Top = 2, Right = 4, Bottom = 8 };

// A set of anchors. TAnchors{} is empty: on that axis the control keeps its centre at the same
// proportion of the parent.
class TAnchors {
public:
    constexpr TAnchors() = default;
    constexpr TAnchors(TAnchor A) : FBits(static_cast<std::uint8_t>(A)) {}
    constexpr bool Has(TAnchor A) const { return (FBits & static_cast<std::uint8_t>(A)) != 0; }
    constexpr TAnchors operator|(TAnchors A) const { return FromBits(FBits | A.FBits); }
    constexpr bool operator==(const TAnchors&) const = default;

private:
    static constexpr TAnchors FromBits(int Bits) {
        TAnchors A;
        A.FBits = static_cast<std::uint8_t>(Bits);
        return A;
    }
    std::uint8_t FBits = 0;
};

constexpr TAnchors operator|(TAnchor A, TAnchor B) { return TAnchors(A) | TAnchors(B); }

inline constexpr TAnchors DefaultAnchors = TAnchor::Left | TAnchor::Top;

// Space kept around a control by aligned and flow layout; each side's space is Around plus that side.
// Unaligned controls sit at their bounds; their spacing counts only when a parent sizes to content.
struct TBorderSpacing {
    int Around = 0;
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;

    int LeftSpace() const { return Around + Left; }
    int TopSpace() const { return Around + Top; }
    int RightSpace() const { return Around + Right; }
    int BottomSpace() const { return Around + Bottom; }
    bool operator==(const TBorderSpacing&) const = default;
};

// 0 means no limit. A minimum above the maximum wins.
struct TSizeConstraints {
    int MinWidth = 0;
    int MinHeight = 0;
    int MaxWidth = 0;
    int MaxHeight = 0;

    int ClampWidth(int Width) const;
    int ClampHeight(int Height) const;
    TSize Clamp(TSize S) const { return {ClampWidth(S.Width), ClampHeight(S.Height)}; }
    bool operator==(const TSizeConstraints&) const = default;
};

// A parent's inner margin; aligned and flowed children stay inside it.
struct TPadding {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    bool operator==(const TPadding&) const = default;
};

// Where an unaligned control stood, and in how large a parent client area, when it was last placed by
// the program. Anchored distances are measured from this, never from the previous layout, so shrinking a
// parent until constraints bite and growing it back returns every control to where it was.
struct TAnchorBasis {
    TSize ParentSize;
    TRect Bounds;
    bool Valid = false;
    bool operator==(const TAnchorBasis&) const = default;
};

// One child as layout sees it; a control holds one and hands it to its parent's arrangement.
struct TLayoutItem {
    TRect Bounds;  // relative to the parent's client area; written by ArrangeChildren and FlowLayout
    TAlign Align = TAlign::None;
    TAnchors Anchors = DefaultAnchors;
    TBorderSpacing Spacing;
    TSizeConstraints Constraints;
    bool Visible = true;
    // The control's own ideal size, from its content (caption, font, children). An AutoSize item takes
    // it in every dimension that alignment or two opposite anchors do not fix; PreferredClientSize also
    // reads it for the stretched dimensions of aligned AutoSize items.
    bool AutoSize = false;
    TSize PreferredSize;
    TAnchorBasis AnchorBasis;

    // What the control base calls when the program moves the control or changes its anchors: the new
    // bounds (or anchors) take effect and become the basis for later parent resizes.
    void SetBounds(TRect R, TSize ParentClientSize);
    void SetAnchors(TAnchors A, TSize ParentClientSize);
    void RememberAnchorBasis(TSize ParentClientSize) { AnchorBasis = {ParentClientSize, Bounds, true}; }
};

// Places the visible items in a parent client area of ClientSize and writes their Bounds. Aligned items
// take space in this order: Top items stacked downward in the order of their current Top (ties by index),
// Bottom items upward by their current Bottom, then Left and Right the same way across the height that
// remains; Client items fill what is left. Unaligned items follow their anchors. Invisible items keep
// their bounds and take no space. Aligned items lose their anchor basis, so an item that becomes
// unaligned is anchored where it was last aligned; an unaligned item without a basis gets one from its
// current bounds and ClientSize.
void ArrangeChildren(TSize ClientSize, const TPadding& Padding, std::span<TLayoutItem> Items);

// The smallest client size that holds every visible item at its natural size: aligned items nested the
// way ArrangeChildren nests them, unaligned items where their anchors put them, with spacing and padding.
// Natural sizes: AutoSize items their PreferredSize, others their current size, except in a dimension
// that alignment or two anchors stretch, where they need only their minimum constraint (and unaligned
// stretched items their basis size). Arranged at this size, no item is squeezed below its natural size.
TSize PreferredClientSize(const TPadding& Padding, std::span<const TLayoutItem> Items);

// Flow panel: the first direction fills a row (or column), the second says where the next one goes.
enum class TFlowStyle : std::uint8_t {
    LeftRightTopBottom,
    RightLeftTopBottom,
    LeftRightBottomTop,
    RightLeftBottomTop,
    TopBottomLeftRight,
    BottomTopLeftRight,
    TopBottomRightLeft,
    BottomTopRightLeft,
};

struct TFlowOptions {
    TFlowStyle Style = TFlowStyle::LeftRightTopBottom;
    bool AutoWrap = true;  // start a new row when the next item would cross the far edge
};

// Flows the visible items (alignment and anchors are ignored) in a client area of ClientSize inside
// Padding, writes their Bounds and returns the client size that holds them all: the widest row (or
// tallest column) and the rows together, with padding. Items sit at the start of their row; an item
// wider than the room still gets a row of its own. Sizes come from AutoSize or the current bounds,
// clamped by constraints.
TSize FlowLayout(TSize ClientSize, const TPadding& Padding, const TFlowOptions& Options, std::span<TLayoutItem> Items);

// What FlowLayout would return, without moving anything: the preferred client size of an auto-size
// flow panel that wraps at ClientSize's width (or height, for column styles).
TSize FlowPreferredClientSize(TSize ClientSize, const TPadding& Padding, const TFlowOptions& Options,
                              std::span<const TLayoutItem> Items);

TPadding ScalePadding(const TPadding& Padding, int FromDpi, int ToDpi);

// Every length of an item: bounds and basis by their edges, spacing, constraints (a limit never
// becomes "none") and the preferred size. FromDpi is DefaultDpi when a form is created.
TLayoutItem ScaleLayoutItem(const TLayoutItem& Item, int FromDpi, int ToDpi);

}  // namespace kovalix::ui
