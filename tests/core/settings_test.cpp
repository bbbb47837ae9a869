#include "core/settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "base/clock.h"
#include "core/db.h"
#include "core/rate_history.h"
#include "core/secrets.h"
#include "platform/crypto.h"
#include "test_util.h"
#include "tests/core/sql_query_util.h"

namespace kovalix {
namespace {

class TFixedClock : public TClock {
public:
    TDateTime Value = 0;
    TDateTime Now() const override { return Value; }
    uint64_t TickCountMs() const override { return 0; }
};

// A usage database of the test's own, a fixed clock (Wednesday, 12 March 2025, 14:30:15.250) and a
// machine key in a temporary folder.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        FClock.Value = EncodeDate(2025, 3, 12) + EncodeTime(14, 30, 15, 250);
        SetClock(&FClock);
        FSavedKeyFile = MachineKeyFile();
        SetMachineKeyFile(FDir.Path("machine.key"));
        FSavedMeanSamples = MeanSamples();
    }
    void TearDown() override {
        SetClock(nullptr);
        SetMachineKeyFile(FSavedKeyFile);
        SetMeanSamples(FSavedMeanSamples);
    }

    // Stores a raw CONFIG value, written as an SQL literal ('text', 12, NULL).
    void Put(const std::string& Key, const std::string& Literal) {
        const auto Lock = DB->Guard();
        TStatementScope Scope(*DB);
        DB->Prepare("INSERT OR REPLACE INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES (:NAME, " + Literal + ")");
        DB->BindTextByName("NAME", Key);
        DB->ExecPrepared();
        DB->Finalize();
    }
    // The stored value as text, "NULL" for NULL, "(none)" without a row.
    std::string Stored(const std::string& Key) {
        const auto Lock = DB->Guard();
        TStatementScope Scope(*DB);
        DB->Prepare("SELECT IFNULL(CAST(PARAM_VALUE AS TEXT), 'NULL') FROM CONFIG WHERE PARAM_NAME = :NAME");
        DB->BindTextByName("NAME", Key);
        const std::string Result = DB->Step() ? DB->GetText(0) : "(none)";
        DB->Finalize();
        return Result;
    }
    // How many CONFIG rows hold these bytes anywhere in their value.
    int RowsHolding(const std::string& Bytes) {
        const auto Lock = DB->Guard();
        TStatementScope Scope(*DB);
        DB->Prepare("SELECT COUNT(*) FROM CONFIG WHERE instr(CAST(PARAM_VALUE AS BLOB), :BYTES) > 0");
        DB->BindTextAsBlob(DB->ParamIndex("BYTES"), Bytes);
        DB->Step();
        const int Count = DB->GetInt(0);
        DB->Finalize();
        return Count;
    }
    int RowCount() { return std::stoi(test::QueryCell(*DB, "SELECT COUNT(*) FROM CONFIG")); }
    // A settings object that sees a light theme and weeks from Monday, whatever system runs the test.
    static void Pin(TSettings& S) {
        S.Links.IsDarkTheme = [] { return false; };
        S.Links.FirstDayOfWeek = [] { return 1; };
    }
    std::unique_ptr<TSettings> Loaded() {
        auto S = std::make_unique<TSettings>();
        Pin(*S);
        S->Load(*DB);
        return S;
    }

    std::unique_ptr<TKovalixDB> DB = TKovalixDB::OpenOrThrow(":memory:");
    TFixedClock FClock;
    test::TTempDir FDir;

private:
    std::string FSavedKeyFile;
    int32_t FSavedMeanSamples = 5;
};

TEST_F(SettingsTest, ANewDatabaseGivesEveryDefaultAndSavingStoresOneRowPerKey) {
    FClock.Value = EncodeDate(2025, 3, 12) + EncodeTime(14, 30, 15, 0);  // whole seconds survive storage
    auto S = Loaded();
    S->Save(*DB);
    // The documented defaults on a light-themed system whose weeks start on Monday, at 96 dpi, as
    // stored: Booleans 1/0, colours as unsigned integers, empty texts NULL, dates as text.
    const std::map<std::string, std::string> Expected = {
        {"CurrLang", "English"},
        {"DarkMode", "0"},
        {"MenuBar", "0"},
        {"UseDock", "1"},
        {"TaskBar", "1"},
        {"TaskMonitor", "NULL"},
        {"Transparent", "1"},
        {"TaskWidth", "120"},
        {"TaskHeight", "60"},
        {"TaskAnchor", "2"},
        {"IgnoreColor", std::to_string(0xDCB4B4)},
        {"OnPeakColor", std::to_string(0x6EDCFA)},
        {"OffPeakColor", std::to_string(0x64DC96)},
        {"GraphHotkey", "0"},
        {"UsageHotkey", "0"},
        {"ClickThrough", "0"},
        {"GraphOpacity", "50"},
        {"GraphTitleBar", "1"},
        {"EnableOpacity", "0"},
        {"DisplayAnibars", "0"},
        {"AlwaysOnTop", "1"},
        {"GraphIconShow", "0"},
        {"GraphIconKind", "0"},
        {"DisplayOrder", "1"},
        {"LineType", "1"},
        {"LeftToRight", "0"},
        {"LogScale", "0"},
        {"MinuteTicks", "0"},
        {"FixedScale", "0"},
        {"FixedScaleUnit", "3"},
        {"FixedScaleValue", "0"},
        {"DisplayUnit", "1"},
        {"FontName", "default"},
        {"FontSize", "0"},
        {"ColorScheme", "Citrus"},
        {"BackColor", std::to_string(0x808080)},
        {"RecvColor", std::to_string(0x00A5FF)},
        {"SendColor", std::to_string(0x32CD9A)},
        {"TextColor", std::to_string(0xFFFFFF)},
        {"EnableGradient", "1"},
        {"EnableBackImage", "0"},
        {"BackImageFileName", "NULL"},
        {"GraphLineStep", "1"},
        {"WeekStartsOn", "1"},
        {"MonthStartsOn", "1"},
        {"ShowUsageChart", "0"},
        {"GeneralLeftPane", "0"},
        {"GeneralRightPane", "5"},
        {"SlidingWindowHours", "24"},
        {"CustomDateFrom", "2025-03-12"},
        {"CustomDateTo", "2025-03-12"},
        {"TrackMode", "0"},
        {"TrayClick", "0"},
        {"TrayHover", "0"},
        {"GraphToolbar", "1"},
        {"EnableUptime", "0"},
        {"EnablePeerSync", "0"},
        {"NetSelection", "0"},
        {"DisplayFormat", "2"},
        {"VolumeUnit", "0"},
        {"UserPass", "NULL"},
        {"EnableAutoSpeedTest", "0"},
        {"AutoSpeedTestMinutes", "60"},
        {"EnableUpdateAutoCheck", "0"},
        {"UpdateLastAutoCheck", "45728"},
        {"QuotaKind", "0"},
        {"QuotaHours", "0"},
        {"QuotaTraffic", "0"},
        {"QuotaUnit", "0"},
        {"QuotaOnPeakAllowance", "0"},
        {"QuotaOffPeakAllowance", "0"},
        {"QuotaNotifyEnabled", "0"},
        {"QuotaNotifyThreshold", "75"},
        {"QuotaReminderType", "1"},
        {"QuotaNextNotify", "2025-03-12 14:30:15"},
        {"NotificationEnabled", "0"},
        {"NotifyCondition", "0"},
        {"NotifyComparison", "0"},
        {"NotifySizeUnit", "0"},
        {"NotifySizeValue", "0"},
        {"NotifyTimeUnit", "0"},
        {"NotifyTimeValue", "0"},
        {"NotifyHours", "2"},
        {"NotifyActions", "0"},
        {"NotifyExecFile", "NULL"},
        {"NotifyShutdown", "0"},
        {"SmtpAuto", "0"},  // no mail service to choose "Automatic" for
        {"SmtpHost", "NULL"},
        {"SmtpAddr", "NULL"},
        {"SmtpUser", "NULL"},
        {"SmtpPass", "NULL"},
        {"SmtpConn", "0"},
        {"ThousandSeparator", "1"},
        {"MailServiceUrl", "NULL"},
        {"MailServiceFrom", "NULL"},
        {"ManualUrl", "NULL"},
        {"UptimeTargets", "NULL"},
        {"NumberOfDecimals", "0"},
        {"VolumeMult", "0"},
        {"MeanSamples", "5"},
        {"SmoothGraph", "1"},
        {"OriginAxis", "1"},
        {"GraphDataFile", "NULL"},
        {"GraphDataPeriod", "1"},
        {"CustomRanges", "NULL"},
        {"UpdateVersionUrl", "NULL"},
        {"UpdateDownloadUrl", "NULL"},
        {"SpeedTestUrl", "https://speed.kovalix.invalid"},
        {"SpeedTestPingAddress", "NULL"},
        {"GeoDatabaseUrl", "NULL"},
    };
    for (const auto& [Key, Value] : Expected) EXPECT_EQ(Stored(Key), Value) << Key;
    EXPECT_EQ(Stored("GradientColor"), std::to_string(GetGradientColor(0x808080)));
    EXPECT_EQ(RowCount(), 111);
    EXPECT_EQ(Expected.size() + 1, 111u);

    auto Again = Loaded();
    EXPECT_TRUE(static_cast<const TSettingsValues&>(*Again) == static_cast<const TSettingsValues&>(*S));
}

TEST_F(SettingsTest, ADarkThemeGivesTheSunsetSchemeAndAGradientFromItsBlack) {
    TSettings S;
    Pin(S);
    S.Links.IsDarkTheme = [] { return true; };
    S.Load(*DB);
    EXPECT_TRUE(S.DarkMode);
    EXPECT_EQ(S.ColorScheme, "Sunset");
    EXPECT_EQ(S.BackColor, 0x000000u);
    EXPECT_EQ(S.RecvColor, 0x006FFFu);
    EXPECT_EQ(S.SendColor, 0x00F6FFu);
    EXPECT_EQ(S.TextColor, 0xAAAAAAu);
    EXPECT_EQ(S.GradientColor, 0x404040u);  // black lightened to 25 %
}

TEST_F(SettingsTest, TheSystemsWeekStartAndScreenResolutionShapeTheirDefaults) {
    TSettings S;
    Pin(S);
    S.Links.FirstDayOfWeek = [] { return 7; };
    S.Links.ScreenDpiX = [] { return 144; };
    S.Links.ScreenDpiY = [] { return 120; };
    S.Load(*DB);
    EXPECT_EQ(S.WeekStartsOn, 7);
    EXPECT_EQ(S.TaskWidth, 180);
    EXPECT_EQ(S.TaskHeight, 75);
}

TEST_F(SettingsTest, StoredValuesOutsideTheirRangeAreHeldToItAndUnknownChoicesTakeTheDefault) {
    struct TCase {
        const char* Key;
        const char* Literal;
        std::function<int64_t(const TSettings&)> Field;
        int64_t Expected;
    };
    const TCase Cases[] = {
        {"GraphOpacity", "0", [](const TSettings& S) { return S.GraphOpacity; }, 10},
        {"FontSize", "250", [](const TSettings& S) { return S.FontSize; }, 100},
        {"MonthStartsOn", "40", [](const TSettings& S) { return S.MonthStartsOn; }, 31},
        {"WeekStartsOn", "0", [](const TSettings& S) { return S.WeekStartsOn; }, 1},
        {"GraphLineStep", "-5", [](const TSettings& S) { return S.GraphLineStep; }, 1},
        {"AutoSpeedTestMinutes", "1", [](const TSettings& S) { return S.AutoSpeedTestMinutes; }, 5},
        {"QuotaNotifyThreshold", "500", [](const TSettings& S) { return S.QuotaNotifyThreshold; }, 100},
        {"MeanSamples", "0", [](const TSettings& S) { return S.Hidden.MeanSamples; }, 1},
        {"NumberOfDecimals", "-3", [](const TSettings& S) { return S.Hidden.NumberOfDecimals; }, 0},
        {"GraphDataPeriod", "5000", [](const TSettings& S) { return S.Hidden.GraphDataPeriod; }, 3600},
        {"TaskWidth", "'abc'", [](const TSettings& S) { return S.TaskWidth; }, 1},  // SQLite reads it as 0
        {"FixedScaleValue", "-1", [](const TSettings& S) { return S.FixedScaleValue; }, 0},
        {"DisplayFormat", "7", [](const TSettings& S) { return S.DisplayFormat; }, 2},
        {"TrayClick", "11", [](const TSettings& S) { return S.TrayClick; }, 0},
        {"GeneralRightPane", "-1", [](const TSettings& S) { return S.GeneralRightPane; }, 5},
        {"SmtpConn", "3", [](const TSettings& S) { return S.SmtpConn; }, 0},
        {"GraphHotkey", "70000", [](const TSettings& S) { return S.GraphHotkey; }, 0},
        {"IgnoreColor", "-1", [](const TSettings& S) { return S.IgnoreColor; }, 0xDCB4B4},
        {"TrayHover", "6", [](const TSettings& S) { return S.TrayHover; }, 6},
    };
    for (const TCase& C : Cases) Put(C.Key, C.Literal);
    auto S = Loaded();
    for (const TCase& C : Cases) EXPECT_EQ(C.Field(*S), C.Expected) << C.Key << " = " << C.Literal;
}

TEST_F(SettingsTest, MeanSamplesReachesTheRateHistoriesOnLoadAndOnSave) {
    Put("MeanSamples", "8");
    auto S = Loaded();
    EXPECT_EQ(MeanSamples(), 8);
    S->Hidden.MeanSamples = 12;
    S->Save(*DB);
    EXPECT_EQ(MeanSamples(), 12);
}

TEST_F(SettingsTest, AnUnknownColourSchemeTakesTheDefaultSchemeAndTheLoadGoesOn) {
    Put("ColorScheme", "'Nope'");
    Put("MonthStartsOn", "15");
    Put("MeanSamples", "8");
    Put("SmtpHost", "'mail.example.org:587'");
    Put("SmtpUser", "'alice'");
    Put("SmtpConn", "2");
    auto S = Loaded();
    EXPECT_EQ(S->ColorScheme, "Citrus");
    EXPECT_EQ(S->BackColor, 0x808080u);
    EXPECT_EQ(S->RecvColor, 0x00A5FFu);
    EXPECT_EQ(S->MonthStartsOn, 15);
    EXPECT_EQ(S->Hidden.MeanSamples, 8u);
    EXPECT_EQ(S->SmtpHost, "mail.example.org:587");
    EXPECT_EQ(S->SmtpUser, "alice");
    EXPECT_EQ(S->SmtpConn, 2);
}

TEST_F(SettingsTest, ASchemeNameInOtherLetterCaseNamesThatSchemeAndStoredColoursWin) {
    Put("ColorScheme", "'ocean'");
    Put("TextColor", "255");
    auto S = Loaded();
    EXPECT_EQ(S->ColorScheme, "Ocean");
    EXPECT_EQ(S->BackColor, 0x6C403Fu);
    EXPECT_EQ(S->TextColor, 255u);
}

TEST_F(SettingsTest, NumericLookingTextsComeBackExactlyAsWritten) {
    auto Owner = Loaded();
    TSettings& S = *Owner;
    S.SmtpUser = "0042";
    S.SmtpAddr = " 12 ";
    S.FontName = "007";
    S.TaskMonitor = "1e3";
    S.Hidden.CustomRanges = "10";
    S.Save(*DB);
    auto Back = Loaded();
    EXPECT_EQ(Back->SmtpUser, "0042");
    EXPECT_EQ(Back->SmtpAddr, " 12 ");
    EXPECT_EQ(Back->FontName, "007");
    EXPECT_EQ(Back->TaskMonitor, "1e3");
    EXPECT_EQ(Back->Hidden.CustomRanges, "10");
}

TEST_F(SettingsTest, DatesAreStoredAsDayTextsAndMomentsAsDateTimeTexts) {
    auto S = Loaded();
    S->Save(*DB);
    EXPECT_EQ(Stored("CustomDateFrom").size(), 10u);
    EXPECT_EQ(Stored("QuotaNextNotify").size(), 19u);
    auto Back = Loaded();
    EXPECT_EQ(Back->CustomDateFrom, EncodeDate(2025, 3, 12));
    EXPECT_EQ(Back->QuotaNextNotify, EncodeDate(2025, 3, 12) + EncodeTime(14, 30, 15, 0));
}

TEST_F(SettingsTest, AnUnreadableDateTakesItsDefault) {
    Put("CustomDateFrom", "'2025-13-45'");
    Put("CustomDateTo", "'yesterday'");
    auto S = Loaded();
    EXPECT_EQ(S->CustomDateFrom, EncodeDate(2025, 3, 12));
    EXPECT_EQ(S->CustomDateTo, EncodeDate(2025, 3, 12));
}

TEST_F(SettingsTest, NoRowEverHoldsTheSmtpPasswordYetItReadsBack) {
    auto S = Loaded();
    S->SmtpPass = "p@ss word!";
    S->Save(*DB);
    EXPECT_EQ(RowsHolding("p@ss word!"), 0);
    EXPECT_EQ(Stored("SmtpPass").rfind("enc1:", 0), 0u);
    auto Back = Loaded();
    EXPECT_EQ(Back->SmtpPass, "p@ss word!");
    EXPECT_EQ(Back->GetEmailSettings().Password, "p@ss word!");
}

TEST_F(SettingsTest, AnOldClearSmtpPasswordStillReadsBackAndIsSealedRightAway) {
    Put("SmtpPass", "'hunter2'");
    auto S = Loaded();
    EXPECT_EQ(S->SmtpPass, "hunter2");
    EXPECT_EQ(RowsHolding("hunter2"), 0);
    EXPECT_EQ(Loaded()->SmtpPass, "hunter2");
}

// The sealed form replaces the clear one in the file itself: nothing readable stays in freed space.
TEST_F(SettingsTest, AnOldClearSmtpPasswordLeavesNoTraceInTheFileOnceSealed) {
    const std::string File = FDir.Path("Kovalix.db3");
    const std::string Clear = "clear-text-s3cret!";
    DB = TKovalixDB::OpenOrThrow(File);
    Put("SmtpPass", "'" + Clear + "'");
    {
        // Rows stored after it, so the sealed row lands on another page than the clear one.
        const auto Lock = DB->Guard();
        DB->Exec("WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < 300) INSERT INTO CONFIG "
                 "SELECT 'Other' || I, printf('%040d', I) FROM N");
    }
    DB.reset();
    ASSERT_NE(test::ReadFile(File).find(Clear), std::string::npos);

    DB = TKovalixDB::OpenOrThrow(File);
    EXPECT_EQ(Loaded()->SmtpPass, Clear);
    DB.reset();
    EXPECT_EQ(test::ReadFile(File).find(Clear), std::string::npos);
}

TEST_F(SettingsTest, ASmtpPasswordSealedOnAnotherComputerComesBackEmpty) {
    Put("SmtpPass", "'enc1:" + Base64Encode(std::string(80, 'x')) + "'");
    Put("SmtpUser", "'alice'");
    auto S = Loaded();
    EXPECT_EQ(S->SmtpPass, "");
    EXPECT_EQ(S->SmtpUser, "alice");
    S->Save(*DB);
    EXPECT_EQ(Stored("SmtpPass"), "NULL");
}

TEST_F(SettingsTest, AnOldClearApplicationPasswordStillUnlocksAndIsHashedRightAway) {
    Put("UserPass", "'abc'");
    auto S = Loaded();
    EXPECT_TRUE(S->HasUserPassword());
    EXPECT_TRUE(S->CheckUserPassword("abc", *DB));
    EXPECT_FALSE(S->CheckUserPassword("ABC", *DB));
    EXPECT_TRUE(IsPasswordHash(Stored("UserPass")));
    EXPECT_TRUE(Loaded()->CheckUserPassword("abc", *DB));
}

// A damaged hash text is a clear password of an older file only when it is read: it is hashed then,
// so it unlocks with itself as typed, and the file holds a real hash from then on.
TEST_F(SettingsTest, ATextThatOnlyLooksLikeAHashIsHashedAtLoad) {
    const std::string Fake = "pbkdf2-sha256$999999999$AAECAwQFBgcICQoLDA0ODw==$x";
    Put("UserPass", "'" + Fake + "'");
    auto S = Loaded();
    EXPECT_TRUE(IsPasswordHash(S->UserPass));
    EXPECT_EQ(RowsHolding(Fake), 0);
    EXPECT_TRUE(S->CheckUserPassword(Fake, *DB));
    // Set in memory and not stored, it is never compared as it stands.
    S->UserPass = Fake;
    EXPECT_FALSE(S->CheckUserPassword(Fake, *DB));
}

TEST_F(SettingsTest, AnOlderHashLogsInOnceAndIsThenStoredAtTodaysCount) {
    // PBKDF2-HMAC-SHA-256 of "Secret" with 100,000 iterations, the count of earlier versions.
    std::string Salt;
    for (char C = 0; C < 16; ++C) Salt += C;
    const std::string Old =
        "pbkdf2-sha256$100000$" + Base64Encode(Salt) + "$" + Base64Encode(Pbkdf2Sha256("Secret", Salt, 100000, 32));
    ASSERT_TRUE(IsPasswordHash(Old));
    Put("UserPass", "'" + Old + "'");
    auto S = Loaded();
    EXPECT_EQ(S->UserPass, Old) << "a well-formed hash is kept as it is at load";
    EXPECT_FALSE(S->CheckUserPassword("secret", *DB));
    EXPECT_EQ(Stored("UserPass"), Old) << "a wrong password changes nothing";
    EXPECT_TRUE(S->CheckUserPassword("Secret", *DB));
    const std::string Renewed = Stored("UserPass");
    EXPECT_EQ(Renewed.rfind("pbkdf2-sha256$600000$", 0), 0u) << Renewed;
    EXPECT_EQ(S->UserPass, Renewed);
    EXPECT_TRUE(Loaded()->CheckUserPassword("Secret", *DB));
    EXPECT_EQ(Stored("UserPass"), Renewed) << "a current hash is not made again";
}

TEST_F(SettingsTest, TheApplicationPasswordIsStoredOnlyAsAHash) {
    auto S = Loaded();
    EXPECT_TRUE(S->CheckUserPassword("anything", *DB)) << "no password set";
    S->SetUserPassword("p@ss word!");
    S->Save(*DB);
    EXPECT_EQ(RowsHolding("p@ss word!"), 0);
    EXPECT_TRUE(Loaded()->CheckUserPassword("p@ss word!", *DB));

    // A clear text put into the field directly is hashed by Save too.
    S->UserPass = "other p@ss!";
    S->Save(*DB);
    EXPECT_EQ(RowsHolding("other p@ss!"), 0);
    EXPECT_TRUE(Loaded()->CheckUserPassword("other p@ss!", *DB));

    S->SetUserPassword("");
    S->Save(*DB);
    EXPECT_EQ(Stored("UserPass"), "NULL");
    EXPECT_FALSE(Loaded()->HasUserPassword());
}

TEST_F(SettingsTest, TheQuotaKeysAreHeldUntilAQuotaObjectTakesThem) {
    Put("QuotaKind", "2");
    Put("QuotaUnit", "1");
    Put("QuotaOnPeakAllowance", "50");
    Put("QuotaTraffic", "9");  // no such choice
    auto S = Loaded();
    const TQuotaSettings Held = S->QuotaValues();
    EXPECT_EQ(Held.QuotaKind, 2);
    EXPECT_EQ(Held.QuotaUnit, 1);
    EXPECT_EQ(Held.OnPeakAllowance, 50u);
    EXPECT_EQ(Held.QuotaTraffic, 0);
    S->Save(*DB);
    EXPECT_EQ(Stored("QuotaKind"), "2");
    EXPECT_EQ(Stored("QuotaOnPeakAllowance"), "50");

    // Linked: the quota object gets the values on load and gives them back on save.
    TQuotaSettings QuotaObject;
    TSettings Linked;
    Pin(Linked);
    Linked.Links.SetQuota = [&](const TQuotaSettings& Q) { QuotaObject = Q; };
    Linked.Links.GetQuota = [&] { return QuotaObject; };
    Linked.Load(*DB);
    EXPECT_EQ(QuotaObject, Held);
    QuotaObject.OffPeakAllowance = 7;
    Linked.Save(*DB);
    EXPECT_EQ(Stored("QuotaOffPeakAllowance"), "7");
}

TEST_F(SettingsTest, AFailedSaveLeavesThePreviousSetComplete) {
    auto S = Loaded();
    S->MonthStartsOn = 5;
    S->Save(*DB);
    {
        const auto Lock = DB->Guard();
        DB->Exec("CREATE TRIGGER FAIL_LATE BEFORE INSERT ON CONFIG WHEN NEW.PARAM_NAME = 'CustomRanges' "
                 "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    }
    S->MonthStartsOn = 20;
    S->SmtpUser = "bob";
    EXPECT_THROW(S->Save(*DB), ESQLiteException);
    EXPECT_EQ(Stored("MonthStartsOn"), "5");
    EXPECT_EQ(Stored("SmtpUser"), "NULL");
    EXPECT_FALSE(DB->InTransaction());
}

TEST_F(SettingsTest, WorkersReadAnImmutableSnapshotWhileTheUIThreadSaves) {
    auto S = Loaded();
    S->SmtpHost = "first.example.org:25";
    S->Save(*DB);
    const auto Before = S->Snapshot();

    std::atomic<bool> Stop{false};
    std::atomic<int> Torn{0};
    std::thread Worker([&] {
        while (!Stop.load()) {
            const TEmailSettings E = S->Snapshot()->GetEmailSettings();
            const bool First = E.Host == "first.example.org" && E.Port == 25;
            const bool Second = E.Host == "second.example.org" && E.Port == 587;
            if (!First && !Second) ++Torn;
        }
    });
    for (int I = 0; I < 20; ++I) {
        S->SmtpHost = I % 2 ? "first.example.org:25" : "second.example.org:587";
        S->Publish();
    }
    Stop = true;
    Worker.join();
    EXPECT_EQ(Torn.load(), 0);
    EXPECT_EQ(Before->SmtpHost, "first.example.org:25") << "a snapshot never changes";
}

// "Automatic" (the mail service) is the default and the transport only while the service has an
// address; none is built in yet, so a stored choice of it sends through the SMTP server.
TEST_F(SettingsTest, AutomaticMailIsOfferedAndChosenOnlyWithAMailServiceAddress) {
    const std::string Address = "aHR0cHM6Ly9tYWlsLmV4YW1wbGUudGVzdC9zZW5k";  // https://mail.example.test/send
    struct TCase {
        const char* Name;
        const char* StoredAuto;  // an SQL literal, or nullptr for no row
        bool WithAddress;
        bool Offered, Field, Auto;
    };
    const TCase Cases[] = {
        {"defaults", nullptr, false, false, false, false},
        {"stored by an older release", "1", false, false, true, false},
        {"an address, no choice stored", nullptr, true, true, true, true},
        {"an address, SMTP chosen", "0", true, true, false, false},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        {
            const auto Lock = DB->Guard();
            DB->Exec("DELETE FROM CONFIG");
        }
        if (C.StoredAuto) Put("SmtpAuto", C.StoredAuto);
        if (C.WithAddress) Put("MailServiceUrl", "'" + Address + "'");
        Put("SmtpHost", "'smtp.example.test'");
        const auto S = Loaded();
        EXPECT_EQ(S->MailServiceOffered(), C.Offered);
        EXPECT_EQ(S->SmtpAuto, C.Field) << "the stored choice is kept as it is";
        const TEmailSettings E = S->GetEmailSettings();
        EXPECT_EQ(E.SmtpAuto, C.Auto);
        EXPECT_EQ(E.ServiceUrl, C.WithAddress ? Address : "");
        EXPECT_EQ(E.Host, "smtp.example.test");
    }
}

TEST(EmailSettingsTest, TheServerTextSplitsIntoHostAndPort) {
    const struct {
        const char* Server;
        const char* Host;
        int32_t Port;
    } Cases[] = {
        {"smtp.example.org:587", "smtp.example.org", 587}, {"smtp.example.org", "smtp.example.org", 0},
        {"smtp.example.org:abc", "smtp.example.org", 0},   {"smtp.example.org:99999", "smtp.example.org", 0},
        {"smtp.example.org:", "smtp.example.org", 0},
    };
    for (const auto& C : Cases) {
        TSettingsValues V;
        V.SmtpHost = C.Server;
        V.SmtpAuto = false;
        V.SmtpConn = 1;
        V.SmtpUser = "alice";
        V.SmtpPass = "pw";
        const TEmailSettings E = V.GetEmailSettings();
        EXPECT_EQ(E.Host, C.Host) << C.Server;
        EXPECT_EQ(E.Port, C.Port) << C.Server;
        EXPECT_FALSE(E.SmtpAuto);
        EXPECT_EQ(E.Conn, 1);
        EXPECT_EQ(E.User, "alice");
        EXPECT_EQ(E.Password, "pw");
    }
}

// Help hands the address to the shell, which would as well start a program or open a file: only a
// whole https address is taken from the settings.
TEST(ManualAddressTest, TheSettingNamesTheManualOnlyAsAnHttpsAddress) {
    const std::string BuiltIn = "https://www.quellnor.com/products/kovalix/manual/";
    const struct {
        const char* Setting;
        std::string Expected;
    } Cases[] = {
        {"", BuiltIn},
        {"https://intranet.test/kovalix/manual/", "https://intranet.test/kovalix/manual/"},
        {"HTTPS://Intranet.test/Manual", "HTTPS://Intranet.test/Manual"},
        {"https://", BuiltIn},
        {"http://intranet.test/manual/", BuiltIn},
        {"file:///C:/Windows/System32/calc.exe", BuiltIn},
        {"C:\\Windows\\System32\\calc.exe", BuiltIn},
        {"https://intranet.test/a b", BuiltIn},
        {"https://intranet.test/\" --new-window", BuiltIn},
        {" https://intranet.test/", BuiltIn},
    };
    for (const auto& C : Cases) {
        TSettingsValues V;
        V.ManualUrl = C.Setting;
        EXPECT_EQ(V.ManualAddress(), C.Expected) << C.Setting;
    }
}

TEST(UpdateAddressTest, TheSettingsNameTheVersionFileAndTheDownloadPageOnlyAsWebAddresses) {
    const std::string Version = "http://www.quellnor.com/products/kovalix/version.txt";
    const std::string Download = "https://www.quellnor.com/kovalix/download/";
    const struct {
        const char* Setting;
        std::string ExpectedVersion, ExpectedDownload;
    } Cases[] = {
        {"", Version, Download},
        {"http://127.0.0.1:8080/v.txt", "http://127.0.0.1:8080/v.txt", Download},
        {"https://updates.test/v.txt", "https://updates.test/v.txt", "https://updates.test/v.txt"},
        {"file:///C:/Windows/System32/calc.exe", Version, Download},
        {"C:\\Windows\\System32\\calc.exe", Version, Download},
        {"https://updates.test/a b", Version, Download},
        {"https://updates.test/\" --new-window", Version, Download},
    };
    for (const auto& C : Cases) {
        TSettingsValues V;
        V.UpdateVersionUrl = C.Setting;
        V.UpdateDownloadUrl = C.Setting;
        EXPECT_EQ(V.UpdateVersionAddress(), C.ExpectedVersion) << C.Setting;
        EXPECT_EQ(V.UpdateDownloadAddress(), C.ExpectedDownload) << C.Setting;
    }
}

TEST(GeoDatabaseAddressTest, TheSettingNamesTheDownloadOnlyAsAnHttpOrHttpsAddress) {
    const std::string BuiltIn = "http://geolocation.invalid/download/support/geolite2.mmdb";
    const struct {
        const char* Setting;
        std::string Expected;
    } Cases[] = {
        {"", BuiltIn},
        {"http://198.51.100.7:8080/geo.mmdb", "http://198.51.100.7:8080/geo.mmdb"},
        {"HTTPS://mirror.test/geolite2.mmdb", "HTTPS://mirror.test/geolite2.mmdb"},
        {"http://", BuiltIn},
        {"ftp://mirror.test/geolite2.mmdb", BuiltIn},
        {"file:///C:/geo.mmdb", BuiltIn},
        {"C:\\geo.mmdb", BuiltIn},
        {"http://mirror.test/a b", BuiltIn},
        {" http://mirror.test/", BuiltIn},
    };
    for (const auto& C : Cases) {
        TSettingsValues V;
        V.GeoDatabaseUrl = C.Setting;
        EXPECT_EQ(V.GeoDatabaseAddress(), C.Expected) << C.Setting;
    }
}

TEST(FixedScaleTest, TheFixedMaximumIsConvertedToTheShownUnit) {
    const struct {
        bool FixedScale;
        uint8_t Unit;
        uint32_t Value;
        uint8_t DisplayUnit;
        uint64_t InDisplayUnits, InBytes;
    } Cases[] = {
        {true, 2, 10, 0, 1250, 1250},       // 10 kbit/s shown in bytes
        {true, 1, 1, 1, 8388608, 1048576},  // 1 MB/s shown in bits
        {true, 0, 3, 0, 3072, 3072},        // 3 KB/s in bytes
        {true, 3, 2, 1, 2000000, 250000},   // 2 Mbit/s in bits
        {false, 3, 2, 1, 0, 250000},        // off: no fixed maximum, the byte value still computes
    };
    for (const auto& C : Cases) {
        TSettingsValues V;
        V.FixedScale = C.FixedScale;
        V.FixedScaleUnit = C.Unit;
        V.FixedScaleValue = C.Value;
        V.DisplayUnit = C.DisplayUnit;
        EXPECT_EQ(V.FixedScaleInDisplayUnits(), C.InDisplayUnits) << int(C.Unit) << " " << C.Value;
        EXPECT_EQ(V.FixedScaleInBytes(), C.InBytes) << int(C.Unit) << " " << C.Value;
    }
}

class PeriodRangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        FClock.Value = EncodeDate(2025, 3, 12) + EncodeTime(9, 0, 0, 0);
        SetClock(&FClock);
    }
    void TearDown() override { SetClock(nullptr); }

    TFixedClock FClock;
};

TEST_F(PeriodRangeTest, WeeksStartOnTheChosenDay) {
    const struct {
        int WeekStartsOn;
        TDateTime Date, First;
    } Cases[] = {
        {7, EncodeDate(2025, 3, 12), EncodeDate(2025, 3, 9)},   // Wednesday: the Sunday before
        {7, EncodeDate(2025, 3, 16), EncodeDate(2025, 3, 16)},  // a Sunday starts its own week
        {1, EncodeDate(2025, 3, 16), EncodeDate(2025, 3, 10)},  // Sunday: the Monday six days earlier
        {3, EncodeDate(2025, 3, 11), EncodeDate(2025, 3, 5)},   // Tuesday, weeks from Wednesday
    };
    for (const auto& C : Cases) {
        TSettingsValues V;
        V.WeekStartsOn = C.WeekStartsOn;
        std::string Caption;
        TDateTime First = -1, Last = -1;
        V.GetPeriodRange(2, Caption, First, Last, C.Date);
        EXPECT_EQ(First, C.First) << C.WeekStartsOn << " " << FormatDateTime("yyyy-mm-dd", C.Date);
        EXPECT_EQ(Last, C.First + 6);
    }
    TSettingsValues V;
    V.WeekStartsOn = 7;
    std::string Caption;
    TDateTime First, Last;
    V.GetPeriodRange(2, Caption, First, Last, EncodeDate(2025, 3, 12));
    EXPECT_EQ(Caption, "March, 09 2025 - March, 15 2025");
}

TEST_F(PeriodRangeTest, MonthsStartOnTheChosenDayOrTheMonthsLastDay) {
    const struct {
        int MonthStartsOn;
        TDateTime Date, First, Last;
        const char* Caption;
    } Cases[] = {
        {15, EncodeDate(2025, 3, 10), EncodeDate(2025, 2, 15), EncodeDate(2025, 3, 14), "February 2025"},
        {15, EncodeDate(2025, 3, 20), EncodeDate(2025, 3, 15), EncodeDate(2025, 4, 14), "March 2025"},
        {31, EncodeDate(2023, 2, 28), EncodeDate(2023, 2, 28), EncodeDate(2023, 3, 30), "February 2023"},
        {31, EncodeDate(2025, 4, 30), EncodeDate(2025, 4, 30), EncodeDate(2025, 5, 30), "April 2025"},
        {1, EncodeDate(2025, 1, 1), EncodeDate(2025, 1, 1), EncodeDate(2025, 1, 31), "January 2025"},
        {5, EncodeDate(2025, 1, 3), EncodeDate(2024, 12, 5), EncodeDate(2025, 1, 4), "December 2024"},
    };
    for (const auto& C : Cases) {
        TSettingsValues V;
        V.MonthStartsOn = C.MonthStartsOn;
        std::string Caption;
        TDateTime First, Last;
        V.GetPeriodRange(3, Caption, First, Last, C.Date + 0.75);
        EXPECT_EQ(First, C.First) << C.MonthStartsOn << " " << FormatDateTime("yyyy-mm-dd", C.Date);
        EXPECT_EQ(Last, C.Last) << C.MonthStartsOn << " " << FormatDateTime("yyyy-mm-dd", C.Date);
        EXPECT_EQ(Caption, C.Caption);
    }
}

TEST_F(PeriodRangeTest, DaysYearsAndOtherKinds) {
    TSettingsValues V;
    std::string Caption;
    TDateTime First, Last;
    V.GetPeriodRange(0, Caption, First, Last, 0);
    EXPECT_EQ(First, EncodeDate(2025, 3, 12));
    EXPECT_EQ(Last, First);
    EXPECT_EQ(Caption, "3/12/2025");

    V.GetPeriodRange(1, Caption, First, Last, EncodeDate(2020, 1, 1));  // yesterday, whatever the date
    EXPECT_EQ(First, EncodeDate(2025, 3, 11));
    EXPECT_EQ(Caption, "3/11/2025");

    V.GetPeriodRange(4, Caption, First, Last, EncodeDate(2024, 6, 5));
    EXPECT_EQ(First, EncodeDate(2024, 1, 1));
    EXPECT_EQ(Last, EncodeDate(2024, 12, 31) + EncodeTime(23, 59, 59, 999));
    EXPECT_EQ(Caption, "2024");

    Caption = "kept";
    V.GetPeriodRange(9, Caption, First, Last, EncodeDate(2024, 6, 5));
    EXPECT_EQ(First, 0);
    EXPECT_EQ(Last, 0);
    EXPECT_EQ(Caption, "kept");
}

TEST(ColorSchemeTest, TheSevenSchemesAreListedInOrderAndFoundByName) {
    std::string Names;
    for (const TNamedColorScheme& S : ColorSchemes()) Names += std::string(S.Name) + " ";
    EXPECT_EQ(Names, "Citrus Springtime Retro Frost Cranberry Ocean Sunset ");
    const TNamedColorScheme* Retro = FindColorScheme("RETRO");
    ASSERT_NE(Retro, nullptr);
    EXPECT_EQ(Retro->Scheme.RecvColor, 0x907801u);
    EXPECT_EQ(Retro->Scheme.SendColor, 0x225DE9u);
    EXPECT_EQ(Retro->Scheme.BackColor, 0xD7E5E7u);
    EXPECT_EQ(Retro->Scheme.TextColor, 0x414040u);
    EXPECT_EQ(FindColorScheme("Nope"), nullptr);
}

}  // namespace
}  // namespace kovalix
