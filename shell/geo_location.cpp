/*
 * Turns an address into the index of its country's flag. The lookup gives a lower-case code, and
 * the dynamic list's own GetImageIndex is handed that code; LoadImage renders the flag when that
 * list asks for it.
 */
#include "shell/geo_location.h"

#include "shell/svg_renderer.h"
#include "ui/application.h"

namespace kovalix {

TGeoLocationCache::TGeoLocationCache(TComponent* Owner, const std::string& Folder)
    : ui::TImageList(Owner, 16, 16), FLookup(Folder) {}

std::int32_t TGeoLocationCache::GetImageIndex(const std::string& Address) {
    const std::string Code = FLookup.CountryCode(Address);
    if (Code.empty()) return DefaultIndex();
    return TDynamicImageList::GetImageIndex(Code);
}

bool TGeoLocationCache::LoadImage(const std::string& Code, ui::TBitmap32& Bitmap) {
    try {
        // The pixel size is taken from the screen's DPI on each call. A code "de" asks for the
        // resource "flag_de".
        Bitmap = SVGRenderer().RenderResource("flag_" + Code, SizePx(ui::Screen().PixelsPerInch(false)), false);
        return !Bitmap.IsEmpty();
    } catch (const Exception&) {
        return false;  // no such flag, or a picture that does not parse
    }
}

}  // namespace kovalix
