#pragma once

#include <string>

#include "ui/canvas.h"

// Pictures from files (BMP, PNG, JPEG, GIF, TIFF: whatever the system's codecs read) for backgrounds.
namespace kovalix::ui {

// Loads the first frame of a picture file into Out, premultiplied. A file that is missing, unreadable
// or not a picture the system can decode gives false and an empty Out; nothing throws. The Linux twin
// has no codecs and always gives false. Any thread.
bool LoadPictureFile(const std::string& FileNameUtf8, TBitmap32& Out);

}  // namespace kovalix::ui
