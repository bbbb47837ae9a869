// Linux twin of the canvas factory: the portable rasteriser draws, and text, for want of the system's
// fonts, is measured with fixed metrics and not drawn.
#include <memory>

#include "ui/canvas.h"
#include "ui/raster_canvas.h"

namespace kovalix::ui {

std::unique_ptr<TCanvas> CreateCanvas(TBitmap32& Target) {
    return std::make_unique<TRasterCanvas>(Target, std::make_unique<TFixedPitchTextRenderer>());
}

}  // namespace kovalix::ui
