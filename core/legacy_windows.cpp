#include "core/legacy_windows.h"

namespace kovalix {

// {FEEA54B4-D80F-41C7-87B9-DC08E6D3255F}
const CLSID TLegacyDeskBand::LegacyClassId = {
    0xFEEA54B4, 0xD80F, 0x41C7, {0x87, 0xB9, 0xDC, 0x08, 0xE6, 0xD3, 0x25, 0x5F}};

bool TLegacyDeskBand::Hide() {
    ITrayDeskBand* TrayDeskBand = nullptr;
    // The shell's object lives in Explorer; it may be offered in process or by a local server.
    const HRESULT Created = CoCreateInstance(CLSID_TrayDeskBand, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                             IID_ITrayDeskBand, reinterpret_cast<void**>(&TrayDeskBand));
    if (FAILED(Created)) return false;
    const bool Hidden = Hide(TrayDeskBand);
    TrayDeskBand->Release();
    return Hidden;
}

bool TLegacyDeskBand::Hide(ITrayDeskBand* TrayDeskBand) {
    if (!TrayDeskBand) return false;
    // IsDeskBandShown answers S_FALSE when the band is not shown: only S_OK counts.
    return TrayDeskBand->IsDeskBandShown(LegacyClassId) == S_OK && SUCCEEDED(TrayDeskBand->HideDeskBand(LegacyClassId));
}

}  // namespace kovalix
