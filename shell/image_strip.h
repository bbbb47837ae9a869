#pragma once

#include <string_view>

namespace kovalix {
namespace ui {
class TImageList;
}

// Fills an image list from one of the program's SVG strips: a single row of Count square images in
// image-list order. Each size the list asks for is drawn once and cut into images.
void AddSvgStripImages(ui::TImageList& List, std::string_view Resource, int Count);

}  // namespace kovalix
