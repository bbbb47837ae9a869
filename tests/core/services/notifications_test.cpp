#include "core/services/notifications.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/exception.h"
#include "base/main_queue.h"
#include "core/db.h"
#include "core/services/email.h"
#include "core/settings.h"
#include "test_util.h"

namespace kovalix {
namespace {

constexpr uint32_t MB = 1024 * 1024;

void SetEnv(const char* Name, const char* Value) {
#ifdef _WIN32
    _putenv_s(Name, Value);
#else
    setenv(Name, Value, 1);
#endif
}

// Wall clock and monotonic clock move together unless a test sets the wall clock on its own. The wall
// clock is its origin plus whole seconds, so 3,600 steps land exactly on the hour.
class TStepClock : public TClock {
public:
    TDateTime Origin = EncodeDate(2025, 3, 4) + EncodeTime(8, 0, 0, 0);
    int64_t WallSeconds = 0;
    uint64_t Ticks = 1'000'000;
    TDateTime Now() const override { return Origin + static_cast<double>(WallSeconds) * 1000 / MSecsPerDay; }
    uint64_t TickCountMs() const override { return Ticks; }
    void Advance(int Seconds) {
        WallSeconds += Seconds;
        Ticks += static_cast<uint64_t>(Seconds) * 1000;
    }
    void SetWall(TDateTime Moment) {
        Origin = Moment;
        WallSeconds = 0;
    }
};

// Records what the run-file action asks of the system.
class TRecordingSystem : public TNotifySystem {
public:
    struct TLog {
        bool Elevated = false;
        std::vector<std::string> Calls;
    };
    explicit TRecordingSystem(std::shared_ptr<TLog> Log) : Log(std::move(Log)) {}
    bool IsElevated() const override { return Log->Elevated; }
    void PlayWave(const std::string& FileName) override { Log->Calls.push_back("wave " + FileName); }
    void PlayMedia(const std::string& FileName) override { Log->Calls.push_back("media " + FileName); }
    void StartProgram(const std::string& Program, const std::vector<std::string>& Arguments) override {
        std::string Call = "start [" + Program + "]";
        for (const std::string& A : Arguments) Call += " [" + A + "]";
        Log->Calls.push_back(Call);
    }
    std::shared_ptr<TLog> Log;
};

class NotificationsTest : public testing::Test {
protected:
    void SetUp() override {
        SetClock(&Clock);
        Handler = std::make_unique<TNotifyHandler>();
        Handler->SetSystem(std::make_unique<TRecordingSystem>(System));
        Handler->HourStatus = [] { return 0; };
        Handler->Accumulator.Reset();
        Values.NotificationEnabled = true;
        Values.NotifyHours = 2;
        Handler->OnShowMessage = [this](const std::string& Text) {
            Fired.push_back(Seconds);
            Texts.push_back(Text);
        };
        Values.NotifyActions = naShowMessage;
    }
    void TearDown() override {
        Handler.reset();
        SetClock(nullptr);
    }

    // One second passes, then the tick hands over that second's traffic.
    void Second(uint32_t Down, uint32_t Up) {
        Clock.Advance(1);
        ++Seconds;
        Handler->Check(Values, Down, Up);
    }
    void Rule(uint8_t Comparison, uint8_t Condition, uint32_t Size, uint8_t SizeUnit, uint32_t Time, uint8_t TimeUnit) {
        Values.NotifyComparison = Comparison;
        Values.NotifyCondition = Condition;
        Values.NotifySizeValue = Size;
        Values.NotifySizeUnit = SizeUnit;
        Values.NotifyTimeValue = Time;
        Values.NotifyTimeUnit = TimeUnit;
    }

    TStepClock Clock;
    std::shared_ptr<TRecordingSystem::TLog> System = std::make_shared<TRecordingSystem::TLog>();
    std::unique_ptr<TNotifyHandler> Handler;
    TSettingsValues Values;
    int Seconds = 0;
    std::vector<int> Fired;  // the seconds in which the rule fired
    std::vector<std::string> Texts;
};

TEST_F(NotificationsTest, MoreThanFiresInTheSecondThePassingByteArrivesAndStartsAFreshWindow) {
    Rule(0, 1, 10, 1, 1, 1);  // more than 10 MB downloaded in 1 minute
    for (int I = 0; I < 11; ++I) Second(1 * MB, 0);
    EXPECT_EQ(Fired, std::vector<int>{11}) << "10 MB is not more than 10 MB; the 11th MB is";
    // The fresh window began at the firing: its 10 MB are not more than 10 MB.
    for (int I = 0; I < 60; ++I) Second(I < 10 ? MB : 0, 0);
    EXPECT_EQ(Fired, std::vector<int>{11});
    // At second 71 that window ran out and another began: 11 MB in it fire again.
    for (int I = 0; I < 11; ++I) Second(MB, 0);
    EXPECT_EQ(Fired, (std::vector<int>{11, 82}));
}

// Window 10 s; every second brings Down and Up bytes; the seconds in which the rule fires in 25 s.
TEST_F(NotificationsTest, EachComparisonAndConditionFiresWhereTheRuleSays) {
    std::vector<int> All;
    for (int I = 1; I <= 25; ++I) All.push_back(I);
    struct TCase {
        const char* What;
        uint8_t Comparison, Condition;
        uint32_t SizeKB, WindowSeconds;
        uint32_t Down, Up;
        std::vector<int> Fires;
    };
    const TCase Cases[] = {
        {"more, uploaded: 3 KB/s passes 20 KB in the 7th second", 0, 0, 20, 10, 0, 3072, {7, 14, 21}},
        {"more, uploaded: downloads do not count", 0, 0, 20, 10, 3072, 0, {}},
        {"more, downloaded", 0, 1, 20, 10, 3072, 0, {7, 14, 21}},
        {"more, either: uploads suffice", 0, 2, 20, 10, 0, 3072, {7, 14, 21}},
        {"more, either: downloads suffice", 0, 2, 20, 10, 3072, 0, {7, 14, 21}},
        {"less, uploaded: only at each window's end", 1, 0, 20, 10, 99999, 1024, {10, 20}},
        {"less, uploaded: 30 KB is not less", 1, 0, 20, 10, 0, 3072, {}},
        {"less, downloaded", 1, 1, 20, 10, 1024, 99999, {10, 20}},
        {"less, either: one direction below suffices", 1, 2, 20, 10, 1024, 99999, {10, 20}},
        {"less, either: both above never fires", 1, 2, 20, 10, 3072, 3072, {}},
        {"more than 0: the first second with traffic", 0, 0, 0, 10, 0, 1, All},
        {"more than 0: no traffic, no fire", 0, 0, 0, 10, 0, 0, {}},
        {"less than 0 never fires", 1, 0, 0, 10, 0, 0, {}},
        {"window 0: every second is a window of its own", 1, 0, 2, 0, 0, 1024, All},
        {"window 0, more: a second's own traffic must pass", 0, 0, 2, 0, 0, 3072, All},
        {"window 0, more: seconds never add up", 0, 0, 2, 0, 0, 1024, {}},
        {"unknown comparison", 2, 0, 20, 10, 0, 3072, {}},
        {"unknown condition", 0, 3, 20, 10, 3072, 3072, {}},
    };
    for (const TCase& C : Cases) {
        Rule(C.Comparison, C.Condition, C.SizeKB, 0, C.WindowSeconds, 0);
        Handler->Accumulator.Reset();
        Fired.clear();
        Seconds = 0;
        for (int I = 0; I < 25; ++I) Second(C.Down, C.Up);
        EXPECT_EQ(Fired, C.Fires) << C.What;
    }
}

TEST_F(NotificationsTest, UnitsScaleByTheFormattersBaseAndUnknownUnitsNeverFire) {
    uint64_t Bytes = 0, Window = 0;
    struct TCase {
        uint8_t SizeUnit;
        uint64_t Base, Expected;
    } const Sizes[] = {
        {0, 1024, 7 * 1024ull}, {1, 1024, 7ull * MB}, {2, 1024, 7ull * 1024 * MB}, {2, 1000, 7'000'000'000ull}};
    Values.NotifySizeValue = 7;
    for (const TCase& C : Sizes) {
        Values.NotifySizeUnit = C.SizeUnit;
        ASSERT_TRUE(TNotifyHandler::Threshold(Values, C.Base, Bytes));
        EXPECT_EQ(Bytes, C.Expected) << int(C.SizeUnit) << " " << C.Base;
    }
    Values.NotifySizeValue = UINT32_MAX;  // the largest value in GB does not wrap
    EXPECT_TRUE(TNotifyHandler::Threshold(Values, 1024, Bytes));
    EXPECT_EQ(Bytes, uint64_t{UINT32_MAX} << 30);
    Values.NotifyTimeValue = 3;
    const uint64_t Windows[] = {3, 180, 10800};
    for (uint8_t Unit = 0; Unit < 3; ++Unit) {
        Values.NotifyTimeUnit = Unit;
        ASSERT_TRUE(TNotifyHandler::WindowSeconds(Values, Window));
        EXPECT_EQ(Window, Windows[Unit]);
    }
    Values.NotifyTimeValue = UINT32_MAX;  // hours: no wrap to a short window
    Values.NotifyTimeUnit = 2;
    EXPECT_TRUE(TNotifyHandler::WindowSeconds(Values, Window));
    EXPECT_EQ(Window, uint64_t{UINT32_MAX} * 3600);

    Values.NotifySizeUnit = 3;
    EXPECT_FALSE(TNotifyHandler::Threshold(Values, 1024, Bytes));
    Values.NotifySizeUnit = 0;
    Values.NotifyTimeUnit = 3;
    EXPECT_FALSE(TNotifyHandler::WindowSeconds(Values, Window));
    Rule(0, 0, 0, 3, 0, 0);  // more than 0 bytes in a unit that does not exist
    for (int I = 0; I < 3; ++I) Second(0, MB);
    Rule(1, 0, 1, 0, 0, 3);  // less than 1 KB in a window unit that does not exist
    for (int I = 0; I < 3; ++I) Second(0, 0);
    EXPECT_TRUE(Fired.empty());
}

TEST_F(NotificationsTest, TheWindowRunsOnTheMonotonicClockWhateverTheWallClockDoes) {
    Rule(1, 0, 1, 1, 1, 1);  // less than 1 MB uploaded in 1 minute
    for (int I = 0; I < 30; ++I) Second(0, 0);
    Clock.Origin -= 1.0 / 24;  // the wall clock is set back an hour
    for (int I = 0; I < 29; ++I) Second(0, 0);
    EXPECT_TRUE(Fired.empty());
    Second(0, 0);
    EXPECT_EQ(Fired, std::vector<int>{60});
    Clock.Origin += 2.0 / 24;  // and forward two: the next window still ends a minute later
    for (int I = 0; I < 60; ++I) Second(0, 0);
    EXPECT_EQ(Fired, (std::vector<int>{60, 120}));
}

// The rule counts only on-peak hours (the default grid: 09:00 to 24:00 on-peak). A window that began
// off-peak at 08:00 has an uncounted hour in it: it ends at 09:00:00 without judging one second of
// traffic as if it were the hour's; the first whole on-peak hour without traffic fires at 10:00:00.
TEST_F(NotificationsTest, AWindowWithUncountedHoursEndsWithoutFiring) {
    test::TTempDir Dir;
    SetUsageDBFileName(Dir.Path("Kovalix.db3"));
    Handler->HourStatus = nullptr;  // the usage database's peak-hour grid
    Values.NotifyHours = 0;
    Rule(1, 2, 1, 1, 1, 2);        // less than 1 MB in 1 hour, either direction
    Handler->Accumulator.Reset();  // 08:00:00
    std::vector<std::string> FiredAt;
    Handler->OnShowMessage = [&](const std::string&) {
        FiredAt.push_back(FormatDateTime("hh:nn:ss", Clock.Now(), FormatSettings()));
    };
    for (int I = 0; I < 3 * 3600; ++I) Second(0, 0);
    EXPECT_EQ(FiredAt, (std::vector<std::string>{"10:00:00", "11:00:00"}));

    // Off-peak traffic adds nothing: 5 MB at 08:xx do not pass "more than 1 MB" counted on-peak.
    Clock.SetWall(EncodeDate(2025, 3, 5) + EncodeTime(8, 0, 0, 0));
    Rule(0, 1, 1, 1, 4, 2);
    Handler->Accumulator.Reset();
    FiredAt.clear();
    for (int I = 0; I < 5; ++I) Second(MB, 0);
    EXPECT_TRUE(FiredAt.empty());
    Clock.SetWall(EncodeDate(2025, 3, 5) + EncodeTime(8, 59, 59, 0));
    Second(MB, 0);
    EXPECT_TRUE(FiredAt.empty()) << "1 MB counted on-peak is not more than 1 MB";
    Second(1, 0);
    EXPECT_EQ(FiredAt, std::vector<std::string>{"09:00:01"});
    FreeUsageDB();
    SetUsageDBFileName("");
}

TEST_F(NotificationsTest, NothingIsCountedWhileNotificationsAreOff) {
    Rule(0, 0, 1, 0, 1, 1);  // more than 1 KB uploaded in 1 minute
    Values.NotificationEnabled = false;
    for (int I = 0; I < 5; ++I) Second(0, 1000);
    Values.NotificationEnabled = true;
    Second(0, 0);
    EXPECT_TRUE(Fired.empty());
    EXPECT_EQ(Handler->Accumulator.Uploaded, 0u);
}

// The actions run in their order, each only when its bit is set; the message names both totals.
TEST_F(NotificationsTest, EveryChosenActionRunsInItsOrder) {
    std::vector<std::string> Log;
    Handler->OnShowGraph = [&] { Log.push_back("graph"); };
    Handler->OnShowMessage = [&](const std::string& Text) { Log.push_back("message " + Text); };
    Handler->OnShutdown = [&] { Log.push_back("shutdown"); };
    Values.NotifyExecFile = "notepad.exe C:\\log.txt";
    Rule(0, 2, 1, 1, 1, 1);  // more than 1 MB either way in 1 minute

    Values.NotifyActions = naShowMessage | naRunFile | naShutdown | naShowGraph;
    Second(MB / 2 * 3, 2048);
    EXPECT_EQ(Log, (std::vector<std::string>{"graph", "message \xE2\x96\xB2 2.0 KB\t\xE2\x96\xBC 1.5 MB", "shutdown"}));
    EXPECT_EQ(System->Calls, (std::vector<std::string>{"start [notepad.exe] [C:\\log.txt]"}));

    const struct {
        uint8_t Actions;
        std::vector<std::string> Log;
        size_t Started;
    } Cases[] = {
        {0, {}, 0},
        {naShowGraph, {"graph"}, 0},
        {naShutdown, {"shutdown"}, 0},
        {naRunFile, {}, 1},
    };
    for (const auto& C : Cases) {
        Log.clear();
        System->Calls.clear();
        Values.NotifyActions = C.Actions;
        Second(2 * MB, 0);
        EXPECT_EQ(Log, C.Log) << int(C.Actions);
        EXPECT_EQ(System->Calls.size(), C.Started) << int(C.Actions);
    }

    // Unassigned events are skipped; an empty file name runs nothing; elevated, no file runs.
    Handler->OnShowGraph = nullptr;
    Handler->OnShutdown = nullptr;
    Values.NotifyActions = naShowGraph | naShutdown | naRunFile;
    System->Calls.clear();
    Values.NotifyExecFile.clear();
    EXPECT_NO_THROW(Second(2 * MB, 0));
    Values.NotifyExecFile = "notepad.exe";
    System->Elevated = true;
    Second(2 * MB, 0);
    EXPECT_TRUE(System->Calls.empty());
}

TEST_F(NotificationsTest, AFailingActionLeavesTheOthersRunningAndTheWindowOver) {
    std::vector<std::string> Log;
    Handler->OnShowGraph = [&] {
        Log.push_back("graph");
        throw Exception("no graph window");
    };
    Handler->OnShutdown = [&] { Log.push_back("shutdown"); };
    Rule(0, 0, 1, 0, 1, 1);
    Values.NotifyActions = naShowGraph | naShutdown;
    Clock.Advance(1);
    try {
        Handler->Check(Values, 0, 4096);
        ADD_FAILURE() << "the graph's error is raised";
    } catch (const Exception& E) {
        EXPECT_STREQ(E.what(), "no graph window");
    }
    EXPECT_EQ(Log, (std::vector<std::string>{"graph", "shutdown"}));
    // Fired once: the next second is a new window.
    Second(0, 0);
    EXPECT_EQ(Log.size(), 2u);
    EXPECT_EQ(Handler->Accumulator.Uploaded, 0u);
}

// What the run-file action makes of the file name: waves, other sounds, command lines (variables
// expanded first, so a variable may hold a quoted path with blanks).
TEST_F(NotificationsTest, TheRunFileActionPlaysSoundsByTypeAndStartsCommandLines) {
    SetEnv("KOVALIX_NOTIFY_MEDIA", "/media");
    SetEnv("KOVALIX_NOTIFY_APP", "\"/opt/my tools/alert\"");
    const struct {
        const char* ExecFile;
        const char* Call;
    } Cases[] = {
        {"%KOVALIX_NOTIFY_MEDIA%/notify.WAV", "wave /media/notify.WAV"},
        {"chime.wav", "wave chime.wav"},
        {"C:\\Music\\Alarm.MP3", "media C:\\Music\\Alarm.MP3"},
        {"\"C:\\My Music\\bell.flac\"", "media C:\\My Music\\bell.flac"},
        {"a.m4a", "media a.m4a"},
        {"a.Ogg", "media a.Ogg"},
        {"a.midi", "media a.midi"},
        {"a.mid", "start [a.mid]"},
        {"notepad.exe C:\\log.txt", "start [notepad.exe] [C:\\log.txt]"},
        {"\"C:\\Program Files\\App\\app.exe\" -m \"two words\"",
         "start [C:\\Program Files\\App\\app.exe] [-m] [two words]"},
        {"%KOVALIX_NOTIFY_APP% --now", "start [/opt/my tools/alert] [--now]"},
        {"report.wav.exe", "start [report.wav.exe]"},
    };
    Rule(0, 0, 0, 0, 1, 1);
    Values.NotifyActions = naRunFile;
    for (const auto& C : Cases) {
        System->Calls.clear();
        Values.NotifyExecFile = C.ExecFile;
        Second(0, 1);
        EXPECT_EQ(System->Calls, std::vector<std::string>{C.Call}) << C.ExecFile;
    }
    SetEnv("KOVALIX_NOTIFY_MEDIA", "");
    SetEnv("KOVALIX_NOTIFY_APP", "");
}

TEST(CommandLineTest, WordsSplitAsTheWindowsStartUpCodeSplitsThemAndJoinBack) {
    const struct {
        const char* Line;
        std::vector<std::string> Words;
    } Cases[] = {
        {"notepad.exe C:\\log.txt", {"notepad.exe", "C:\\log.txt"}},
        {"  a \t b  ", {"a", "b"}},
        {"\"C:\\Program Files\\a.exe\" x", {"C:\\Program Files\\a.exe", "x"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"\"", {""}},
        {"a\\\\\"b c\"", {"a\\b c"}},         // 2 backslashes + quote: one backslash, quoting starts
        {"a\\\"b", {"a\"b"}},                 // 1 backslash + quote: a plain quote
        {"C:\\dir\\ x", {"C:\\dir\\", "x"}},  // backslashes before anything else stay
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"", {}},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(SplitCommandLine(C.Line), C.Words) << C.Line;
        EXPECT_EQ(SplitCommandLine(JoinCommandLine(C.Words)), C.Words) << C.Line;
    }
    EXPECT_EQ(JoinCommandLine({"C:\\Program Files\\a.exe", "C:\\dir\\", "plain"}),
              "\"C:\\Program Files\\a.exe\" C:\\dir\\ plain");
    EXPECT_EQ(JoinCommandLine({"end in\\"}), "\"end in\\\\\"");
}

// ---- The e-mail action, through a recording transport -------------------------------------------------------------

struct TMailLog {
    std::mutex Lock;
    std::vector<TEmailMessage> Messages;
    std::string Reply;  // empty: success; else the failure text
};

class TRecordingTransport : public TCustomEmailSender {
public:
    explicit TRecordingTransport(std::shared_ptr<TMailLog> Log) : Log(std::move(Log)) {}
    bool Send(const TEmailSettings&, const TEmailMessage& Message, std::string& ErrorText) override {
        std::lock_guard<std::mutex> Guard(Log->Lock);
        Log->Messages.push_back(Message);
        ErrorText = Log->Reply;
        return Log->Reply.empty();
    }
    std::shared_ptr<TMailLog> Log;
};

class NotificationEmailTest : public NotificationsTest {
protected:
    void SetUp() override {
        NotificationsTest::SetUp();
        EmailSender().SetTransportFactory(
            [Log = Mail](const TEmailSettings&) { return std::make_unique<TRecordingTransport>(Log); });
        FLimit = EmailSender().HourlyLimit;
        EmailSender().HourlyLimit = 0;
        Handler->OnEmailFailed = [this](const std::string& Error) { Failures.push_back(Error); };
        Values.NotifyActions = naSendEmail;
        Values.SmtpAddr = "ops@example.org, me@example.org";
        Rule(0, 1, 1, 1, 1, 1);  // more than 1 MB downloaded in 1 minute
    }
    void TearDown() override {
        EmailSender().SetTransportFactory(nullptr);
        EmailSender().HourlyLimit = FLimit;
        NotificationsTest::TearDown();
    }
    // Runs the UI thread's queue until Done or two minutes have passed (only a hang takes that long).
    template <class TDone>
    bool PumpUntil(TDone Done) {
        const auto End = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (std::chrono::steady_clock::now() < End) {
            MainQueue().Drain();
            if (Done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    size_t Sent() {
        std::lock_guard<std::mutex> Guard(Mail->Lock);
        return Mail->Messages.size();
    }

    std::shared_ptr<TMailLog> Mail = std::make_shared<TMailLog>();
    std::vector<std::string> Failures;

private:
    uint32_t FLimit = 0;
};

TEST_F(NotificationEmailTest, TheMessageGoesToTheRecipientsWithTheTotalsAsItsBody) {
    Second(3 * MB, 1000);
    ASSERT_TRUE(PumpUntil([this] { return Sent() == 1; }));
    const TEmailMessage M = Mail->Messages[0];
    EXPECT_EQ(M.Subject, "Kovalix Notification");
    EXPECT_EQ(M.Body, "\xE2\x96\xB2 1000 bytes\t\xE2\x96\xBC 3.0 MB");
    EXPECT_EQ(M.Recipients, "ops@example.org, me@example.org");
    EXPECT_EQ(M.SenderName, "Kovalix") << "left empty for the sender's default name";
    EXPECT_TRUE(M.Attachments.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the completion is queued
    MainQueue().Drain();
    EXPECT_TRUE(Failures.empty()) << "success is silent";

    // Without recipients nothing is sent.
    Values.SmtpAddr.clear();
    Second(3 * MB, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Sent(), 1u);
}

TEST_F(NotificationEmailTest, AFailedSendReachesOnEmailFailedWithTheReplyButNotAFreedHandler) {
    Mail->Reply = "550 5.1.1 mailbox unavailable";
    Second(3 * MB, 0);
    ASSERT_TRUE(PumpUntil([this] { return !Failures.empty(); }));
    EXPECT_EQ(Failures, std::vector<std::string>{"550 5.1.1 mailbox unavailable"});

    // A completion that comes after the handler is gone is dropped.
    Failures.clear();
    Second(3 * MB, 0);
    for (int I = 0; I < 5000 && Sent() < 2; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the thread queues its completion
    Handler.reset();
    MainQueue().Drain();
    EXPECT_TRUE(Failures.empty());
}

#ifndef _WIN32
// The platform's side, but not elevated (these tests may run as root).
class TUnelevatedSystem : public TNotifySystem {
public:
    bool IsElevated() const override { return false; }
    void PlayWave(const std::string& FileName) override { Real->PlayWave(FileName); }
    void PlayMedia(const std::string& FileName) override { Real->PlayMedia(FileName); }
    void StartProgram(const std::string& Program, const std::vector<std::string>& Arguments) override {
        Real->StartProgram(Program, Arguments);
    }
    std::unique_ptr<TNotifySystem> Real = TNotifySystem::CreatePlatform();
};

// The native twin starts a real program with its words; the variable is expanded before the split, so
// the blank in its value stays inside the quoted word.
TEST(NotifySystemTest, ThePlatformStartsTheProgramWithItsArguments) {
    test::TTempDir Dir;
    const std::string Out = Dir.Path("out file.txt");
    setenv("KOVALIX_NOTIFY_OUT", Out.c_str(), 1);
    TNotifyHandler Handler;
    Handler.SetSystem(std::make_unique<TUnelevatedSystem>());
    TSettingsValues V;
    V.NotificationEnabled = true;
    V.NotifyHours = 2;
    V.NotifyActions = naRunFile;
    V.NotifyExecFile = "/bin/sh -c \"echo \\\"$0|$1\\\" > \\\"%KOVALIX_NOTIFY_OUT%\\\"\" first \"second word\"";
    Handler.Check(V, 0, 1);  // more than 0 bytes: fires
    std::string Text;
    for (int I = 0; I < 500 && Text.empty(); ++I) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (std::filesystem::exists(Out)) Text = test::ReadFile(Out);
    }
    EXPECT_EQ(Text, "first|second word\n");
    unsetenv("KOVALIX_NOTIFY_OUT");
}
#endif

}  // namespace
}  // namespace kovalix
