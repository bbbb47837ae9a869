// Scheduled reports: identity, periods and due dates, storage, the due check with its background runs,
// and the file and e-mail deliveries over a fixture database.
#include "core/services/auto_reports.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/format.h"
#include "core/lang.h"
#include "tests/core/net/fake_http.h"
#include "tests/core/services/auto_reports_fixture.h"
#include "tests/test_util.h"

namespace kovalix {
namespace {

using test::AutoReportsTestBase;

constexpr const char* IdA = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
constexpr const char* IdB = "{11111111-2222-3333-4444-555555555555}";

TEST(AutoReportGuidTest, OnlyTheBracedFormParses) {
    struct TCase {
        const char* Text;
        bool Valid;
    };
    const TCase Cases[] = {
        {IdA, true},
        {"{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}", true},
        {"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", false},
        {"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F}", false},
        {"{0F1E2D3C-4B5A-6978-8796A-5B4C3D2E1F0}", false},
        {"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1G0}", false},
        {"{0F1E2D3C+4B5A-6978-8796-A5B4C3D2E1F0}", false},
        {"x", false},
        {"", false},
    };
    for (const TCase& Case : Cases) {
        TGuid Id;
        EXPECT_EQ(TGuid::TryParse(Case.Text, Id), Case.Valid) << Case.Text;
    }
    TGuid Id;
    ASSERT_TRUE(TGuid::TryParse("{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}", Id));
    EXPECT_EQ(Id.Bytes[0], 0x0F);
    EXPECT_EQ(Id.Bytes[15], 0xF0);
    EXPECT_EQ(Id.ToString(), IdA);

    const TGuid New = TGuid::Create();
    TGuid Back;
    ASSERT_TRUE(TGuid::TryParse(New.ToString(), Back));
    EXPECT_EQ(Back, New);
    EXPECT_NE(TGuid::Create(), New);
}

// Current period, due date and reported period of each kind, from the rules: the week starts on the
// configured weekday, the month on the configured day.
TEST(AutoReportPeriodTest, DueDatesAndReportedPeriods) {
    struct TCase {
        uint8_t Period;
        int WeekStart, MonthStart;
        TDateTime Today, From, To, Due, PrevFrom, PrevTo;
    };
    const auto D = [](int Y, int M, int Dd) { return EncodeDate(Y, M, Dd); };
    const TCase Cases[] = {
        {rpDaily, 1, 1, D(2025, 3, 12), D(2025, 3, 12), D(2025, 3, 12), D(2025, 3, 13), D(2025, 3, 11), D(2025, 3, 11)},
        {rpDaily, 1, 1, D(2025, 3, 1), D(2025, 3, 1), D(2025, 3, 1), D(2025, 3, 2), D(2025, 2, 28), D(2025, 2, 28)},
        // Wednesday 12 March; weeks from Monday, and from Sunday.
        {rpWeekly, 1, 1, D(2025, 3, 12), D(2025, 3, 10), D(2025, 3, 16), D(2025, 3, 17), D(2025, 3, 3), D(2025, 3, 9)},
        {rpWeekly, 7, 1, D(2025, 3, 12), D(2025, 3, 9), D(2025, 3, 15), D(2025, 3, 16), D(2025, 3, 2), D(2025, 3, 8)},
        {rpMonthly, 1, 1, D(2025, 3, 12), D(2025, 3, 1), D(2025, 3, 31), D(2025, 4, 1), D(2025, 2, 1), D(2025, 2, 28)},
        // Months from the 15th: on 20 March the report is next due on 15 April.
        {rpMonthly, 1, 15, D(2025, 3, 20), D(2025, 3, 15), D(2025, 4, 14), D(2025, 4, 15), D(2025, 2, 15),
         D(2025, 3, 14)},
        {rpMonthly, 1, 15, D(2025, 3, 10), D(2025, 2, 15), D(2025, 3, 14), D(2025, 3, 15), D(2025, 1, 15),
         D(2025, 2, 14)},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Format("period %d on %s", {Case.Period, FormatDateTime("yyyy-mm-dd", Case.Today)}));
        TSettingsValues Values;
        Values.WeekStartsOn = Case.WeekStart;
        Values.MonthStartsOn = Case.MonthStart;
        TAutoReport Report;
        Report.Period = Case.Period;
        TDateTime From, To;
        Report.GetPeriod(Values, Case.Today + 0.75, From, To);
        EXPECT_EQ(From, Case.From);
        EXPECT_EQ(To, Case.To);
        EXPECT_EQ(Report.GetDueDate(Values, Case.Today), Case.Due);
        Report.GetPreviousPeriod(Values, From, From, To);
        EXPECT_EQ(From, Case.PrevFrom);
        EXPECT_EQ(To, Case.PrevTo);
    }
}

TEST(AutoReportMacroTest, DateMacrosGiveTheMomentOfTheRun) {
    const TDateTime Moment = EncodeDate(2025, 3, 3) + EncodeTime(7, 5, 9, 0);  // a Monday
    const TFormatSettings Locale;
    struct TCase {
        const char* Target;
        const char* Expected;
    };
    const TCase Cases[] = {
        {"C:\\Reports\\net-%yyyy%-%MM%.csv", "C:\\Reports\\net-2025-03.csv"},
        {"%y%|%yy%|%yyyy%", "25|25|2025"},
        {"%m%|%mm%|%mmm%|%mmmm%", "3|03|Mar|March"},
        {"%d%|%dd%|%ddd%|%dddd%", "3|03|Mon|Monday"},
        {"%h%|%hh%|%n%|%nn%|%s%|%ss%", "7|07|5|05|9|09"},
        {"%D%%d%", "33"},
        {"%TEMP%\\%x%\\100%", "%TEMP%\\%x%\\100%"},
        {"no macros", "no macros"},
    };
    for (const TCase& Case : Cases) EXPECT_EQ(ExpandDateMacros(Case.Target, Moment, Locale), Case.Expected);
}

class AutoReportsTest : public AutoReportsTestBase {};

TEST_F(AutoReportsTest, RowsWhoseNameIsNoGuidAreSkippedAndTheOthersLoad) {
    StoreReport(IdA, roFile, rpMonthly, rfJSON, 31, "C:\\a.json", "2025-02-01");
    StoreReport("x", roEmail, rpDaily, rfCSV, 1, "x@example.org");
    StoreReport("{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f1}", roEmail, rpDaily, rfCSV, 1, "lower@example.org");
    StoreReport(IdB, roHttpPost, rpDaily, rfXML, 0x1FF, "http://127.0.0.1/r");
    Sql("INSERT INTO AUTOREPORT (NAME, OUTPUT, PERIOD, FORMAT, TARGET, LAST_RUN) VALUES "
        "('{22222222-2222-3333-4444-555555555555}', 1, 1, 1, 'old', '2025-03-03')");

    ASSERT_NO_THROW(Reports().LoadFromDB());
    ASSERT_EQ(Reports().Items.size(), 3u);
    // Ordered by period.
    const TAutoReport& Daily = Reports().Items[0];
    EXPECT_EQ(Daily.ID.ToString(), IdB);
    EXPECT_EQ(Daily.Output, roHttpPost);
    EXPECT_EQ(Daily.Format, rfXML);
    EXPECT_EQ(Daily.Content, 0xFF);  // the low 8 bits
    EXPECT_EQ(Daily.Target, "http://127.0.0.1/r");
    EXPECT_EQ(Daily.LastRun, 0);
    EXPECT_FALSE(Daily.Running);
    EXPECT_EQ(Reports().Items[1].Content, 3);  // a row older than the column
    EXPECT_EQ(Reports().Items[1].LastRun, Day(2025, 3, 3));
    EXPECT_EQ(Reports().Items[2].ID.ToString(), IdA);
    EXPECT_EQ(Reports().Items[2].LastRun, Day(2025, 2, 1));

    // Saved back under the same names; the skipped rows stay as they were.
    Reports().Items[2].LastRun = Day(2025, 3, 1);
    Reports().Items[2].Target = "D:\\b.json";
    Reports().SaveToDB();
    EXPECT_EQ(Query("SELECT COUNT(*) FROM AUTOREPORT"), "5");
    EXPECT_EQ(Query(std::string("SELECT LAST_RUN || ' ' || TARGET FROM AUTOREPORT WHERE NAME = '") + IdA + "'"),
              "2025-03-01 D:\\b.json");
    TAutoReports Again(DB.get());
    Again.LoadFromDB();
    ASSERT_EQ(Again.Items.size(), 3u);
    EXPECT_EQ(Again.Items[2].LastRun, Day(2025, 3, 1));
    EXPECT_EQ(Again.Items[0].Content, 0xFF);
}

// The CSV read here is the data format: plain numbers, ISO dates, one line per row.
TEST_F(AutoReportsTest, ADailyFileReportHoldsYesterdaysRowsAndRunsOncePerDay) {
    test::TTempDir Dir;
    StoreReport(IdA, roFile, rpDaily, rfCSV, rcUsage | rcApplications | rcSpeedTests,
                Dir.Path("daily-%yyyy%%mm%%dd%.csv"));
    Reports().LoadFromDB();

    CheckAndWait();
    EXPECT_EQ(Reports().LastErrors, (std::map<std::string, std::string>{}));
    const std::string Csv = test::ReadFile(Dir.Path("daily-20250312.csv"));
    EXPECT_EQ(Csv, "\xEF\xBB\xBF"
                   "Usage Data\r\n"
                   "\"user\",\"date\",\"recv\",\"sent\",\"total\"\r\n"
                   "alice,2025-03-11,1500,150,1650\r\n"
                   "bob,2025-03-11,2000,200,2200\r\n"
                   "Total,,3500,350,3850\r\n"
                   "\r\n"
                   "Application Data\r\n"
                   "\"app\",\"recv\",\"sent\",\"total\"\r\n"
                   "Browser,600,60,660\r\n"
                   "Tool,100,10,110\r\n"
                   "Total,700,70,770\r\n"
                   "\r\n"
                   "Speed Test Data\r\n"
                   "\"date\",\"time\",\"ping\",\"avg-in\",\"avg-out\",\"max-in\",\"max-out\"\r\n"
                   "2025-03-11,14:05:09,23,1000,500,2000,900\r\n"
                   "\r\n");
    EXPECT_EQ(Reports().Items[0].LastRun, Day(2025, 3, 12));
    EXPECT_EQ(Query("SELECT LAST_RUN FROM AUTOREPORT"), "2025-03-12");

    // Later the same day: nothing; a restart reads LastRun and does not repeat it either.
    Clock.Moment = Day(2025, 3, 12) + EncodeTime(18, 0, 0, 0);
    Reports().CheckAll(Values);
    EXPECT_EQ(Reports().RunCount(), 0u);
    List.reset();
    Reports().LoadFromDB();
    Reports().CheckAll(Values);
    EXPECT_EQ(Reports().RunCount(), 0u);
}

// The connectivity sections are the monitor's own exports over the reported day's rows.
TEST_F(AutoReportsTest, TheUptimeAndDowntimeSectionsHoldTheDaysRows) {
    test::TTempDir Dir;
    Sql("INSERT INTO UPTIME (DAY, HOUR, BEST_PING, PING_TOTAL, PING_COUNT) VALUES ('2025-03-11', 9, 20, 75, 3), "
        "('2025-03-12', 9, 5, 5, 1)");
    Sql("INSERT INTO DOWNTIME (DAY, STARTED, DURATION) VALUES ('2025-03-11', '10:15:00', 30), "
        "('2025-03-10', '08:00:00', 99)");
    StoreReport(IdA, roFile, rpDaily, rfCSV, rcUptime | rcDowntime, Dir.Path("status.csv"));
    Reports().LoadFromDB();
    CheckAndWait();
    EXPECT_EQ(test::ReadFile(Dir.Path("status.csv")), "\xEF\xBB\xBF"
                                                      "Uptime Data\r\n"
                                                      "\"date\",\"time\",\"ping-best\",\"ping-average\"\r\n"
                                                      "2025-03-11,09:00:00,20,25\r\n"
                                                      "\r\n"
                                                      "Downtime Data\r\n"
                                                      "\"date\",\"time\",\"duration\"\r\n"
                                                      "2025-03-11,10:15:00,30\r\n"
                                                      "\r\n");
}

TEST_F(AutoReportsTest, AWeekWithoutUsageStillHasItsHeaderAndAZeroSummary) {
    test::TTempDir Dir;
    Sql("DELETE FROM USAGE WHERE DAY BETWEEN '2025-03-03' AND '2025-03-09'");
    StoreReport(IdA, roFile, rpWeekly, rfCSV, rcUsage, Dir.Path("week.csv"));
    Reports().LoadFromDB();
    CheckAndWait();
    EXPECT_EQ(test::ReadFile(Dir.Path("week.csv")),
              "\xEF\xBB\xBFUsage Data\r\n\"user\",\"date\",\"recv\",\"sent\",\"total\"\r\nTotal,,0,0,0\r\n\r\n");
}

TEST_F(AutoReportsTest, AReportWithoutContentIsAnEmptyDocument) {
    test::TTempDir Dir;
    StoreReport(IdA, roFile, rpDaily, rfHTM, 0, Dir.Path("empty.htm"));
    Reports().LoadFromDB();
    CheckAndWait();
    const std::string Html = test::ReadFile(Dir.Path("empty.htm"));
    EXPECT_NE(Html.find("<title>Kovalix</title>"), std::string::npos) << Html;
    EXPECT_EQ(Html.find("<table"), std::string::npos) << Html;
    EXPECT_NE(Html.find("</html>"), std::string::npos) << Html;
}

TEST_F(AutoReportsTest, AnEmailReportCarriesTheDocumentAsItsAttachment) {
    StoreReport(IdA, roEmail, rpMonthly, rfCSV, rcUsage, "a@example.org, b@example.org");
    Reports().LoadFromDB();
    CheckAndWait();
    const auto Sent = Mail.Taken();
    ASSERT_EQ(Sent.size(), 1u);
    EXPECT_EQ(Sent[0].Subject, "Kovalix Reports");
    EXPECT_EQ(Sent[0].Body, "Kovalix Reports: Monthly");
    EXPECT_EQ(Sent[0].Recipients, "a@example.org, b@example.org");
    ASSERT_EQ(Sent[0].Attachments.size(), 1u);
    EXPECT_EQ(Sent[0].Attachments[0].FileName, "Kovalix.csv");
    EXPECT_EQ(Sent[0].Attachments[0].ContentType, "text/csv");
    EXPECT_EQ(Sent[0].Attachments[0].Data,
              "\xEF\xBB\xBFUsage Data\r\n\"user\",\"date\",\"recv\",\"sent\",\"total\"\r\nalice,2025-02-01,10,1,11\r\n"
              "alice,2025-02-28,20,2,22\r\nTotal,,30,3,33\r\n\r\n");
    EXPECT_EQ(Reports().Items[0].LastRun, Day(2025, 3, 1));
}

// Due at 23:59:59 and running after midnight: the day it was due for is reported, once, and the next day
// is reported by the next day's run.
TEST_F(AutoReportsTest, ARunStartedBeforeMidnightReportsTheDayItWasDueFor) {
    StoreReport(IdA, roEmail, rpDaily, rfCSV, rcUsage, "a@example.org", "2025-03-11");
    Reports().LoadFromDB();
    Clock.Moment = Day(2025, 3, 12) + EncodeTime(23, 59, 59, 0);
    {
        // The run waits for the database while the clock passes midnight.
        const auto Lock = DB->Guard();
        Reports().CheckAll(Values);
        ASSERT_EQ(Reports().RunCount(), 1u);
        Clock.Moment = Day(2025, 3, 13) + EncodeTime(0, 0, 30, 0);
    }
    WaitForRuns(Reports());
    Reports().CheckAll(Values);  // the 00:01 check
    WaitForRuns(Reports());
    Clock.Moment = Day(2025, 3, 13) + EncodeTime(0, 2, 0, 0);
    Reports().CheckAll(Values);
    EXPECT_EQ(Reports().RunCount(), 0u);

    const auto Sent = Mail.Taken();
    ASSERT_EQ(Sent.size(), 2u);
    EXPECT_NE(Sent[0].Attachments[0].Data.find("\r\nTotal,,3500,350,3850\r\n"), std::string::npos)
        << Sent[0].Attachments[0].Data;
    EXPECT_EQ(Sent[0].Attachments[0].Data.find("2025-03-12"), std::string::npos);
    EXPECT_NE(Sent[1].Attachments[0].Data.find("\r\nalice,2025-03-12,7,7,14\r\nTotal,,7,7,14\r\n"), std::string::npos)
        << Sent[1].Attachments[0].Data;
    EXPECT_EQ(Reports().Items[0].LastRun, Day(2025, 3, 13));
}

TEST_F(AutoReportsTest, AFailedRunIsTriedAgainEveryMinuteUntilItSucceeds) {
    Mail.FailCount = 2;
    StoreReport(IdA, roEmail, rpWeekly, rfJSON, rcUsage, "a@example.org", "2025-03-03");
    Reports().LoadFromDB();

    for (int Minute = 0; Minute < 2; ++Minute) {
        CheckAndWait();
        EXPECT_EQ(Reports().Items[0].LastRun, Day(2025, 3, 3));
        EXPECT_FALSE(Reports().Items[0].Running);
        EXPECT_EQ(Reports().LastErrors[IdA], "server said no");
    }
    CheckAndWait();
    EXPECT_EQ(Reports().Items[0].LastRun, Day(2025, 3, 10));
    EXPECT_EQ(Query("SELECT LAST_RUN FROM AUTOREPORT"), "2025-03-10");
    CheckAndWait();
    EXPECT_EQ(Mail.Taken().size(), 1u);
}

// A report retried every minute is told of once when it stops being delivered, not every minute; one
// that is delivered again and later fails starts a new streak. Each report keeps its own streak.
TEST_F(AutoReportsTest, AReportThatKeepsFailingIsToldOncePerFailingStreak) {
    test::TTempDir Dir;
    const std::string Missing = Dir.Path("missing-folder/w.csv");
    std::map<std::string, std::vector<std::string>> Told;  // the errors told, by the report's name
    Reports().OnRunFailed = [&Told](const TAutoReport& Report, const std::string& Error) {
        Told[AutoReportName(Report)].push_back(Error);
    };
    Mail.FailCount = 3;
    StoreReport(IdA, roEmail, rpDaily, rfCSV, rcUsage, "a@example.org", "2025-03-10");
    StoreReport(IdB, roFile, rpWeekly, rfCSV, rcUsage, Missing);
    Reports().LoadFromDB();
    for (int Minute = 0; Minute < 4; ++Minute) CheckAndWait();  // the mail fails three times, then goes out
    using TTold = std::map<std::string, std::vector<std::string>>;
    EXPECT_EQ(Told, (TTold{{"Daily, E-mail: a@example.org", {"server said no"}},
                           {"Weekly, File: " + Missing, {Reports().LastErrors[IdB]}}}));
    EXPECT_NE(Reports().LastErrors[IdB].find("missing-folder"), std::string::npos);
    EXPECT_EQ(Reports().LastErrors.count(IdA), 0u) << "delivered: its streak is over";
    EXPECT_EQ(Mail.Taken().size(), 1u);

    Told.clear();
    Mail.FailCount = 1;
    Clock.Moment += 1;  // the next day's mail fails once
    CheckAndWait();
    EXPECT_EQ(Told, (TTold{{"Daily, E-mail: a@example.org", {"server said no"}}}));
}

// A refused POST is described by the status line the server sent, whatever its code; one that got no
// answer at all in words, with the system's error code after them.
TEST_F(AutoReportsTest, ARefusedPostSaysTheServersStatusLineOrWhyNoAnswerCame) {
    test::TFakeHttpServer Server;
    const uint16_t Port = Server.Start();
    ASSERT_NE(Port, 0);
    TAutoReport Report;
    Report.Output = roHttpPost;
    Report.Format = rfJSON;
    Report.Content = rcUsage;
    Report.Target = "http://127.0.0.1:" + std::to_string(Port) + "/in";
    const auto Error = [&] {
        try {
            Reports().TestRun(Report, Values);
        } catch (const EAutoReportException& E) {
            return E.Message();
        }
        return std::string("delivered");
    };
    for (const char* Status : {"418 I'm a teapot", "503 Closed For Maintenance", "302 Found Elsewhere", "299 Odd"}) {
        Server.Route("/in", {Status, ""});
        EXPECT_EQ(Error(), "HTTP POST " + Report.Target + ": " + Status);
    }
    Server.Route("/in", {"204 No Content", ""});
    EXPECT_EQ(Error(), "delivered");

    Server.Stop();  // nobody listens on the port any more: the connection is refused
    const std::string Refused = Error();
    const std::string Words =
        "HTTP POST " + Report.Target + ": Could not connect to 127.0.0.1:" + std::to_string(Port) + " (error ";
    ASSERT_EQ(Refused.rfind(Words, 0), 0u) << Refused;
    EXPECT_NE(std::atoi(Refused.c_str() + Words.size()), 0) << Refused;
    EXPECT_EQ(Refused.back(), ')') << Refused;
}

TEST_F(AutoReportsTest, AnUnknownDeliveryFailsAndLeavesTheReportDue) {
    StoreReport(IdA, 7, rpDaily, rfCSV, rcUsage, "somewhere", "2025-03-10");
    Reports().LoadFromDB();
    CheckAndWait();
    EXPECT_EQ(Reports().Items[0].LastRun, Day(2025, 3, 10));
    EXPECT_EQ(Query("SELECT LAST_RUN FROM AUTOREPORT"), "2025-03-10");
    EXPECT_EQ(Reports().LastErrors[IdA], "Unknown report delivery 7");
    // The settings dialog's test run shows the error.
    try {
        Reports().TestRun(Reports().Items[0], Values);
        ADD_FAILURE() << "the test run did not fail";
    } catch (const EAutoReportException& E) {
        EXPECT_EQ(E.Message(), "Unknown report delivery 7");
    }
}

TEST_F(AutoReportsTest, AFileThatCannotBeWrittenFailsTheRun) {
    test::TTempDir Dir;
    StoreReport(IdA, roFile, rpDaily, rfCSV, rcUsage, Dir.Path("missing-folder/r.csv"));
    Reports().LoadFromDB();
    CheckAndWait();
    EXPECT_EQ(Reports().Items[0].LastRun, 0);
    EXPECT_NE(Reports().LastErrors[IdA].find("missing-folder"), std::string::npos);
    EXPECT_THROW(Reports().TestRun(Reports().Items[0], Values), Exception);
}

// A second copy of the program loaded the list at its start; the first delivered and exited since. The
// second reads the list again on becoming the active copy and does not deliver again.
TEST_F(AutoReportsTest, AListReadAgainAfterAnotherCopyRanDoesNotRepeatTheRun) {
    StoreReport(IdA, roEmail, rpDaily, rfCSV, rcUsage, "a@example.org", "2025-03-11");
    TAutoReports Second(DB.get());
    Second.LoadFromDB();
    Reports().LoadFromDB();
    CheckAndWait();
    ASSERT_EQ(Mail.Taken().size(), 1u);
    List.reset();

    Second.LoadFromDB();
    Second.CheckAll(Values);
    EXPECT_EQ(Second.RunCount(), 0u);
    EXPECT_EQ(Mail.Taken().size(), 1u);
}

TEST_F(AutoReportsTest, ARunningReportReadAgainOrRemovedIsNotRunTwiceNorSaved) {
    StoreReport(IdA, roEmail, rpDaily, rfCSV, rcUsage, "a@example.org", "2025-03-11");
    StoreReport(IdB, roEmail, rpDaily, rfCSV, rcUsage, "b@example.org", "2025-03-11");
    Reports().LoadFromDB();
    {
        const auto Lock = DB->Guard();  // both runs wait for the database
        Reports().CheckAll(Values);
        ASSERT_EQ(Reports().RunCount(), 2u);
        Reports().LoadFromDB();
        EXPECT_TRUE(Reports().Items[0].Running);
        EXPECT_TRUE(Reports().Items[1].Running);
        Reports().CheckAll(Values);
        EXPECT_EQ(Reports().RunCount(), 2u);
        // The settings dialog removes report B meanwhile.
        Reports().Items.erase(Reports().Items.begin() + (Reports().Items[0].ID.ToString() == IdB ? 0 : 1));
    }
    WaitForRuns(Reports());
    EXPECT_EQ(Mail.Taken().size(), 2u);
    ASSERT_EQ(Reports().Items.size(), 1u);
    EXPECT_EQ(Reports().Items[0].LastRun, Day(2025, 3, 12));
    EXPECT_FALSE(Reports().Items[0].Running);
    EXPECT_EQ(Query(std::string("SELECT LAST_RUN FROM AUTOREPORT WHERE NAME = '") + IdB + "'"), "2025-03-11");
}

// The run reads its texts as they were when it started: a language switched meanwhile does not mix
// into the document, and an edit of the report in the settings dialog does not reach it.
TEST_F(AutoReportsTest, ARunKeepsTheTextsAndSettingsItStartedWith) {
    StoreReport(IdA, roEmail, rpDaily, rfHTM, rcUsage, "a@example.org", "2025-03-11");
    Reports().LoadFromDB();
    const std::string Saved = Language().CurrentName();
    Language().Parse("[English]\n[Test]\nUsage Data = Nutzungsdaten\nReports = Berichte\n");
    Language().SetLanguage("Test");
    {
        const auto Lock = DB->Guard();
        Reports().CheckAll(Values);
        Language().SetLanguage("English");
        Reports().Items[0].Target = "changed@example.org";
    }
    WaitForRuns(Reports());
    Language().LoadBuiltIn();
    Language().SetLanguage(Saved);

    const auto Sent = Mail.Taken();
    ASSERT_EQ(Sent.size(), 1u);
    EXPECT_EQ(Sent[0].Subject, "Kovalix Berichte");
    EXPECT_EQ(Sent[0].Recipients, "a@example.org");
    EXPECT_NE(Sent[0].Attachments[0].Data.find("Nutzungsdaten"), std::string::npos);
}

TEST_F(AutoReportsTest, StoppingTheRunsDropsTheirEnds) {
    StoreReport(IdA, roEmail, rpDaily, rfCSV, rcUsage, "a@example.org", "2025-03-11");
    Reports().LoadFromDB();
    {
        const auto Lock = DB->Guard();
        Reports().CheckAll(Values);
        ASSERT_EQ(Reports().RunCount(), 1u);
    }
    // Cancelled runs end at their next step; nothing of theirs reaches the list afterwards.
    Reports().StopRuns();
    EXPECT_EQ(Reports().RunCount(), 0u);
    EXPECT_FALSE(Reports().Items[0].Running);
    MainQueue().Drain();
    EXPECT_EQ(Reports().Items[0].LastRun, Day(2025, 3, 11));
}

}  // namespace
}  // namespace kovalix
