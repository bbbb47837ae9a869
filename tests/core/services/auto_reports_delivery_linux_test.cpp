// Scheduled reports delivered for real: into a file, through the e-mail sender (its transport records)
// and by POST to Python's http.server on loopback; every document read back by Python's own parsers.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/formatter.h"
#include "core/services/email.h"
#include "core/services/notifications.h"
#include "test_paths.h"
#include "tests/core/services/auto_reports_fixture.h"
#include "tests/core/services/mail_peer_linux.h"
#include "tests/test_util.h"

namespace kovalix {
namespace {

using TRow = std::vector<std::string>;

constexpr const char* Id = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";

// post_server.py in a folder of its own; stopped with the object.
class TPostServer {
public:
    TPostServer() {
        const std::string Command = "python3 '" + std::string(KOVALIX_TEST_DATA_DIR) + "/reports/post_server.py' '" +
                                    Dir.Path("") + "' >/dev/null 2>&1 & echo $!";
        if (FILE* Pipe = popen(Command.c_str(), "r")) {
            char Line[32] = {};
            if (fgets(Line, sizeof Line, Pipe)) Pid = std::atoi(Line);
            pclose(Pipe);
        }
        for (int Attempt = 0; Pid > 0 && Attempt < 500 && Port == 0; ++Attempt) {
            Port = std::atoi(test::ReadFile(Dir.Path("port")).c_str());
            if (Port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~TPostServer() {
        if (Pid > 0) kill(Pid, SIGTERM);
    }

    bool Running() const { return Port != 0; }
    std::string Url(const std::string& Path) const { return "http://127.0.0.1:" + std::to_string(Port) + Path; }
    void SetStatus(int Status) { test::WriteFile(Dir.Path("status"), std::to_string(Status)); }
    // The body and content type of the Nth POST (from 1); empty when there was none.
    std::string Body(int N) const { return test::ReadFile(Dir.Path("post-" + std::to_string(N) + ".body")); }
    std::string Type(int N) const { return test::ReadFile(Dir.Path("post-" + std::to_string(N) + ".type")); }

    test::TTempDir Dir;

private:
    int Pid = -1;
    int Port = 0;
};

// The tables of a document as readback.py reads them.
nlohmann::json ReadBack(const std::string& Format, const std::string& Document) {
    test::TTempDir Dir;
    const std::string Source = Dir.Path("document"), Parsed = Dir.Path("parsed.json");
    test::WriteFile(Source, Document);
    const std::string Command = "python3 '" + std::string(KOVALIX_TEST_DATA_DIR) + "/reports/readback.py' " + Format +
                                " '" + Source + "' '" + Parsed + "' ','";
    if (std::system(Command.c_str()) != 0) {
        ADD_FAILURE() << Command;
        return nlohmann::json::array();
    }
    return nlohmann::json::parse(test::ReadFile(Parsed));
}

struct TUsageRow {
    const char* User;
    TDateTime Day;
    uint64_t In, Out;
};

struct TDeliveryCase {
    const char* Name;
    uint8_t Period;
    TAutoReportFormat Format;
    uint8_t Output;
    const char* Parser;  // readback.py's name of the format
};

class AutoReportDeliveryTest : public test::AutoReportsTestBase, public ::testing::WithParamInterface<TDeliveryCase> {
protected:
    // The usage rows of the period before today's, from the fixture.
    static std::vector<TUsageRow> ExpectedRows(uint8_t Period) {
        switch (Period) {
            case rpDaily:
                return {{"alice", Day(2025, 3, 11), 1500, 150}, {"bob", Day(2025, 3, 11), 2000, 200}};
            case rpWeekly:
                return {{"alice", Day(2025, 3, 3), 300, 30}, {"bob", Day(2025, 3, 9), 400, 40}};
            default:
                return {{"alice", Day(2025, 2, 1), 10, 1}, {"alice", Day(2025, 2, 28), 20, 2}};
        }
    }
};

TEST_P(AutoReportDeliveryTest, TheDeliveredDocumentReadsBackAsTheUsageOfThePeriod) {
    const TDeliveryCase& Case = GetParam();
    TPostServer Server;
    if (Case.Output == roHttpPost && !Server.Running()) GTEST_SKIP() << "python3's http.server did not start";
    const std::string Target = Case.Output == roFile    ? Server.Dir.Path("report.out")
                               : Case.Output == roEmail ? "reports@example.org"
                                                        : Server.Url("/reports?x=1");
    StoreReport(Id, Case.Output, Case.Period, Case.Format, rcUsage, Target);
    Reports().LoadFromDB();
    CheckAndWait();
    ASSERT_EQ(Reports().LastErrors, (std::map<std::string, std::string>{}));

    std::string Document;
    const std::string Mime = AutoReportMimeType(Case.Format);
    if (Case.Output == roFile) {
        Document = test::ReadFile(Target);
    } else if (Case.Output == roEmail) {
        const auto Sent = Mail.Taken();
        ASSERT_EQ(Sent.size(), 1u);
        ASSERT_EQ(Sent[0].Attachments.size(), 1u);
        EXPECT_EQ(Sent[0].Attachments[0].FileName, std::string("Kovalix") + AutoReportExtension(Case.Format));
        EXPECT_EQ(Sent[0].Attachments[0].ContentType, Mime);
        Document = Sent[0].Attachments[0].Data;
    } else {
        EXPECT_EQ(Server.Type(1), Mime + "; charset=utf-8");
        Document = Server.Body(1);
    }

    const bool Human = Case.Format == rfHTM;
    const TFormatter Formatter(Values);
    const auto Amount = [&](uint64_t Bytes) { return Human ? Formatter.FormatSize(Bytes) : std::to_string(Bytes); };
    std::vector<TRow> Rows;
    uint64_t In = 0, Out = 0;
    for (const TUsageRow& Row : ExpectedRows(Case.Period)) {
        Rows.push_back({Row.User, FormatDateTime(Human ? "m/d/yyyy" : "yyyy-mm-dd", Row.Day), Amount(Row.In),
                        Amount(Row.Out), Amount(Row.In + Row.Out)});
        In += Row.In;
        Out += Row.Out;
    }
    const TRow Summary = {"Total", "", Amount(In), Amount(Out), Amount(In + Out)};
    if (Case.Format == rfCSV) Rows.push_back(Summary);

    const nlohmann::json Tables = ReadBack(Case.Parser, Document);
    ASSERT_EQ(Tables.size(), 1u) << Document;
    const nlohmann::json& Table = Tables[0];
    EXPECT_EQ(Table["caption"].get<std::string>(), "Usage Data");
    const TRow Header =
        Human ? TRow{"User Name", "Date", "Received", "Sent", "Total"} : TRow{"user", "date", "recv", "sent", "total"};
    EXPECT_EQ(Table["header"].get<TRow>(), Header);
    EXPECT_EQ(Table["rows"].get<std::vector<TRow>>(), Rows);
    if (Case.Format != rfCSV) {
        EXPECT_EQ(Table["summary"].get<TRow>(), Summary);
    }
    EXPECT_GT(Reports().Items[0].LastRun, 0);
}

INSTANTIATE_TEST_SUITE_P(Periods, AutoReportDeliveryTest,
                         ::testing::Values(TDeliveryCase{"DailyHtmlFile", rpDaily, rfHTM, roFile, "html"},
                                           TDeliveryCase{"DailyCsvPost", rpDaily, rfCSV, roHttpPost, "csv"},
                                           TDeliveryCase{"WeeklyJsonEmail", rpWeekly, rfJSON, roEmail, "json"},
                                           TDeliveryCase{"WeeklyXmlFile", rpWeekly, rfXML, roFile, "xml"},
                                           TDeliveryCase{"MonthlyXmlPost", rpMonthly, rfXML, roHttpPost, "xml"},
                                           TDeliveryCase{"MonthlyHtmlEmail", rpMonthly, rfHTM, roEmail, "html"}),
                         [](const ::testing::TestParamInfo<TDeliveryCase>& Info) {
                             return std::string(Info.param.Name);
                         });

class AutoReportPostTest : public test::AutoReportsTestBase {};

TEST_F(AutoReportPostTest, OnlyAStatusFrom200To204Delivers) {
    TPostServer Server;
    if (!Server.Running()) GTEST_SKIP() << "python3's http.server did not start";
    struct TCase {
        int Status;
        const char* Error;  // after "HTTP POST <url>: "; empty: delivered
    };
    const TCase Cases[] = {
        {200, ""},
        {204, ""},
        {301, "301 Moved Permanently"},
        {205, "205 Reset Content"},
        {500, "500 Internal Server Error"},
    };
    TAutoReport Report;
    Report.Output = roHttpPost;
    Report.Format = rfJSON;
    Report.Content = rcUsage;
    Report.Target = Server.Url("/in");
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Status);
        Server.SetStatus(Case.Status);
        if (*Case.Error == 0) {
            EXPECT_NO_THROW(Reports().TestRun(Report, Values));
            continue;
        }
        try {
            Reports().TestRun(Report, Values);
            ADD_FAILURE() << "delivered";
        } catch (const EAutoReportException& E) {
            EXPECT_EQ(E.Message(), "HTTP POST " + Report.Target + ": " + Case.Error);
        }
    }
    // A server that is not there fails before any answer, naming the URL.
    Report.Target = "http://127.0.0.1:9/in";
    try {
        Reports().TestRun(Report, Values);
        ADD_FAILURE() << "delivered";
    } catch (const EAutoReportException& E) {
        EXPECT_EQ(E.Message().rfind("HTTP POST http://127.0.0.1:9/in: ", 0), 0u) << E.Message();
    }
}

// At exit the runs are cancelled before the list, the database and the sender go: a POST that the
// server never answers ends at once instead of holding the exit for its time-out.
TEST_F(AutoReportPostTest, StoppingTheRunsCancelsAPostInProgress) {
    TPostServer Server;
    if (!Server.Running()) GTEST_SKIP() << "python3's http.server did not start";
    Server.SetStatus(0);
    StoreReport(Id, roHttpPost, rpDaily, rfCSV, rcUsage, Server.Url("/silent"));
    Reports().LoadFromDB();
    Reports().CheckAll(Values);
    for (int Attempt = 0; Attempt < 500 && Server.Type(1).empty(); ++Attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(Server.Type(1).empty()) << "the POST did not arrive";
    // A generous bound that only a request left to its own time-out (a minute) would pass.
    auto Stopped = std::async(std::launch::async, [this] { Reports().StopRuns(); });
    EXPECT_EQ(Stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    Stopped.get();
    EXPECT_EQ(Reports().RunCount(), 0u);
    EXPECT_EQ(Reports().Items[0].LastRun, 0);
}

// Reports through the program's e-mail sender as it is, with its default transports and its hourly
// limit, against aiosmtpd on loopback.
class AutoReportMailTest : public test::AutoReportsTestBase {
protected:
    void SetUp() override {
        AutoReportsTestBase::SetUp();
        if (const std::string Reason = test::PeerUnavailable(); !Reason.empty()) GTEST_SKIP() << Reason;
        // The program's transports and limit; the base's TearDown puts its own settings back.
        test::RemoveRecordingTransport();
        EmailSender().HourlyLimit = 12;
    }

    static void WaitForEvent(const test::TMailPeer& Peer, const char* Event) {
        for (int I = 0; I < 500 && Peer.Events().find(Event) == std::string::npos; ++I)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
};

// Out of the box no e-mail transport is set up: a due e-mailed report fails at once every minute with a
// text that says so, and those failures use up none of the hour's mails, so a notification sent once the
// user has set a server still goes out.
TEST_F(AutoReportMailTest, WithDefaultSettingsAReportFailsAtOnceEachMinuteAndNotificationsStillSend) {
    TSettings Defaults;
    Defaults.Load(*DB);
    *Values = Defaults;
    StoreReport(Id, roEmail, rpDaily, rfCSV, rcUsage, "reports@example.org");
    Reports().LoadFromDB();
    for (int Minute = 1; Minute <= 15; ++Minute) {
        SCOPED_TRACE(Minute);
        Clock.Moment = Day(2025, 3, 12) + EncodeTime(10, Minute, 0, 0);
        const auto Start = std::chrono::steady_clock::now();
        Reports().CheckAll(Values);
        EXPECT_EQ(Reports().RunCount(), 1u);
        WaitForRuns(Reports());
        // At once: no transport's time-out (15 s and more) is waited for.
        EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(10));
        EXPECT_EQ(Reports().LastErrors[Id], "E-mail is not set up: no SMTP server is set");
    }
    EXPECT_EQ(Reports().Items[0].LastRun, 0);

    test::TMailPeer Peer;
    ASSERT_TRUE(Peer.Start({"serve"}));
    TSettingsValues Rule = *Values;
    Rule.SmtpHost = "localhost:" + std::to_string(Peer.Port());
    Rule.SmtpAddr = "owner@example.org";
    Rule.NotificationEnabled = true;
    Rule.NotifyHours = 2;
    Rule.NotifyActions = naSendEmail;  // more than 0 bytes downloaded: the first second with traffic fires
    Rule.NotifyCondition = 1;
    TNotifyHandler Handler;
    std::string Failure;
    Handler.OnEmailFailed = [&Failure](const std::string& Error) { Failure = Error; };
    Handler.Check(Rule, 1000, 0);
    for (int I = 0; I < 1000 && Failure.empty() && Peer.Received().is_null(); ++I) {
        MainQueue().Drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(Failure, "");
    const nlohmann::json Mail = Peer.Received();
    ASSERT_FALSE(Mail.is_null()) << Peer.Events();
    EXPECT_EQ(Mail["rcpt_tos"], nlohmann::json({"owner@example.org"}));
}

// Program exit while an e-mailed report waits for a server that never answers: stopping the runs closes
// its connection at once.
TEST_F(AutoReportMailTest, StoppingTheRunsCancelsAnEmailWaitingForASilentServer) {
    test::TMailPeer Peer;
    ASSERT_TRUE(Peer.Start({"serve", "--silent"}));
    Values->SmtpAuto = false;
    Values->SmtpHost = "localhost:" + std::to_string(Peer.Port());
    StoreReport(Id, roEmail, rpDaily, rfCSV, rcUsage, "reports@example.org");
    Reports().LoadFromDB();
    Reports().CheckAll(Values);
    WaitForEvent(Peer, "CONNECT");
    ASSERT_NE(Peer.Events().find("CONNECT"), std::string::npos) << "the report's mail did not connect";
    auto Stopped = std::async(std::launch::async, [this] { Reports().StopRuns(); });
    EXPECT_EQ(Stopped.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    Stopped.get();
    WaitForEvent(Peer, "CLOSED");
    EXPECT_NE(Peer.Events().find("CLOSED"), std::string::npos) << Peer.Events();
    EXPECT_EQ(Reports().Items[0].LastRun, 0);
}

}  // namespace
}  // namespace kovalix
