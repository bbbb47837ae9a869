#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/datetime.h"
#include "base/object.h"
#include "core/os_util.h"

namespace kovalix {

class TKovalixDB;

// A colour (TColor, core/os_util.h) of its red, green and blue parts.
constexpr TColor MakeColor(uint8_t R, uint8_t G, uint8_t B) {
    return static_cast<TColor>(R) | static_cast<TColor>(G) << 8 | static_cast<TColor>(B) << 16;
}

struct TColorScheme {
    TColor SendColor = 0, TextColor = 0, BackColor = 0, RecvColor = 0;
};

struct TNamedColorScheme {
    const char* Name;
    TColorScheme Scheme;
};

// The seven built-in graph colour schemes, in the order the settings dialog lists them.
const std::vector<TNamedColorScheme>& ColorSchemes();
// The scheme of that name (ASCII letter case ignored), or nullptr.
const TNamedColorScheme* FindColorScheme(std::string_view Name);

// What the e-mail sender needs, copied out of the settings so that a sending thread owns its values.
struct TEmailSettings {
    bool SmtpAuto = false;  // true: the program's web mail service; false: the SMTP server below
    std::string Host;
    int32_t Port = 0;  // 0: the default port of the connection kind
    uint8_t Conn = 0;  // 0 plain, 1 STARTTLS, 2 implicit TLS
    std::string User;
    std::string Password;
    // The JSON mail service's HTTPS URL (empty: there is no mail service) and its no-reply sender
    // address (empty: the built-in one), each Base64-encoded.
    std::string ServiceUrl;
    std::string ServiceFrom;

    // "host:port" splits at the first ":"; a port that is not a number from 1 to 65535 gives 0.
    // Without ":" only Host is set and Port keeps its value.
    void SetServer(const std::string& Server);
};

// The quota keys of CONFIG. The quota object owns these values; the settings store only loads and
// saves them.
struct TQuotaSettings {
    uint8_t QuotaKind = 0;     // 0 day, 1 week, 2 month, 3 last N hours
    uint8_t QuotaHours = 0;    // 0 flat rate, 1 separate on-peak and off-peak allowances
    uint8_t QuotaTraffic = 0;  // 0 all, 1 downloads, 2 uploads
    uint8_t QuotaUnit = 0;     // 0 MB, 1 GB, 2 TB
    uint32_t OnPeakAllowance = 0;
    uint32_t OffPeakAllowance = 0;
    bool operator==(const TQuotaSettings&) const = default;
};

// The advanced settings (the hidden settings dialog edits them).
struct THidden {
    bool SmoothGraph = false;
    uint32_t MeanSamples = 0;      // 1..3600: newest per-second samples averaged into a shown rate
    int32_t NumberOfDecimals = 0;  // 0 automatic, else 1..MaxNumberOfDecimals
    bool ThousandSeparator = false;
    uint8_t VolumeMult = 0;  // unit base: 0 = 1024, 1 = 1000
    bool OriginAxis = false;
    int32_t GraphDataPeriod = 0;  // 1..3600 seconds per line of the traffic data file
    std::string GraphDataFile;    // empty: none; environment variables allowed
    std::string CustomRanges;     // local network ranges of application mode
    bool operator==(const THidden&) const = default;
};

constexpr int32_t MaxNumberOfDecimals = 9;

// Every user setting: one field per CONFIG key. Fields are zero until TSettings::Load runs. A plain
// value: the settings object hands copies of it to other threads (TSettings::Snapshot).
struct TSettingsValues {
    uint8_t DisplayFormat = 0;  // rate unit: 0 automatic, 1 kilo, 2 mega, 3 giga
    uint8_t VolumeUnit = 0;     // amount unit: 0 automatic, 1 GB, 2 MB, 3 KB, 4 bytes, 5 TB
    uint8_t DisplayUnit = 0;    // rates in 0 bytes, 1 bits per second
    uint8_t DisplayOrder = 0;   // 0 download first, 1 upload first
    TColor BackColor = 0, RecvColor = 0, SendColor = 0, TextColor = 0;
    bool LeftToRight = false;
    bool MinuteTicks = false;
    uint8_t LineType = 0;  // 0 histogram, 1 polyline, 2 numeric, 3 columns
    bool LogScale = false;
    bool FixedScale = false;
    uint8_t FixedScaleUnit = 0;  // 0 KB/s, 1 MB/s, 2 kbit/s, 3 Mbit/s
    uint32_t FixedScaleValue = 0;
    std::string BackImageFileName;
    bool EnableBackImage = false;
    bool EnableGradient = false;
    TColor GradientColor = 0;
    int32_t GraphLineStep = 0;  // 1..10
    std::string FontName;
    int32_t FontSize = 0;  // 0..100
    bool UseDock = false;
    bool MenuBar = false;
    bool TaskBar = false;
    std::string TaskMonitor;
    bool Transparent = false;
    bool DarkMode = false;
    int32_t TaskWidth = 0, TaskHeight = 0;  // pixels
    uint8_t TaskAnchor = 0;                 // 1 left, 2 right
    bool AlwaysOnTop = false;
    uint16_t GraphHotkey = 0, UsageHotkey = 0;  // key code | 0x2000 Shift | 0x4000 Ctrl | 0x8000 Alt | 0x1000 Meta
    bool GraphTitleBar = false;
    bool DisplayAnibars = false;
    int32_t GraphOpacity = 0;  // percent, 10..100
    bool ClickThrough = false;
    bool EnableOpacity = false;
    bool GraphIconShow = false;
    uint8_t GraphIconKind = 0;  // 0..5
    std::string ColorScheme;
    TColor IgnoreColor = 0;
    bool SmtpAuto = false;
    std::string SmtpAddr;
    std::string SmtpPass;  // clear in memory only; stored sealed (core/secrets.h)
    std::string SmtpHost;  // host, optionally ":port"
    std::string SmtpUser;
    uint8_t SmtpConn = 0;
    std::string MailServiceUrl, MailServiceFrom;  // Base64; empty: the built-in values
    std::string ManualUrl;                        // the online manual; empty: the built-in address
    bool GraphToolbar = false;
    bool EnableUptime = false;
    std::string UptimeTargets;  // addresses the monitor pings, separated by commas; empty: the built-in six
    int32_t MonthStartsOn = 0;  // 1..31
    bool ShowUsageChart = false;
    bool EnablePeerSync = false;
    bool NotificationEnabled = false;
    uint8_t NotifyCondition = 0;   // 0 uploaded, 1 downloaded, 2 either
    uint8_t NotifyComparison = 0;  // 0 more than, 1 less than
    uint8_t NotifyHours = 0;       // 0 on-peak, 1 off-peak, 2 all
    uint8_t NotifyActions = 0;     // bits: 1 message, 2 run, 4 shut down, 8 graph, 16 e-mail
    std::string NotifyExecFile;
    uint8_t NotifyShutdown = 0;  // 0 power off, 1 hibernate, 2 stand by, 3 restart
    uint32_t NotifyTimeValue = 0;
    uint8_t NotifyTimeUnit = 0;  // 0 s, 1 min, 2 h
    uint32_t NotifySizeValue = 0;
    uint8_t NotifySizeUnit = 0;  // 0 KB, 1 MB, 2 GB
    TColor OffPeakColor = 0, OnPeakColor = 0;
    TDateTime QuotaNextNotify = 0;
    bool QuotaNotifyEnabled = false;
    int32_t QuotaNotifyThreshold = 0;  // percent, 10..100
    uint8_t QuotaReminderType = 0;     // 0 after a time, 1 at a higher percentage
    int32_t SlidingWindowHours = 0;    // 1..8784
    uint8_t TrackMode = 0;             // 0 adapters or routers, 1 applications
    uint8_t TrayClick = 0;             // 0..10
    uint8_t TrayHover = 0;             // 0..6
    // The application password as its salted hash (core/secrets.h); empty = none. Set it with
    // TSettings::SetUserPassword, check it with CheckUserPassword.
    std::string UserPass;
    uint8_t GeneralLeftPane = 0, GeneralRightPane = 0;  // 0..6
    int32_t WeekStartsOn = 0;                           // 1 Monday .. 7 Sunday
    uint8_t NetSelection = 0;                           // 0 every network, 1 the selected ones
    TDateTime CustomDateFrom = 0, CustomDateTo = 0;
    bool EnableAutoSpeedTest = false;
    int32_t AutoSpeedTestMinutes = 0;  // 5..1440
    std::string SpeedTestUrl;          // the measuring service's base URL
    std::string SpeedTestPingAddress;  // the speed test's ping target; empty: the first IPv4 resolver
    bool EnableUpdateAutoCheck = false;
    int32_t UpdateLastAutoCheck = 0;  // whole days since 1899-12-30
    std::string UpdateVersionUrl;     // the version file; empty: the built-in address
    std::string UpdateDownloadUrl;    // the download page; empty: the built-in address
    THidden Hidden;
    std::string GeoDatabaseUrl;  // where the geolocation database is downloaded from; empty: the built-in

    bool operator==(const TSettingsValues&) const = default;

    // FixedScaleValue in bytes per second by FixedScaleUnit (FixedScale is not looked at).
    uint64_t FixedScaleInBytes() const;
    // 0 when FixedScale is off; else the fixed maximum in bytes or bits per second, as DisplayUnit shows
    // rates (bit units use 1000, byte units 1024).
    uint64_t FixedScaleInDisplayUnits() const;
    // The mail service's address (Base64): MailServiceUrl, else the built-in one; empty while there
    // is none, and then "Automatic" (SmtpAuto) is neither offered nor the default.
    std::string MailServiceAddress() const;
    bool MailServiceOffered() const { return !MailServiceAddress().empty(); }
    // SmtpAuto counts only while the mail service is offered; else the SMTP server is used.
    TEmailSettings GetEmailSettings() const;
    // The online manual's address that Help opens: ManualUrl when it is an https address, else the
    // built-in one. Help hands it to the shell, which would start a program or open a file named there.
    std::string ManualAddress() const;
    // The update check's version file: UpdateVersionUrl when it is an http or https address, else the
    // built-in one; and its download page, which the browser opens: an https address, else the built-in.
    std::string UpdateVersionAddress() const;
    std::string UpdateDownloadAddress() const;
    // Where the connections window downloads the geolocation database: GeoDatabaseUrl when it is an
    // http or https address without blanks or control characters, else the built-in placeholder (a
    // host under ".invalid", which never resolves, until the program has a download host).
    std::string GeoDatabaseAddress() const;
    // The period of Kind (0 day, 1 yesterday, 2 week, 3 month, 4 year) that holds Date (0: today):
    // its first and last day and its caption in the locale's month names. Another kind gives 0 and 0
    // and leaves Caption alone.
    void GetPeriodRange(int Kind, std::string& Caption, TDateTime& First, TDateTime& Last, TDateTime Date = 0) const;
};

// What the settings store asks of, or hands to, units beside it. The system questions go to the
// operating-system layer unless a test replaces them; the program's main form sets the others at
// start. Where one is empty (native tests) the screen counts as 96 dots per inch, and the quota keys
// stay held by the store, so that a save writes back what the load read.
struct TSettingsLinks {
    std::function<bool()> IsDarkTheme = [] { return OSUtilInstance().IsDarkTheme(); };
    std::function<int32_t()> FirstDayOfWeek = [] { return OSUtilInstance().GetFirstDayOfWeek(); };  // 1 Monday
    // The screen's resolution (the GUI layer): the taskbar meter's default size follows it.
    std::function<int32_t()> ScreenDpiX, ScreenDpiY;
    // The quota object: takes the quota keys on load, gives them back on save.
    std::function<void(const TQuotaSettings&)> SetQuota;
    std::function<TQuotaSettings()> GetQuota;
};

// The settings object. Load and Save belong to the UI thread, which alone writes the fields. Other
// threads never read the fields: they take Snapshot(), an immutable copy that Load, Save and Publish
// renew.
class TSettings : public TObject, public TSettingsValues {
public:
    TSettingsLinks Links;

    // Reads every CONFIG key, in an order that lets one default follow another (the colours follow
    // the scheme, the gradient the background). A value outside its range is clamped; a value that is
    // no choice of its list, or an unknown colour scheme, falls back to the default. Clear secrets
    // found in the database are stored protected at once. A database error leaves the keys read so
    // far set and reaches the caller.
    void Load(TKovalixDB& DB);
    void Load();  // UsageDB()
    // Writes every key in one transaction; on any error rolls back (CONFIG keeps the previous set)
    // and re-raises. Secrets are stored sealed or hashed, never in the clear.
    void Save(TKovalixDB& DB);
    void Save();  // UsageDB()

    // Hands the current fields to other threads and keeps MeanSamples() current.
    void Publish();
    std::shared_ptr<const TSettingsValues> Snapshot() const;

    // "" removes the password. Throws ECryptoError when it cannot be hashed.
    void SetUserPassword(const std::string& Password);
    bool HasUserPassword() const { return !UserPass.empty(); }
    // Whether Typed unlocks the program (always true without a password). A right password whose hash
    // was made with fewer iterations than today's is hashed again and that one key is written to DB;
    // a failure there leaves the old hash in place and the answer true. A UserPass that is no hash
    // (set directly and not saved yet) matches nothing.
    bool CheckUserPassword(const std::string& Typed, TKovalixDB& DB);
    bool CheckUserPassword(const std::string& Typed);  // UsageDB()

    // The quota keys: from the quota object when linked, else as the last load left them.
    TQuotaSettings QuotaValues() const;

    int32_t GetDefaultWeekStart() const;
    std::string GetDefaultColorScheme() const;

private:
    class TLoader;
    class TSaver;
    template <class TVisitor>
    void VisitKeys(TVisitor& Visitor);
    bool IsDarkTheme() const;
    std::string SealedSmtpPass();
    // Writes single CONFIG keys (already in their stored form) in one transaction.
    static void StoreKeys(TKovalixDB& DB, const std::vector<std::pair<const char*, std::string>>& Keys);

    TQuotaSettings FHeldQuota;
    // SmtpPass as stored and the clear text it holds, so an unchanged password keeps its blob.
    std::string FSealedSmtpPass, FSealedSmtpPassClear;
    mutable std::mutex FSnapshotLock;
    std::shared_ptr<const TSettingsValues> FSnapshot = std::make_shared<const TSettingsValues>();
};

// The program's settings, created on first use (UI thread, at start-up).
TSettings& Settings();
// Frees the settings (program exit, tests).
void FreeSettings();

}  // namespace kovalix
