// What dark mode needs, under wine: its uxtheme lacks the ordinals, so dark mode is not offered; with
// the ordinals given through the seam it is, and the build decides which slot ordinal 135 fills.
#include <gtest/gtest.h>

#include <set>

#include "shell/dark_mode.h"

namespace kovalix {
namespace {

// Any non-null entry point: the check only asks whether one exists.
INT_PTR WINAPI Present() { return 0; }
FARPROC Dummy() { return &Present; }

class DarkModeTest : public testing::Test {
protected:
    void TearDown() override { TDarkMode::SetLookupSeam(nullptr, 0); }
};

TEST_F(DarkModeTest, WinesUxThemeDoesNotOfferDarkMode) {
    LoadLibraryW(L"uxtheme.dll");
    TDarkMode::SetLookupSeam(nullptr, 0);
    EXPECT_FALSE(TDarkMode::IsSupported());
}

TEST_F(DarkModeTest, SupportedWithEveryOrdinalOnBuild17763AndLater) {
    struct TCase {
        DWORD Build;
        std::set<WORD> Present;
        bool Expected;
    };
    const TCase Cases[] = {
        {19041, {104, 133, 135, 136}, true},  {17763, {104, 133, 135, 136}, true},
        {17134, {104, 133, 135, 136}, false},  // before 1809
        {19041, {104, 135, 136}, false},      {19041, {104, 133, 136}, false},
        {19041, {133, 135, 136}, false},      {19041, {104, 133, 135}, false},
    };
    for (const TCase& C : Cases) {
        std::set<WORD> Asked;
        TDarkMode::SetLookupSeam(
            [&](WORD Ordinal) {
                Asked.insert(Ordinal);
                return C.Present.count(Ordinal) ? Dummy() : nullptr;
            },
            C.Build);
        EXPECT_EQ(TDarkMode::IsSupported(), C.Expected) << C.Build << " with " << C.Present.size() << " ordinals";
        EXPECT_EQ(TDarkMode::IsSupported(), C.Expected) << "asked once";
        EXPECT_EQ(Asked.empty(), C.Build < 17763) << C.Build;
    }
}

}  // namespace
}  // namespace kovalix
