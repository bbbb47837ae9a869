#pragma once

// What the scheduled-report tests share: a fixture database with a day, a week and a month of usage
// before the fake "now" (Wednesday 12 March 2025, 10:00), a recording e-mail transport, and waiting for
// the background runs while draining the main queue as the UI thread would.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/main_queue.h"
#include "core/services/auto_reports.h"
#include "core/settings.h"
#include "tests/core/services/auto_reports_mail.h"
#include "tests/core/sql_query_util.h"
#include "tests/usage_fixture.h"

namespace kovalix::test {

class AutoReportsTestBase : public ::testing::Test {
protected:
    static TDateTime Day(int Y, int M, int D) { return EncodeDate(Y, M, D); }

    void SetUp() override {
        Clock.Moment = Day(2025, 3, 12) + EncodeTime(10, 0, 0, 0);
        SetClock(&Clock);
        DB = TKovalixDB::OpenOrThrow(":memory:");
        Values->WeekStartsOn = 1;  // Monday
        Values->MonthStartsOn = 1;
        InstallRecordingTransport(Mail);
        Fill();
    }
    void TearDown() override {
        List.reset();
        RemoveRecordingTransport();
        SetClock(nullptr);
    }

    void Sql(const std::string& Text) {
        const auto Lock = DB->Guard();
        DB->Exec(Text);
    }
    std::string Query(const std::string& Text) { return QueryCell(*DB, Text); }

    // Usage of the previous day (Tuesday 11 March), week (3-9 March) and month (February), with rows just
    // outside each and one in an ignored hour.
    void Fill() {
        const int64_t Eth = AdapterId(*DB, "eth"), Apps = AdapterId(*DB, "{APPS}", true, 3);
        const int64_t Alice = UserId(*DB, "alice"), Bob = UserId(*DB, "bob");
        InsertUsage(*DB, Eth, Alice, Day(2025, 3, 11), 10, 1000, 100);
        InsertUsage(*DB, Eth, Alice, Day(2025, 3, 11), 11, 500, 50);
        InsertUsage(*DB, Eth, Bob, Day(2025, 3, 11), 10, 2000, 200);
        InsertUsage(*DB, Eth, Alice, Day(2025, 3, 11), 3, 9999, 9999);  // Tuesday 03:00 is ignored below
        Sql("UPDATE HOUR SET STATUS = 'I' WHERE WEEK_DAY = 2 AND HOUR_DAY = 3");
        InsertUsage(*DB, Eth, Alice, Day(2025, 3, 12), 9, 7, 7);  // today
        InsertUsage(*DB, Eth, Alice, Day(2025, 3, 10), 9, 5, 5);  // this week
        InsertUsage(*DB, Eth, Alice, Day(2025, 3, 3), 10, 300, 30);
        InsertUsage(*DB, Eth, Bob, Day(2025, 3, 9), 12, 400, 40);
        InsertUsage(*DB, Eth, Alice, Day(2025, 3, 2), 10, 1, 1);  // the week before
        InsertUsage(*DB, Eth, Alice, Day(2025, 2, 1), 9, 10, 1);
        InsertUsage(*DB, Eth, Alice, Day(2025, 2, 28), 23, 20, 2);
        InsertUsage(*DB, Eth, Alice, Day(2025, 1, 31), 23, 3, 3);  // the month before

        // Applications of Tuesday: the excluded one is left out, largest total first.
        const int64_t AppHour = InsertUsage(*DB, Apps, Alice, Day(2025, 3, 11), 12, 0, 0);
        Sql("INSERT INTO PROCESS (ID, FILE_NAME, FILE_DESC, EXCLUDED) VALUES (1, 'C:\\b.exe', 'Browser', 0), "
            "(2, 'C:\\t.exe', 'Tool', 0), (3, 'C:\\h.exe', 'Hidden', 1)");
        Sql("INSERT INTO PROCESS_USAGE (USAGE_ID, PROCESS_ID, DATA_IN, DATA_OUT) VALUES (" + std::to_string(AppHour) +
            ", 2, 100, 10), (" + std::to_string(AppHour) + ", 1, 600, 60), (" + std::to_string(AppHour) +
            ", 3, 5000, 1)");
        Sql("INSERT INTO SPEEDTEST (TIMESTAMP, PING, AVG_IN, AVG_OUT, MAX_IN, MAX_OUT) VALUES "
            "('2025-03-11 14:05:09', 23, 1000, 500, 2000, 900), ('2025-03-12 08:00:00', 1, 1, 1, 1, 1)");
    }

    // A report row as the settings dialog stores it.
    void StoreReport(const std::string& Name, int Output, int Period, int Format, int Content,
                     const std::string& Target, const std::string& LastRun = "1899-12-30") {
        const auto Lock = DB->Guard();
        DB->Prepare("INSERT INTO AUTOREPORT (NAME, OUTPUT, PERIOD, FORMAT, TARGET, LAST_RUN, CONTENT) VALUES (:NAME, "
                    ":OUTPUT, :PERIOD, :FORMAT, :TARGET, :LAST_RUN, :CONTENT)");
        DB->BindTextByName("NAME", Name);
        DB->BindIntByName("OUTPUT", Output);
        DB->BindIntByName("PERIOD", Period);
        DB->BindIntByName("FORMAT", Format);
        DB->BindTextByName("TARGET", Target);
        DB->BindTextByName("LAST_RUN", LastRun);
        DB->BindIntByName("CONTENT", Content);
        DB->ExecPrepared();
        DB->Finalize();
    }

    TAutoReports& Reports() {
        if (!List) List = std::make_unique<TAutoReports>(DB.get());
        return *List;
    }

    // Drains the main queue until every run of List has ended.
    void WaitForRuns(TAutoReports& Runs) {
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (Runs.RunCount() > 0) {
            MainQueue().Drain();
            if (std::chrono::steady_clock::now() > Deadline) {
                ADD_FAILURE() << "a report run did not end";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // One minute's check of the whole list, and the runs it started, to their end.
    void CheckAndWait() {
        Reports().CheckAll(Values);
        WaitForRuns(Reports());
    }

    TFakeClock Clock;
    std::unique_ptr<TKovalixDB> DB;
    std::shared_ptr<TSettingsValues> Values = std::make_shared<TSettingsValues>();
    TMailLog Mail;
    std::unique_ptr<TAutoReports> List;
};

}  // namespace kovalix::test
