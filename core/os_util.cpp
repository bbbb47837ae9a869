#include "core/os_util.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace kovalix {

std::string TOSUtil::GetDataFolder(const std::string& Company, const std::string& Product) const {
    std::string Result = GetCommonDataFolder();
    if (Result.empty()) return Result;
    if (!Company.empty()) Result += PathDelim + Company;
    if (!Product.empty()) Result += PathDelim + Product;
    return Result;
}

bool WindowsVersionAtLeast(const TWindowsVersion& Version, uint32_t Major, uint32_t Minor, uint32_t Build) {
    if (Version.Major != Major) return Version.Major > Major;
    if (Version.Minor != Minor) return Version.Minor > Minor;
    return Version.Build >= Build;
}

bool TOSUtil::IsWindows10OrLater() const { return WindowsVersionAtLeast(GetWindowsVersion(), 10, 0, 0); }

bool TOSUtil::IsWindows11() const {
    const TWindowsVersion Version = GetWindowsVersion();
    return WindowsVersionAtLeast(Version, 10, 0, 0) && Version.Build >= 22000;
}

TOSUtil& OSUtilInstance() {
    static const std::unique_ptr<TOSUtil> Instance = TOSUtil::CreatePlatform();
    return *Instance;
}

void THotKeyGrabber::SetShortCut(uint16_t Value) {
    FShortCut = Value;
    FKey = static_cast<uint8_t>(Value & 0xFF);
    FShift = 0;
    if (Value & scShift) FShift |= ssShift;
    if (Value & scAlt) FShift |= ssAlt;
    if (Value & scCtrl) FShift |= ssCtrl;
    if (Value & scMeta) FShift |= ssMeta;
    Register();
}

namespace {

std::atomic<THotKeyErrorHandler> CurrentHotKeyErrorHandler{nullptr};

uint8_t Red(TColor C) { return static_cast<uint8_t>(C); }
uint8_t Green(TColor C) { return static_cast<uint8_t>(C >> 8); }
uint8_t Blue(TColor C) { return static_cast<uint8_t>(C >> 16); }

TColor MakeColor(int R, int G, int B) {
    return static_cast<TColor>(R & 0xFF) | static_cast<TColor>(G & 0xFF) << 8 | static_cast<TColor>(B & 0xFF) << 16;
}

// Only out-of-range arguments get here with values outside 0..255 (or NaN).
int ClampByte(double Value) {
    if (!(Value > 0)) return 0;
    return Value > 255 ? 255 : static_cast<int>(Value);
}

// A x B / C in floating point, rounded half away from zero (std::round, not the ties-to-even of
// nearbyint); -1 when C is 0 or the result does not fit, as the Windows function answers.
int MulDiv(int A, int B, int C) {
    if (C == 0) return -1;
    const double Result = std::round(static_cast<double>(A) * B / C);
    if (Result < std::numeric_limits<int>::min() || Result > std::numeric_limits<int>::max()) return -1;
    return static_cast<int>(Result);
}

}  // namespace

void SetHotKeyErrorHandler(THotKeyErrorHandler Handler) { CurrentHotKeyErrorHandler = Handler; }

THotKeyErrorHandler HotKeyErrorHandler() { return CurrentHotKeyErrorHandler; }

TColor ColorToRGB(TColor Color) {
    return (Color & clSystemColor) ? SystemColor(static_cast<uint8_t>(Color & 0xFF)) : Color;
}

THSL ColorToHSL(TColor Color) {
    const double R = Red(Color) / 255.0, G = Green(Color) / 255.0, B = Blue(Color) / 255.0;
    const double Max = std::max({R, G, B}), Min = std::min({R, G, B});
    THSL Result;
    Result.L = (Max + Min) / 2 * 100;
    if (Max == Min) return Result;
    const double D = Max - Min;
    Result.S = (Result.L >= 50 ? D / (2 - Max - Min) : D / (Max + Min)) * 100;
    if (Max == R)
        Result.H = (G - B) / D * 60;
    else if (Max == G)
        Result.H = ((B - R) / D + 2) * 60;
    else
        Result.H = ((R - G) / D + 4) * 60;
    if (Result.H < 0)
        Result.H += 360;
    else if (Result.H >= 360)
        Result.H -= 360;
    return Result;
}

TColor HSLToColor(double H, double S, double L) {
    const double C = (1 - std::fabs(2 * L / 100 - 1)) * S / 100;
    const double HPrime = H / 60;
    double HMod2 = std::fmod(HPrime, 2);
    if (HMod2 == 2) HMod2 = 0;
    const double X = C * (1 - std::fabs(HMod2 - 1));
    const double M = L / 100 - C / 2;
    double R = 0, G = 0, B = 0;
    if (HPrime >= 0 && HPrime < 1) {
        R = C, G = X;
    } else if (HPrime >= 1 && HPrime < 2) {
        R = X, G = C;
    } else if (HPrime >= 2 && HPrime < 3) {
        G = C, B = X;
    } else if (HPrime >= 3 && HPrime < 4) {
        G = X, B = C;
    } else if (HPrime >= 4 && HPrime < 5) {
        R = X, B = C;
    } else if (HPrime >= 5 && HPrime < 6) {
        R = C, B = X;
    }
    // Ties to even (nearbyint in the default rounding mode): 30 % lightness is 76.5 and gives 76.
    const auto Channel = [M](double V) { return ClampByte(std::nearbyint((V + M) * 255)); };
    return MakeColor(Channel(R), Channel(G), Channel(B));
}

TColor GetGradientColor(TColor Color) {
    THSL V = ColorToHSL(Color);
    if (V.L < 50) {
        V.L = std::min(V.L + 25, 100.0);
        V.S = std::max(V.S - 25, 0.0);
    } else {
        V.L = std::max(V.L - 10, 0.0);
        V.S = std::max(V.S - 20, 0.0);
    }
    return HSLToColor(V.H, V.S, V.L);
}

TColor BlendColors(TColor First, TColor Second, int Percent) {
    First = ColorToRGB(First);
    Second = ColorToRGB(Second);
    // 50 x 2.55 is just under 127.5 in binary, so 50 % gives 127.
    const int W = static_cast<int>(static_cast<int64_t>(std::nearbyint(Percent * 2.55)) & 0xFF);
    // Floor, not truncation: a darker first colour gives a negative difference, and black over white
    // at 50 % must come out as 0x80, not 0x81.
    const auto Channel = [W](int A, int B) {
        const int Product = W * (A - B);
        const int Quotient = Product >= 0 ? Product / 256 : -((-Product + 255) / 256);
        return (B + Quotient) & 0xFF;
    };
    return MakeColor(Channel(Red(First), Red(Second)), Channel(Green(First), Green(Second)),
                     Channel(Blue(First), Blue(Second)));
}

TColor LightenColor(TColor Color, int Percent) {
    const auto Channel = [Percent](int C) { return ClampByte(C + MulDiv(255 - C, Percent, 100)); };
    return MakeColor(Channel(Red(Color)), Channel(Green(Color)), Channel(Blue(Color)));
}

TColor DarkenColor(TColor Color, int Percent) {
    const auto Channel = [Percent](int C) { return ClampByte(C - MulDiv(C, Percent, 100)); };
    return MakeColor(Channel(Red(Color)), Channel(Green(Color)), Channel(Blue(Color)));
}

}  // namespace kovalix
