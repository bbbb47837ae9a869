#include "core/legacy_windows.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "base/utf.h"
#include "core/db.h"
#include "core/legacy.h"

namespace kovalix {
namespace {

// A tray desk band object that answers as told and records what it was asked.
class TFakeTrayDeskBand : public ITrayDeskBand {
public:
    TFakeTrayDeskBand(HRESULT Shown, HRESULT HideResult) : FShown(Shown), FHide(HideResult) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** Object) override {
        *Object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE ShowDeskBand(REFCLSID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE HideDeskBand(REFCLSID Id) override {
        Hidden.push_back(Id);
        return FHide;
    }
    HRESULT STDMETHODCALLTYPE IsDeskBandShown(REFCLSID Id) override {
        Asked.push_back(Id);
        return FShown;
    }
    HRESULT STDMETHODCALLTYPE DeskBandRegistrationChanged() override { return S_OK; }

    std::vector<CLSID> Asked, Hidden;

private:
    HRESULT FShown, FHide;
};

TEST(LegacyDeskBand, IsHiddenOnlyWhenTheShellSaysItIsShownAndHidesIt) {
    struct TCase {
        HRESULT Shown, Hide;
        bool Result;
        size_t HideCalls;
    };
    // S_FALSE is "not shown": a success code, so a check with SUCCEEDED would hide a hidden band.
    const TCase Cases[] = {
        {S_OK, S_OK, true, 1},
        {S_FALSE, S_OK, false, 0},
        {E_FAIL, S_OK, false, 0},
        {S_OK, E_FAIL, false, 1},
    };
    for (const TCase& Case : Cases) {
        TFakeTrayDeskBand Band(Case.Shown, Case.Hide);
        EXPECT_EQ(TLegacyDeskBand::Hide(&Band), Case.Result) << std::hex << Case.Shown << " " << Case.Hide;
        ASSERT_EQ(Band.Asked.size(), 1u);
        EXPECT_TRUE(IsEqualCLSID(Band.Asked[0], TLegacyDeskBand::LegacyClassId));
        EXPECT_EQ(Band.Hidden.size(), Case.HideCalls);
        for (const CLSID& Id : Band.Hidden) EXPECT_TRUE(IsEqualCLSID(Id, TLegacyDeskBand::LegacyClassId));
    }
}

// No tray desk band object (wine has none; nor has a shell other than the system's): False, no error.
TEST(LegacyDeskBand, AShellWithoutTheTrayDeskBandObjectAnswersFalse) {
    EXPECT_FALSE(TLegacyDeskBand::Hide(nullptr));
    const HRESULT Com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    EXPECT_FALSE(TLegacyDeskBand::Hide());
    if (SUCCEEDED(Com)) CoUninitialize();
}

// The legacy database lies beside the usage database, in the all-users application data folder.
TEST(LegacyData, TheLegacyFileIsLookedForInTheSharedDataFolder) {
    wchar_t Common[MAX_PATH] = {};
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, Common), S_OK);
    const std::string Folder = WideToUtf8(Common) + "\\Quellnor\\Kovalix";
    EXPECT_EQ(TLegacyData::DefaultFileName(), Folder + "\\Kovalix.DB");
    EXPECT_EQ(DefaultUsageDBFileName(), Folder + "\\Kovalix.db3");
}

}  // namespace
}  // namespace kovalix
