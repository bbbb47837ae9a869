#include "core/settings.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>
#include <unordered_map>

#include "base/clock.h"
#include "core/db.h"
#include "core/lang.h"
#include "core/rate_history.h"
#include "core/secrets.h"
#include "core/services/online_update.h"
#include "platform/crypto.h"

namespace kovalix {

namespace {

// Colours in the order received, sent, background, text.
constexpr TColorScheme Scheme(TColor Recv, TColor Send, TColor Back, TColor Text) { return {Send, Text, Back, Recv}; }

const std::vector<TNamedColorScheme> Schemes = {
    {"Citrus", Scheme(0x00A5FF, 0x32CD9A, 0x808080, 0xFFFFFF)},
    {"Springtime", Scheme(0x39CEA6, 0xE5B01A, 0xF8FFFE, 0x888C8B)},
    {"Retro", Scheme(0x907801, 0x225DE9, 0xD7E5E7, 0x414040)},
    {"Frost", Scheme(0xDEAB00, 0x6A1081, 0xFFFFFF, 0xAAAAAA)},
    {"Cranberry", Scheme(0x336666, 0x4100C2, 0xFFFFFF, 0x77BBBB)},
    {"Ocean", Scheme(0xC4BE19, 0x7BD4CB, 0x6C403F, 0xAABBCC)},
    {"Sunset", Scheme(0x006FFF, 0x00F6FF, 0x000000, 0xAAAAAA)},
};

// The maker's page of the manual, until the ManualUrl setting names another.
constexpr std::string_view BuiltInManualUrl = "https://www.quellnor.com/products/kovalix/manual/";

bool SameAsciiNoCase(std::string_view A, std::string_view B) {
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
               const auto Lower = [](char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C + 32) : C; };
               return Lower(X) == Lower(Y);
           });
}

TDateTime Today() { return std::trunc(Now()); }

// 1 Monday .. 7 Sunday.
int IsoDayOfWeek(TDateTime Value) { return (DayOfWeek(Value) + 5) % 7 + 1; }

// Calendar month arithmetic: the same day of the target month, or its last day when it is shorter.
TDateTime IncMonth(TDateTime Value, int Months) {
    const TDateParts D = DecodeDate(Value);
    const int Index = D.Year * 12 + (D.Month - 1) + Months;
    const int Year = Index / 12, Month = Index % 12 + 1;
    return EncodeDate(Year, Month, std::min(D.Day, DaysInMonth(Year, Month)));
}

// The date with its day of the month replaced by the month start, or the month's last day.
TDateTime MonthStart(TDateTime Value, int StartDay) {
    const TDateParts D = DecodeDate(Value);
    return EncodeDate(D.Year, D.Month, std::min(StartDay, DaysInMonth(D.Year, D.Month)));
}

template <class D>
auto Eval(D&& Default) {
    if constexpr (std::is_invocable_v<D>)
        return Default();
    else
        return Default;
}

constexpr int64_t MaxUInt32 = std::numeric_limits<uint32_t>::max();
constexpr int64_t MaxInt32 = std::numeric_limits<int32_t>::max();

}  // namespace

const std::vector<TNamedColorScheme>& ColorSchemes() { return Schemes; }

const TNamedColorScheme* FindColorScheme(std::string_view Name) {
    for (const TNamedColorScheme& S : Schemes)
        if (SameAsciiNoCase(S.Name, Name)) return &S;
    return nullptr;
}

void TEmailSettings::SetServer(const std::string& Server) {
    const std::size_t Colon = Server.find(':');
    if (Colon == std::string::npos) {
        Host = Server;
        return;
    }
    Host = Server.substr(0, Colon);
    std::string_view Text = std::string_view(Server).substr(Colon + 1);
    while (!Text.empty() && Text.front() == ' ') Text.remove_prefix(1);
    while (!Text.empty() && Text.back() == ' ') Text.remove_suffix(1);
    int32_t Value = 0;
    for (const char C : Text) {
        if (C < '0' || C > '9' || Value > 65535) {
            Value = 0;
            break;
        }
        Value = Value * 10 + (C - '0');
    }
    Port = Value <= 65535 ? Value : 0;
}

uint64_t TSettingsValues::FixedScaleInBytes() const {
    static constexpr uint64_t Factor[] = {1024, 1048576, 125, 125000};
    return FixedScaleUnit < 4 ? FixedScaleValue * Factor[FixedScaleUnit] : 0;
}

uint64_t TSettingsValues::FixedScaleInDisplayUnits() const {
    static constexpr uint64_t Factor[] = {1024, 1048576, 1000, 1000000};
    if (!FixedScale || FixedScaleUnit >= 4) return 0;
    const uint64_t Value = FixedScaleValue * Factor[FixedScaleUnit];
    const bool InBits = FixedScaleUnit >= 2;
    if (!InBits && DisplayUnit == 1) return Value * 8;
    if (InBits && DisplayUnit == 0) return Value >> 3;
    return Value;
}

namespace {

// PENDING: The mail service's address (Base64) joins here once the service exists; until then only
// MailServiceUrl names one.
constexpr const char* BuiltInMailServiceUrl = "";
// The measuring service does not exist yet: a name that can never resolve, until a setting names one.
constexpr const char* DefaultSpeedTestUrl = "https://speed.kovalix.invalid";

}  // namespace

std::string TSettingsValues::MailServiceAddress() const {
    return MailServiceUrl.empty() ? BuiltInMailServiceUrl : MailServiceUrl;
}

TEmailSettings TSettingsValues::GetEmailSettings() const {
    TEmailSettings Result;
    // A choice stored while "Automatic" was offered (or by an older release, whose default it was)
    // must not send into nowhere: without a service the SMTP server is the transport.
    Result.SmtpAuto = SmtpAuto && MailServiceOffered();
    Result.SetServer(SmtpHost);
    Result.Conn = SmtpConn;
    Result.User = SmtpUser;
    Result.Password = SmtpPass;
    Result.ServiceUrl = MailServiceAddress();
    Result.ServiceFrom = MailServiceFrom;
    return Result;
}

namespace {

// The shell opens whatever it is given: only a web address goes, and one without blanks, control
// characters or quotes, which could end the address in the browser's command line.
bool IsWebAddress(std::string_view Url, bool HttpToo) {
    static constexpr std::string_view Https = "https://", Http = "http://";
    const auto Starts = [Url](std::string_view Scheme) {
        return Url.size() > Scheme.size() && SameAsciiNoCase(Url.substr(0, Scheme.size()), Scheme);
    };
    return (Starts(Https) || (HttpToo && Starts(Http))) && std::none_of(Url.begin(), Url.end(), [](char C) {
               return static_cast<unsigned char>(C) <= ' ' || C == '"' || C == 0x7F;
           });
}

}  // namespace

std::string TSettingsValues::ManualAddress() const {
    return IsWebAddress(ManualUrl, false) ? ManualUrl : std::string(BuiltInManualUrl);
}

std::string TSettingsValues::UpdateVersionAddress() const {
    return IsWebAddress(UpdateVersionUrl, true) ? UpdateVersionUrl : std::string(BuiltInUpdateVersionUrl);
}

std::string TSettingsValues::UpdateDownloadAddress() const {
    return IsWebAddress(UpdateDownloadUrl, false) ? UpdateDownloadUrl : std::string(BuiltInUpdateDownloadUrl);
}

namespace {

constexpr std::string_view BuiltInGeoDatabaseUrl = "http://geolocation.invalid/download/support/geolite2.mmdb";

}  // namespace

std::string TSettingsValues::GeoDatabaseAddress() const {
    const std::string_view Url = GeoDatabaseUrl;
    const auto Starts = [Url](std::string_view Scheme) {
        return Url.size() > Scheme.size() && SameAsciiNoCase(Url.substr(0, Scheme.size()), Scheme);
    };
    const bool Usable = (Starts("http://") || Starts("https://")) && std::none_of(Url.begin(), Url.end(), [](char C) {
                            return static_cast<unsigned char>(C) <= ' ' || C == '"' || C == 0x7F;
                        });
    return Usable ? GeoDatabaseUrl : std::string(BuiltInGeoDatabaseUrl);
}

void TSettingsValues::GetPeriodRange(int Kind, std::string& Caption, TDateTime& First, TDateTime& Last,
                                     TDateTime Date) const {
    First = 0;
    Last = 0;
    const TDateTime E = Date == 0 ? Today() : std::trunc(Date);
    switch (Kind) {
        case 0:
            First = Last = E;
            Caption = FormatDateTime("ddddd", E);
            break;
        case 1:
            First = Last = Today() - 1;
            Caption = FormatDateTime("ddddd", First);
            break;
        case 2: {
            const int Start = std::clamp(WeekStartsOn, 1, 7);
            const int Day = IsoDayOfWeek(E);
            const TDateTime Monday = E - (Day - 1);
            First = (Day < Start ? Monday - 7 : Monday) + (Start - 1);
            Last = First + 6;
            Caption = FormatDateTime("mmmm, dd yyyy", First) + " - " + FormatDateTime("mmmm, dd yyyy", Last);
            break;
        }
        case 3: {
            const int Start = std::clamp(MonthStartsOn, 1, 31);
            if (E >= MonthStart(E, Start)) {
                First = MonthStart(E, Start);
                Last = MonthStart(IncMonth(E, 1), Start) - 1;
            } else {
                First = MonthStart(IncMonth(E, -1), Start);
                Last = MonthStart(E, Start) - 1;
            }
            Caption = FormatDateTime("mmmm yyyy", First);
            break;
        }
        case 4: {
            const int Year = DecodeDate(E).Year;
            First = EncodeDate(Year, 1, 1);
            Last = EncodeDate(Year, 12, 31) + EncodeTime(23, 59, 59, 999);
            Caption = FormatDateTime("yyyy", First);
            break;
        }
        default:
            break;
    }
}

// Reads one key after another with the SELECT prepared; a key without a row, or NULL, takes its
// default. Only ranges and lists are checked here: what SQLite makes of a stored text where a
// number belongs (0 for "abc") is then held to the key's range like any number.
class TSettings::TLoader {
public:
    TLoader(TSettings& Owner, TKovalixDB& DB) : FOwner(Owner), FDB(DB) {}

    bool ClearSmtpPassFound = false, ClearUserPassFound = false;

    template <class D>
    void Bool(const char* Key, bool& Field, D&& Default) {
        const auto V = ReadInt(Key);
        Field = V ? *V != 0 : static_cast<bool>(Eval(Default));
    }
    // A number held within Min..Max.
    template <class T, class D>
    void Range(const char* Key, T& Field, D&& Default, int64_t Min, int64_t Max) {
        const auto V = ReadInt(Key);
        Field = static_cast<T>(V ? std::clamp(*V, Min, Max) : static_cast<int64_t>(Eval(Default)));
    }
    // One of the choices 0..Max; anything else is not a choice and takes the default.
    template <class T, class D>
    void Choice(const char* Key, T& Field, D&& Default, int64_t Max) {
        const auto V = ReadInt(Key);
        Field = static_cast<T>(V && *V >= 0 && *V <= Max ? *V : static_cast<int64_t>(Eval(Default)));
    }
    template <class D>
    void Colour(const char* Key, TColor& Field, D&& Default) {
        Choice(Key, Field, Default, MaxUInt32);
    }
    template <class D>
    void Text(const char* Key, std::string& Field, D&& Default) {
        auto V = ReadText(Key);
        Field = V ? std::move(*V) : std::string(Eval(Default));
    }
    // A 10-character date or a 19-character date-time; anything unreadable takes the default.
    template <class D>
    void Date(const char* Key, TDateTime& Field, D&& Default) {
        const auto V = ReadText(Key);
        Field = 0;
        try {
            if (V) Field = TSQLiteDB::SQLToDateTime(*V);
        } catch (const Exception&) {
            Field = 0;
        }
        if (Field == 0) Field = Eval(Default);
    }
    void Language(const char* Key) {
        std::string Name;
        Text(Key, Name, "English");
        kovalix::Language().SetLanguage(Name);
    }
    void Scheme(const char* Key, std::string& Field) {
        Text(Key, Field, [this] { return FOwner.GetDefaultColorScheme(); });
        const TNamedColorScheme* Found = FindColorScheme(Field);
        Field = Found ? Found->Name : FOwner.GetDefaultColorScheme();
    }
    void SmtpPassword(const char* Key, std::string& Field) {
        std::string Stored;
        Text(Key, Stored, "");
        Field = OpenSecret(Stored);
        FOwner.FSealedSmtpPass.clear();
        FOwner.FSealedSmtpPassClear.clear();
        if (IsSealedSecret(Stored)) {
            if (!Field.empty()) {
                FOwner.FSealedSmtpPass = Stored;
                FOwner.FSealedSmtpPassClear = Field;
            }
        } else {
            ClearSmtpPassFound = !Stored.empty();
        }
    }
    void UserPassword(const char* Key, std::string& Field) {
        Text(Key, Field, "");
        if (Field.empty() || IsPasswordHash(Field)) return;
        ClearUserPassFound = true;
        try {
            Field = HashPassword(Field);
        } catch (const ECryptoError&) {
            // Kept as it is in memory; Save hashes it or fails, it never stores it clear.
        }
    }
    void Quota(TQuotaSettings& Quota) { FQuota = &Quota; }
    void EndQuota() {
        FOwner.FHeldQuota = *FQuota;
        if (FOwner.Links.SetQuota) FOwner.Links.SetQuota(*FQuota);
    }

private:
    // A stored value read both ways, as the column gives it (text's leading number, a number's text).
    struct TStored {
        int64_t Number;
        std::string Text;
    };

    std::optional<int64_t> ReadInt(const char* Key) {
        const TStored* Found = Find(Key);
        return Found ? std::optional<int64_t>(Found->Number) : std::nullopt;
    }
    std::optional<std::string> ReadText(const char* Key) {
        const TStored* Found = Find(Key);
        return Found ? std::optional<std::string>(Found->Text) : std::nullopt;
    }
    // The whole table in one statement on first use: a statement per key would lock and unlock the
    // file for each (under wine, round trips to the server), a good part of the start-up.
    const TStored* Find(const char* Key) {
        if (!FRead) ReadAll();
        const auto Found = FStored.find(Key);
        return Found == FStored.end() ? nullptr : &Found->second;
    }
    void ReadAll() {
        FRead = true;
        const auto Lock = FDB.Guard();
        TStatementScope Scope(FDB);
        FDB.Prepare("SELECT PARAM_NAME, PARAM_VALUE FROM CONFIG WHERE PARAM_VALUE IS NOT NULL");
        while (FDB.Step()) {
            TStored Value;
            Value.Number = FDB.GetInt64(1);
            Value.Text = FDB.GetText(1);
            FStored.insert_or_assign(FDB.GetText(0), std::move(Value));
        }
        FDB.Finalize();
    }

    TSettings& FOwner;
    TKovalixDB& FDB;
    TQuotaSettings* FQuota = nullptr;
    bool FRead = false;
    std::unordered_map<std::string, TStored> FStored;
};

// Writes one key after another with the INSERT OR REPLACE prepared. Texts go in as BLOBs: CONFIG's
// value column has numeric affinity and would turn "0042" into 42.
class TSettings::TSaver {
public:
    TSaver(TKovalixDB& DB, std::string SealedSmtpPass) : FDB(DB), FSealedSmtpPass(std::move(SealedSmtpPass)) {}

    template <class D>
    void Bool(const char* Key, bool& Field, D&&) {
        Write(Key, [&] { FDB.BindIntByName("VALUE", Field ? 1 : 0); });
    }
    template <class T, class D>
    void Range(const char* Key, T& Field, D&&, int64_t, int64_t) {
        Write(Key, [&] { FDB.BindInt64ByName("VALUE", static_cast<int64_t>(Field)); });
    }
    template <class T, class D>
    void Choice(const char* Key, T& Field, D&&, int64_t) {
        Write(Key, [&] { FDB.BindInt64ByName("VALUE", static_cast<int64_t>(Field)); });
    }
    template <class D>
    void Colour(const char* Key, TColor& Field, D&&) {
        Write(Key, [&] { FDB.BindInt64ByName("VALUE", static_cast<int64_t>(Field)); });
    }
    template <class D>
    void Text(const char* Key, std::string& Field, D&&) {
        WriteText(Key, Field);
    }
    template <class D>
    void Date(const char* Key, TDateTime& Field, D&&) {
        Write(Key, [&] {
            if (Field == std::trunc(Field))
                FDB.BindDateByName("VALUE", Field);
            else
                FDB.BindDateTimeByName("VALUE", Field);
        });
    }
    void Language(const char* Key) { WriteText(Key, kovalix::Language().CurrentName()); }
    void Scheme(const char* Key, std::string& Field) { WriteText(Key, Field); }
    void SmtpPassword(const char* Key, std::string&) { WriteText(Key, FSealedSmtpPass); }
    void UserPassword(const char* Key, std::string& Field) { WriteText(Key, Field); }
    void Quota(TQuotaSettings&) {}
    void EndQuota() {}

private:
    template <class TBind>
    void Write(const char* Key, TBind&& Bind) {
        FDB.BindTextByName("NAME", Key);
        Bind();
        FDB.ExecPrepared();
    }
    void WriteText(const char* Key, const std::string& Value) {
        Write(Key, [&] { FDB.BindTextAsBlob(FDB.ParamIndex("VALUE"), Value); });
    }

    TKovalixDB& FDB;
    std::string FSealedSmtpPass;
};

// Every CONFIG key, in load order: the colours after the scheme and the gradient after the background
// take their defaults from what was just loaded. Saving walks the same list.
template <class TVisitor>
void TSettings::VisitKeys(TVisitor& V) {
    const auto DarkDefault = [this] { return IsDarkTheme(); };
    const auto TodayNumber = [] { return static_cast<int64_t>(Today()); };
    const auto Scaled = [](const std::function<int32_t()>& Dpi, int64_t Pixels) {
        const int64_t Resolution = Dpi ? std::clamp<int64_t>(Dpi(), 24, 2400) : 96;
        return (Pixels * Resolution + 48) / 96;
    };

    V.Language("CurrLang");
    V.Bool("DarkMode", DarkMode, DarkDefault);
    V.Bool("MenuBar", MenuBar, false);
    V.Bool("UseDock", UseDock, true);
    V.Bool("TaskBar", TaskBar, true);
    V.Text("TaskMonitor", TaskMonitor, "");
    V.Bool("Transparent", Transparent, true);
    V.Range(
        "TaskWidth", TaskWidth, [&] { return Scaled(Links.ScreenDpiX, 120); }, 1, 32767);
    V.Range(
        "TaskHeight", TaskHeight, [&] { return Scaled(Links.ScreenDpiY, 60); }, 1, 32767);
    V.Choice("TaskAnchor", TaskAnchor, 2, 2);
    V.Colour("IgnoreColor", IgnoreColor, MakeColor(180, 180, 220));
    V.Colour("OnPeakColor", OnPeakColor, MakeColor(250, 220, 110));
    V.Colour("OffPeakColor", OffPeakColor, MakeColor(150, 220, 100));
    V.Choice("GraphHotkey", GraphHotkey, 0, 0xFFFF);
    V.Choice("UsageHotkey", UsageHotkey, 0, 0xFFFF);
    V.Bool("ClickThrough", ClickThrough, false);
    V.Range("GraphOpacity", GraphOpacity, 50, 10, 100);
    V.Bool("GraphTitleBar", GraphTitleBar, true);
    V.Bool("EnableOpacity", EnableOpacity, false);
    V.Bool("DisplayAnibars", DisplayAnibars, false);
    V.Bool("AlwaysOnTop", AlwaysOnTop, true);
    V.Bool("GraphIconShow", GraphIconShow, false);
    V.Choice("GraphIconKind", GraphIconKind, 0, 5);
    V.Choice("DisplayOrder", DisplayOrder, 1, 1);
    V.Choice("LineType", LineType, 1, 3);
    V.Bool("LeftToRight", LeftToRight, false);
    V.Bool("LogScale", LogScale, false);
    V.Bool("MinuteTicks", MinuteTicks, false);
    V.Bool("FixedScale", FixedScale, false);
    V.Choice("FixedScaleUnit", FixedScaleUnit, 3, 3);
    V.Range("FixedScaleValue", FixedScaleValue, 0, 0, MaxUInt32);
    V.Choice("DisplayUnit", DisplayUnit, 1, 1);
    V.Text("FontName", FontName, "default");
    V.Range("FontSize", FontSize, 0, 0, 100);
    V.Scheme("ColorScheme", ColorScheme);
    const auto SchemeOf = [this] { return FindColorScheme(ColorScheme)->Scheme; };
    V.Colour("BackColor", BackColor, [&] { return SchemeOf().BackColor; });
    V.Colour("RecvColor", RecvColor, [&] { return SchemeOf().RecvColor; });
    V.Colour("SendColor", SendColor, [&] { return SchemeOf().SendColor; });
    V.Colour("TextColor", TextColor, [&] { return SchemeOf().TextColor; });
    V.Bool("EnableGradient", EnableGradient, true);
    V.Colour("GradientColor", GradientColor, [this] { return GetGradientColor(BackColor); });
    V.Bool("EnableBackImage", EnableBackImage, false);
    V.Text("BackImageFileName", BackImageFileName, "");
    V.Range("GraphLineStep", GraphLineStep, 1, 1, 10);
    V.Range(
        "WeekStartsOn", WeekStartsOn, [this] { return GetDefaultWeekStart(); }, 1, 7);
    V.Range("MonthStartsOn", MonthStartsOn, 1, 1, 31);
    V.Bool("ShowUsageChart", ShowUsageChart, false);
    V.Choice("GeneralLeftPane", GeneralLeftPane, 0, 6);
    V.Choice("GeneralRightPane", GeneralRightPane, 5, 6);
    V.Range("SlidingWindowHours", SlidingWindowHours, 24, 1, 8784);
    V.Date("CustomDateFrom", CustomDateFrom, Today);
    V.Date("CustomDateTo", CustomDateTo, Today);
    V.Choice("TrackMode", TrackMode, 0, 1);
    V.Choice("TrayClick", TrayClick, 0, 10);
    V.Choice("TrayHover", TrayHover, 0, 6);
    V.Bool("GraphToolbar", GraphToolbar, true);
    V.Bool("EnableUptime", EnableUptime, false);
    V.Bool("EnablePeerSync", EnablePeerSync, false);
    V.Choice("NetSelection", NetSelection, 0, 1);
    V.Choice("DisplayFormat", DisplayFormat, 2, 3);
    V.Choice("VolumeUnit", VolumeUnit, 0, 5);
    V.UserPassword("UserPass", UserPass);
    V.Bool("EnableAutoSpeedTest", EnableAutoSpeedTest, false);
    V.Range("AutoSpeedTestMinutes", AutoSpeedTestMinutes, 60, 5, 1440);
    V.Text("SpeedTestUrl", SpeedTestUrl, DefaultSpeedTestUrl);
    V.Text("SpeedTestPingAddress", SpeedTestPingAddress, "");
    V.Bool("EnableUpdateAutoCheck", EnableUpdateAutoCheck, false);
    V.Range("UpdateLastAutoCheck", UpdateLastAutoCheck, TodayNumber, 0, MaxInt32);
    TQuotaSettings Quota = QuotaValues();
    V.Quota(Quota);
    V.Choice("QuotaKind", Quota.QuotaKind, 0, 3);
    V.Choice("QuotaHours", Quota.QuotaHours, 0, 1);
    V.Choice("QuotaTraffic", Quota.QuotaTraffic, 0, 2);
    V.Choice("QuotaUnit", Quota.QuotaUnit, 0, 2);
    V.Range("QuotaOnPeakAllowance", Quota.OnPeakAllowance, 0, 0, MaxUInt32);
    V.Range("QuotaOffPeakAllowance", Quota.OffPeakAllowance, 0, 0, MaxUInt32);
    V.EndQuota();
    V.Bool("QuotaNotifyEnabled", QuotaNotifyEnabled, false);
    V.Range("QuotaNotifyThreshold", QuotaNotifyThreshold, 75, 10, 100);
    V.Choice("QuotaReminderType", QuotaReminderType, 1, 1);
    V.Date("QuotaNextNotify", QuotaNextNotify, [] { return Now(); });
    V.Bool("NotificationEnabled", NotificationEnabled, false);
    V.Choice("NotifyCondition", NotifyCondition, 0, 2);
    V.Choice("NotifyComparison", NotifyComparison, 0, 1);
    V.Choice("NotifySizeUnit", NotifySizeUnit, 0, 2);
    V.Range("NotifySizeValue", NotifySizeValue, 0, 0, MaxUInt32);
    V.Choice("NotifyTimeUnit", NotifyTimeUnit, 0, 2);
    V.Range("NotifyTimeValue", NotifyTimeValue, 0, 0, MaxUInt32);
    V.Choice("NotifyHours", NotifyHours, 2, 2);
    V.Choice("NotifyActions", NotifyActions, 0, 31);
    V.Text("NotifyExecFile", NotifyExecFile, "");
    V.Choice("NotifyShutdown", NotifyShutdown, 0, 3);
    V.Text("SmtpHost", SmtpHost, "");
    V.Text("SmtpAddr", SmtpAddr, "");
    V.Text("SmtpUser", SmtpUser, "");
    V.SmtpPassword("SmtpPass", SmtpPass);
    // The mail service's address before SmtpAuto, whose default follows it.
    V.Text("MailServiceUrl", MailServiceUrl, "");
    V.Text("MailServiceFrom", MailServiceFrom, "");
    V.Text("ManualUrl", ManualUrl, "");
    V.Bool("SmtpAuto", SmtpAuto, [this] { return MailServiceOffered(); });
    V.Choice("SmtpConn", SmtpConn, 0, 2);
    V.Text("UptimeTargets", UptimeTargets, "");
    V.Bool("ThousandSeparator", Hidden.ThousandSeparator, true);
    V.Range("NumberOfDecimals", Hidden.NumberOfDecimals, 0, 0, MaxNumberOfDecimals);
    V.Choice("VolumeMult", Hidden.VolumeMult, 0, 1);
    V.Range("MeanSamples", Hidden.MeanSamples, 5, 1, RateHistorySize);
    V.Bool("SmoothGraph", Hidden.SmoothGraph, true);
    V.Bool("OriginAxis", Hidden.OriginAxis, true);
    V.Text("GraphDataFile", Hidden.GraphDataFile, "");
    V.Range("GraphDataPeriod", Hidden.GraphDataPeriod, 1, 1, 3600);
    V.Text("CustomRanges", Hidden.CustomRanges, "");
    V.Text("UpdateVersionUrl", UpdateVersionUrl, "");
    V.Text("UpdateDownloadUrl", UpdateDownloadUrl, "");
    V.Text("GeoDatabaseUrl", GeoDatabaseUrl, "");
}

void TSettings::Load(TKovalixDB& DB) {
    // Whatever was read reaches other threads, also when a database error ends the load early.
    struct TPublishAtEnd {
        TSettings& Owner;
        ~TPublishAtEnd() { Owner.Publish(); }
    } PublishAtEnd{*this};

    TLoader Loader(*this, DB);
    VisitKeys(Loader);
    if (!Loader.ClearSmtpPassFound && !Loader.ClearUserPassFound) return;

    // An older file held a secret in the clear: store its protected form now rather than at the
    // next change of settings.
    std::string SealedPass;
    if (Loader.ClearSmtpPassFound) {
        try {
            SealedPass = SealedSmtpPass();
        } catch (const ECryptoError&) {
            Loader.ClearSmtpPassFound = false;  // Save tries again
        }
    }
    const bool StoreUserPass = Loader.ClearUserPassFound && IsPasswordHash(UserPass);
    std::vector<std::pair<const char*, std::string>> Keys;
    if (Loader.ClearSmtpPassFound) Keys.emplace_back("SmtpPass", SealedPass);
    if (StoreUserPass) Keys.emplace_back("UserPass", UserPass);
    StoreKeys(DB, Keys);
}

void TSettings::StoreKeys(TKovalixDB& DB, const std::vector<std::pair<const char*, std::string>>& Keys) {
    if (Keys.empty()) return;
    const auto Lock = DB.Guard();
    TTransaction Transaction(DB);
    TStatementScope Scope(DB);
    DB.Prepare("INSERT OR REPLACE INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES (:NAME, :VALUE)");
    for (const auto& [Key, Value] : Keys) {
        DB.BindTextByName("NAME", Key);
        DB.BindTextAsBlob(DB.ParamIndex("VALUE"), Value);
        DB.ExecPrepared();
    }
    DB.Finalize();
    Transaction.Commit();
}

void TSettings::Load() { Load(UsageDB()); }

void TSettings::Save(TKovalixDB& DB) {
    // Secrets are made storable before anything is written: a failure there changes nothing.
    if (!UserPass.empty() && !IsPasswordHash(UserPass)) UserPass = HashPassword(UserPass);
    TSaver Saver(DB, SealedSmtpPass());
    {
        const auto Lock = DB.Guard();
        try {
            TTransaction Transaction(DB);
            TStatementScope Scope(DB);
            DB.PrepareKept("INSERT OR REPLACE INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES (:NAME, :VALUE)");
            VisitKeys(Saver);
            DB.Finalize();
            Transaction.Commit();
        } catch (...) {
            Publish();
            throw;
        }
    }
    Publish();
}

void TSettings::Save() { Save(UsageDB()); }

std::string TSettings::SealedSmtpPass() {
    if (SmtpPass.empty()) return {};
    if (SmtpPass != FSealedSmtpPassClear || FSealedSmtpPass.empty()) {
        FSealedSmtpPass = SealSecret(SmtpPass);
        FSealedSmtpPassClear = SmtpPass;
    }
    return FSealedSmtpPass;
}

void TSettings::Publish() {
    auto Copy = std::make_shared<const TSettingsValues>(static_cast<const TSettingsValues&>(*this));
    {
        const std::lock_guard<std::mutex> Guard(FSnapshotLock);
        FSnapshot = std::move(Copy);
    }
    SetMeanSamples(static_cast<int32_t>(std::min<uint32_t>(Hidden.MeanSamples, RateHistorySize)));
}

std::shared_ptr<const TSettingsValues> TSettings::Snapshot() const {
    const std::lock_guard<std::mutex> Guard(FSnapshotLock);
    return FSnapshot;
}

void TSettings::SetUserPassword(const std::string& Password) { UserPass = HashPassword(Password); }

bool TSettings::CheckUserPassword(const std::string& Typed, TKovalixDB& DB) {
    if (UserPass.empty()) return true;
    if (!CheckPassword(UserPass, Typed)) return false;
    if (PasswordHashOutdated(UserPass)) {
        // Only the right password can be hashed again, so an older hash catches up here or never.
        try {
            std::string Renewed = HashPassword(Typed);
            StoreKeys(DB, {{"UserPass", Renewed}});
            UserPass = std::move(Renewed);
            Publish();
        } catch (const std::exception&) {
            // The old hash still guards; the next successful check tries again.
        }
    }
    return true;
}

bool TSettings::CheckUserPassword(const std::string& Typed) {
    if (UserPass.empty()) return true;
    return CheckUserPassword(Typed, UsageDB());
}

TQuotaSettings TSettings::QuotaValues() const { return Links.GetQuota ? Links.GetQuota() : FHeldQuota; }

bool TSettings::IsDarkTheme() const { return Links.IsDarkTheme && Links.IsDarkTheme(); }

int32_t TSettings::GetDefaultWeekStart() const {
    const int32_t Day = Links.FirstDayOfWeek ? Links.FirstDayOfWeek() : 1;
    return Day >= 1 && Day <= 7 ? Day : 1;
}

std::string TSettings::GetDefaultColorScheme() const { return IsDarkTheme() ? "Sunset" : "Citrus"; }

namespace {
std::unique_ptr<TSettings>& Instance() {
    static std::unique_ptr<TSettings> Object;
    return Object;
}
}  // namespace

TSettings& Settings() {
    if (!Instance()) Instance() = std::make_unique<TSettings>();
    return *Instance();
}

void FreeSettings() { Instance().reset(); }

}  // namespace kovalix
