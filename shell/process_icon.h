#pragma once

#include <cstdint>
#include <string>

#include "core/services/image_list.h"
#include "ui/image_list.h"

// ui/image_list.h brings windows.h, whose LoadImage macro would rename the override below.
#undef LoadImage

// Icons of executables for the lists that show applications, keyed by the executable's path and
// extracted once per cache. Image 0 is the "SERVICE" picture, which every process without an icon of
// its own (a service, a file that is gone) gets. Images are 16 x 16 DIP: the system's small icon at
// 96 DPI. User-interface thread only.
namespace kovalix {

class TProcessIconCache : public ui::TImageList, public TDynamicImageList<ui::TBitmap32> {
public:
    explicit TProcessIconCache(TComponent* Owner);

    std::int32_t DefaultIndex() const override { return 0; }

protected:
    // The small shell icon of the executable Key, at the list's pixel size for the screen's DPI.
    bool LoadImage(const std::string& Key, ui::TBitmap32& Bitmap) override;
    std::int32_t AddImage(const ui::TBitmap32& Bitmap) override { return Add(Bitmap); }
};

// The large and small icons at index 0 of a file, as the shell gives them, at the sizes asked for.
// False, with both bitmaps empty, when the file has no icon or either icon cannot be read.
bool ExtractFileIcons(const std::string& FileName, int LargePx, int SmallPx, ui::TBitmap32& Large,
                      ui::TBitmap32& Small);

}  // namespace kovalix
