#pragma once

#include <cstdint>

#include "ui/canvas.h"

// The tray icon's picture: the program's logo for the logo styles of the tray icon, drawn from the
// embedded artwork. Portable; UI thread only (the parsed pictures are kept for the run).
namespace kovalix {

// The tray icon's picture for icon styles 0 to 2: the logo in colour (0) or one colour (1 dark,
// 2 light) rendered at SizePx. Only the colour logo turns grey (paused, a failed source, not the
// active instance); a failed remote source puts the close mark into the lower right quarter.
// Throws Exception when an embedded picture does not parse.
ui::TBitmap32 TrayIconImage(uint8_t GraphIconKind, ui::TSize SizePx, bool Greyed, bool SourceFailed);

}  // namespace kovalix
