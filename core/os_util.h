#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "base/datetime.h"
#include "base/events.h"
#include "base/exception.h"
#include "base/object.h"

namespace kovalix {

// An operating-system call failed: the system's error code and its text.
class EOSError : public Exception {
public:
    EOSError(std::string Message, uint32_t ErrorCode) : Exception(std::move(Message)), FErrorCode(ErrorCode) {}
    uint32_t ErrorCode() const noexcept { return FErrorCode; }

private:
    uint32_t FErrorCode;
};

// '\' on Windows, '/' elsewhere.
extern const char PathDelim;

struct TIconSize {
    int32_t Width = 0;
    int32_t Height = 0;
};

// The running Windows version as the kernel reports it (all 0 on other systems).
struct TWindowsVersion {
    uint32_t Major = 0;
    uint32_t Minor = 0;
    uint32_t Build = 0;
};

// Whether Version is at least Major.Minor with at least Build.
bool WindowsVersionAtLeast(const TWindowsVersion& Version, uint32_t Major, uint32_t Minor, uint32_t Build);

// Questions and actions the portable code asks of the operating system. Holds no state: every
// operation may be called from any thread. Queries report failure by their result (false, empty text,
// 1 for the first day of the week, the input for environment expansion) and never throw.
class TOSUtil : public TObject {
public:
    // The subclass of the platform this program was built for.
    static std::unique_ptr<TOSUtil> CreatePlatform();

    virtual bool IsAdmin() const = 0;
    virtual bool IsDarkTheme() const = 0;
    virtual std::string GetUserName() const = 0;
    virtual std::string GetComputerName() const = 0;
    // Created when missing; no trailing delimiter.
    virtual std::string GetUserDataFolder() const = 0;
    virtual std::string GetCommonDataFolder() const = 0;
    virtual TIconSize GetSmallIconSize() const = 0;
    // 1 Monday .. 7 Sunday, from the user's locale.
    virtual int GetFirstDayOfWeek() const = 0;
    virtual bool GetDiskSpace(const std::string& Path, uint64_t& FreeBytes, uint64_t& TotalBytes) const = 0;
    // Creates an empty file in the folder and deletes it again.
    virtual bool IsDirectoryWritable(const std::string& Folder) const = 0;
    virtual std::string ExpandEnvironment(const std::string& Text) const = 0;
    // Times are local date-times.
    virtual bool GetFileInfo(const std::string& Path, TDateTime& Created, TDateTime& Modified,
                             uint64_t& SizeBytes) const = 0;
    // Opens a file or address with its associated program; shows no error box of its own.
    virtual bool ShellOpen(const std::string& Target) const = 0;
    // From the kernel, which a missing compatibility manifest does not make lie (GetVersionEx does).
    virtual TWindowsVersion GetWindowsVersion() const = 0;

    // Per-pixel-alpha taskbar meter, transparent graph background.
    bool IsWindows10OrLater() const;
    // Build 22000 and later: the taskbar without a band window.
    bool IsWindows11() const;

    // The common data folder joined with the company and the product, each only when given. Empty when
    // the common folder is unknown: a path rooted at the drive would be worse than none.
    std::string GetDataFolder(const std::string& Company, const std::string& Product) const;
};

// The process's one instance, created on first use (thread-safe) and freed at exit.
TOSUtil& OSUtilInstance();

// Short-cut code: key code in the low byte, modifier bits above it.
enum : uint16_t { scMeta = 0x1000, scShift = 0x2000, scCtrl = 0x4000, scAlt = 0x8000 };

using TShiftState = uint8_t;
enum : uint8_t { ssShift = 0x01, ssAlt = 0x02, ssCtrl = 0x04, ssMeta = 0x80 };

// One system-wide hot key. Belongs to the UI thread: OnHotKey fires from that thread's message loop.
class THotKeyGrabber : public TObject {
public:
    TNotifyEvent OnHotKey;
    TNotifyEvent OnConflict;  // another program holds the combination; called from Register

    uint16_t ShortCut() const { return FShortCut; }
    uint8_t Key() const { return FKey; }  // 0: no hot key
    TShiftState Shift() const { return FShift; }

    // Stores the short cut and registers it (0 unregisters). A failure other than a conflict throws
    // EOSError.
    void SetShortCut(uint16_t Value);
    virtual void Register() = 0;
    // Whether the platform has system-wide hot keys at all.
    static bool Supported();

private:
    uint16_t FShortCut = 0;
    uint8_t FKey = 0;
    TShiftState FShift = 0;
};

// A new grabber of the platform; the caller owns it. Throws EOSError when its window cannot be made.
std::unique_ptr<THotKeyGrabber> CreateHotKeyGrabber();

// An exception that leaves OnHotKey cannot cross the window procedure that fired it: it goes here.
// The application installs its error box (UI thread, before grabbers exist); without one it is dropped.
using THotKeyErrorHandler = void (*)(std::exception_ptr Error);
void SetHotKeyErrorHandler(THotKeyErrorHandler Handler);
THotKeyErrorHandler HotKeyErrorHandler();

// Colours: 0x00BBGGRR. A value with the top bit set is a system colour code (its low byte the index).
using TColor = uint32_t;
inline constexpr TColor clSystemColor = 0x80000000;

// Hue in degrees [0, 360), saturation and lightness in percent [0, 100].
struct THSL {
    double H = 0;
    double S = 0;
    double L = 0;
};

// A system colour code becomes its current RGB value; other values are returned as they are.
TColor ColorToRGB(TColor Color);
// The platform's current value of a system colour (a COLOR_* index).
TColor SystemColor(uint8_t Index);

THSL ColorToHSL(TColor Color);
TColor HSLToColor(double H, double S, double L);
// The default second colour of a gradient background.
TColor GetGradientColor(TColor Color);
// Percent (0..100) of First over Second; system colour codes are resolved first.
TColor BlendColors(TColor First, TColor Second, int Percent);
TColor LightenColor(TColor Color, int Percent);
TColor DarkenColor(TColor Color, int Percent);

}  // namespace kovalix
