#pragma once

#include <cstdint>
#include <string>

#include "core/services/image_list.h"
#include "shell/geo_location_rules.h"
#include "ui/image_list.h"

// ui/image_list.h brings windows.h, whose LoadImage macro would rename the override below.
#undef LoadImage

namespace kovalix {

// Country flags of remote addresses for the connections window: asked for an address, it finds the
// address's country in the geolocation database beside the program (TGeoLocationLookup) and answers
// the index of that country's flag, rendered from the "FLAG_XX" pictures once per country. Images
// are 16 x 16 DIP with the 3:2 flag centred. Without a database every address gets -1. User-interface
// thread only.
class TGeoLocationCache : public ui::TImageList, public TDynamicImageList<ui::TBitmap32> {
public:
    explicit TGeoLocationCache(TComponent* Owner, const std::string& Folder = ProgramFolder());

    bool Available() const { return FLookup.Available(); }
    // The flag's index of the address's country, or DefaultIndex(): no database, no country in the
    // record, an error on the way, a country without a flag picture (not retried).
    std::int32_t GetImageIndex(const std::string& Address);

protected:
    // The flag "flag_" + Code at the list's pixel size for the screen's DPI; false when there is no
    // such picture or it does not render.
    bool LoadImage(const std::string& Code, ui::TBitmap32& Bitmap) override;
    std::int32_t AddImage(const ui::TBitmap32& Bitmap) override { return Add(Bitmap); }

private:
    TGeoLocationLookup FLookup;
};

}  // namespace kovalix
