#pragma once

#include <windows.h>

#include <cstdint>

#include "ui/canvas.h"
#include "ui/window.h"

// Small helpers shared by the toolkit's own-drawn controls (tool bar, value list): colours and fonts
// as the canvas takes them.
namespace kovalix::ui {

// A COLORREF (or a resolved TColor) as a canvas colour.
inline TColorA CanvasColor(COLORREF C, std::uint8_t Alpha = 255) { return TColorA::From(C & 0xFFFFFF, Alpha); }

inline TColorA SysCanvasColor(int Index, std::uint8_t Alpha = 255) { return CanvasColor(SystemColor(Index), Alpha); }

// The colour a solid (or system-colour) brush paints; Fallback for anything else.
inline COLORREF BrushColor(HBRUSH Brush, COLORREF Fallback) {
    LOGBRUSH Log{};
    if (Brush && GetObjectW(Brush, sizeof(Log), &Log) == sizeof(Log) && Log.lbStyle == BS_SOLID) return Log.lbColor;
    return Fallback;
}

// A control's font at a DPI, for the canvas (whose font size is the em height in pixels, as GDI's
// negative lfHeight is).
inline TFont CanvasFont(const TControlFont& F, int Dpi) {
    TFont Font;
    Font.Family = F.Family;
    Font.SizePx = static_cast<float>(F.SizePt) * static_cast<float>(Dpi) / 72.0f;
    Font.Bold = F.Bold;
    Font.Italic = F.Italic;
    Font.Underline = F.Underline;
    return Font;
}

// Blends Top over Bottom by Amount/255 (both opaque): hover and pressed fills from system colours.
inline TColorA MixColors(TColorA Bottom, TColorA Top, std::uint8_t Amount) {
    const auto Mix = [Amount](std::uint8_t B, std::uint8_t T) {
        return static_cast<std::uint8_t>((B * (255 - Amount) + T * Amount + 127) / 255);
    };
    return {Mix(Bottom.R, Top.R), Mix(Bottom.G, Top.G), Mix(Bottom.B, Top.B), 255};
}

}  // namespace kovalix::ui
