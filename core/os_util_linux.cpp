// Linux twin of the OS services: XDG data folders, the account and host names, the locale's first day
// of the week. No theme, no system-wide hot keys.
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/os_util.h"

extern char** environ;

namespace kovalix {

const char PathDelim = '/';

namespace {

bool HasNul(const std::string& Text) { return Text.find('\0') != std::string::npos; }

bool IsAbsolute(const char* Path) { return Path && Path[0] == '/'; }

// The password-file entry of the effective user; false when there is none.
bool AccountEntry(std::string& Name, std::string& Home) {
    std::vector<char> Buffer(16384);
    passwd Entry;
    passwd* Found = nullptr;
    int Error;
    while ((Error = getpwuid_r(geteuid(), &Entry, Buffer.data(), Buffer.size(), &Found)) == ERANGE &&
           Buffer.size() < (1u << 20))
        Buffer.resize(Buffer.size() * 2);
    if (Error != 0 || !Found) return false;
    Name = Found->pw_name ? Found->pw_name : "";
    Home = Found->pw_dir ? Found->pw_dir : "";
    return true;
}

// The folder, made with its missing parents, without a trailing '/'; empty when it cannot be had.
std::string EnsureFolder(std::string Path) {
    while (Path.size() > 1 && Path.back() == '/') Path.pop_back();
    std::error_code Error;
    std::filesystem::create_directories(Path, Error);
    if (!std::filesystem::is_directory(Path, Error)) return {};
    return Path;
}

bool LocalDateTime(const timespec& Time, TDateTime& Result) {
    tm Parts;
    if (!localtime_r(&Time.tv_sec, &Parts)) return false;
    TDateTime Date, TimeOfDay;
    if (!TryEncodeDate(Parts.tm_year + 1900, Parts.tm_mon + 1, Parts.tm_mday, Date) ||
        !TryEncodeTime(Parts.tm_hour, Parts.tm_min, Parts.tm_sec > 59 ? 59 : Parts.tm_sec,
                       static_cast<int>(Time.tv_nsec / 1000000), TimeOfDay))
        return false;
    Result = Date >= 0 ? Date + TimeOfDay : Date - TimeOfDay;
    return true;
}

class TPlatformOSUtil : public TOSUtil {
public:
    bool IsAdmin() const override { return geteuid() == 0; }

    bool IsDarkTheme() const override { return false; }

    TWindowsVersion GetWindowsVersion() const override { return {}; }

    std::string GetUserName() const override {
        std::string Name, Home;
        return AccountEntry(Name, Home) ? Name : std::string();
    }

    std::string GetComputerName() const override {
        std::array<char, HOST_NAME_MAX + 1> Buffer{};
        if (gethostname(Buffer.data(), Buffer.size() - 1) != 0) return {};
        return std::string(Buffer.data());
    }

    // $XDG_DATA_HOME, else ~/.local/share; a relative value is ignored, as the XDG rules say.
    std::string GetUserDataFolder() const override {
        const char* DataHome = std::getenv("XDG_DATA_HOME");
        if (IsAbsolute(DataHome)) return EnsureFolder(DataHome);
        std::string Home;
        if (const char* Env = std::getenv("HOME"); IsAbsolute(Env)) {
            Home = Env;
        } else {
            std::string Name;
            if (!AccountEntry(Name, Home) || !IsAbsolute(Home.c_str())) return {};
        }
        return EnsureFolder(Home + "/.local/share");
    }

    // The first absolute folder of $XDG_DATA_DIRS, else /usr/local/share.
    std::string GetCommonDataFolder() const override {
        const char* Dirs = std::getenv("XDG_DATA_DIRS");
        const std::string List = Dirs ? Dirs : "";
        std::size_t Start = 0;
        while (Start <= List.size()) {
            std::size_t End = List.find(':', Start);
            if (End == std::string::npos) End = List.size();
            const std::string Entry = List.substr(Start, End - Start);
            if (IsAbsolute(Entry.c_str())) return EnsureFolder(Entry);
            Start = End + 1;
        }
        return EnsureFolder("/usr/local/share");
    }

    TIconSize GetSmallIconSize() const override { return {16, 16}; }

    // From LC_TIME of the environment: the week's reference day (a date such as 19971130, a Sunday)
    // and the first weekday counted from it (1 = that day).
    int GetFirstDayOfWeek() const override {
        const locale_t Locale = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
        if (!Locale) return 1;
        // glibc hands this integer back in the pointer itself.
        const auto Week1stDay =
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(nl_langinfo_l(_NL_TIME_WEEK_1STDAY, Locale)));
        const int FirstWeekday = static_cast<unsigned char>(nl_langinfo_l(_NL_TIME_FIRST_WEEKDAY, Locale)[0]);
        freelocale(Locale);
        TDateTime Reference;
        if (FirstWeekday < 1 || FirstWeekday > 7 ||
            !TryEncodeDate(static_cast<int>(Week1stDay / 10000), static_cast<int>(Week1stDay / 100 % 100),
                           static_cast<int>(Week1stDay % 100), Reference))
            return 1;
        const int FromSunday = (DayOfWeek(Reference) - 1 + FirstWeekday - 1) % 7;  // 0 Sunday .. 6 Saturday
        return FromSunday == 0 ? 7 : FromSunday;
    }

    bool GetDiskSpace(const std::string& Path, uint64_t& FreeBytes, uint64_t& TotalBytes) const override {
        struct statvfs Info;
        if (HasNul(Path) || statvfs(Path.c_str(), &Info) != 0) return false;
        FreeBytes = static_cast<uint64_t>(Info.f_bavail) * Info.f_frsize;
        TotalBytes = static_cast<uint64_t>(Info.f_blocks) * Info.f_frsize;
        return true;
    }

    // Like the Windows call: the first three characters of the program's name, then a unique part.
    bool IsDirectoryWritable(const std::string& Folder) const override {
        if (Folder.empty() || HasNul(Folder)) return false;
        std::string Name = Folder + "/" + std::string(program_invocation_short_name).substr(0, 3) + "XXXXXX";
        const int File = mkstemp(Name.data());
        if (File < 0) return false;
        close(File);
        unlink(Name.c_str());
        return true;
    }

    // The Windows notation, so that one setting works on both: %NAME% becomes the variable's value, an
    // unknown %NAME% stays as it is (scanning goes on after it), a lone '%' stays. Names are case-sensitive.
    std::string ExpandEnvironment(const std::string& Text) const override {
        std::string Result;
        std::size_t Pos = 0;
        while (Pos < Text.size()) {
            const std::size_t Open = Text.find('%', Pos);
            const std::size_t Close = Open == std::string::npos ? Open : Text.find('%', Open + 1);
            if (Close == std::string::npos) {
                Result.append(Text, Pos);
                break;
            }
            Result.append(Text, Pos, Open - Pos);
            const std::string Name = Text.substr(Open + 1, Close - Open - 1);
            const char* Value = Name.empty() || HasNul(Name) ? nullptr : std::getenv(Name.c_str());
            if (Value) {
                Result += Value;
                Pos = Close + 1;
            } else {
                Result.append(Text, Open, Close - Open + 1);
                Pos = Close + 1;
            }
        }
        return Result;
    }

    // The birth time where the file system keeps one, else the last-write time.
    bool GetFileInfo(const std::string& Path, TDateTime& Created, TDateTime& Modified,
                     uint64_t& SizeBytes) const override {
        struct statx Info;
        if (HasNul(Path) ||
            statx(AT_FDCWD, Path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BTIME | STATX_MTIME | STATX_SIZE, &Info) != 0)
            return false;
        const auto ToTimespec = [](const statx_timestamp& T) { return timespec{T.tv_sec, T.tv_nsec}; };
        TDateTime CreatedTime, ModifiedTime;
        const statx_timestamp& Birth = (Info.stx_mask & STATX_BTIME) ? Info.stx_btime : Info.stx_mtime;
        if (!LocalDateTime(ToTimespec(Birth), CreatedTime) || !LocalDateTime(ToTimespec(Info.stx_mtime), ModifiedTime))
            return false;
        Created = CreatedTime;
        Modified = ModifiedTime;
        SizeBytes = Info.stx_size;
        return true;
    }

    // xdg-open by full path with the target as its one argument (no shell). The child is reaped by a
    // detached thread so that the caller does not wait for the program it opened.
    bool ShellOpen(const std::string& Target) const override {
        static constexpr char Opener[] = "/usr/bin/xdg-open";
        if (Target.empty() || HasNul(Target) || access(Opener, X_OK) != 0) return false;
        std::string Argument = Target;
        char Program[] = "xdg-open";
        char* Arguments[] = {Program, Argument.data(), nullptr};
        pid_t Child;
        if (posix_spawn(&Child, Opener, nullptr, nullptr, Arguments, environ) != 0) return false;
        std::thread([Child] {
            int Status;
            while (waitpid(Child, &Status, 0) < 0 && errno == EINTR) {}
        }).detach();
        return true;
    }
};

}  // namespace

std::unique_ptr<TOSUtil> TOSUtil::CreatePlatform() { return std::make_unique<TPlatformOSUtil>(); }

// No desktop theme here: the defaults of the Windows 10 light scheme, so that colour codes saved on
// Windows still mean something.
TColor SystemColor(uint8_t Index) {
    static constexpr TColor Colors[] = {
        0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000, 0x000000, 0x000000, 0xB4B4B4,
        0xFCF7F4, 0xABABAB, 0xD77800, 0xFFFFFF, 0xF0F0F0, 0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969,
        0xE3E3E3, 0x000000, 0xE1FFFF, 0x000000, 0xCC6600, 0xEAD1B9, 0xF2E4D7, 0xFF9933, 0xF0F0F0,
    };
    return Index < std::size(Colors) ? Colors[Index] : 0;
}

namespace {

// There are no system-wide hot keys on this platform: the short cut is kept and never fires.
class TPlatformHotKeyGrabber : public THotKeyGrabber {
public:
    void Register() override {}
};

}  // namespace

bool THotKeyGrabber::Supported() { return false; }

std::unique_ptr<THotKeyGrabber> CreateHotKeyGrabber() { return std::make_unique<TPlatformHotKeyGrabber>(); }

}  // namespace kovalix
