#pragma once

#include <string_view>

#include "ui/canvas.h"

namespace kovalix {

// The check box and radio button pictures dark mode shows in place of the theme's light ones, drawn
// by us at the sizes CheckPictureSize picks (16 to 32 px): an unchecked box or ring in a light grey
// outline on a dark fill; a checked one filled in the highlight blue with a white tick or dot.

// The picture of Name ("CHECK_ON_20", "RADIO_OFF_16"... as CheckPictureName gives it), premultiplied,
// transparent around the shape; an empty bitmap for any other name.
ui::TBitmap32 DrawCheckPicture(std::string_view Name);
// The disabled look: every pixel grey by its brightness (GreyPixel), alpha kept.
void GreyCheckPicture(ui::TBitmap32& Picture);

}  // namespace kovalix
