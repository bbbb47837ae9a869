#pragma once

// The connection log the uptime benchmarks reload (bench/uptime_log_bench.cpp natively, and
// bench/win/uptime_log_bench.cpp under wine): a file of Years * 365 days of hourly rows, made once in
// Folder (empty: the working folder; bench/fixture_file.h), and the log's statement as the usage
// database runs it.
#include <string>

#include "bench/fixture_file.h"
#include "core/db.h"

namespace kovalix::bench {

// The statement as TKovalixDB::GetUptimeLog runs it.
constexpr const char* LogSQL =
    "SELECT DAY, MIN(BEST_PING) AS BEST_PING, AVG(PING_TOTAL / PING_COUNT) AS MEAN_PING, "
    "(SELECT TOTAL(DURATION) FROM DOWNTIME D WHERE D.DAY = U.DAY) AS DOWNTIME FROM UPTIME U GROUP BY DAY "
    "ORDER BY DAY DESC";

inline std::string LogFile(int Years, const std::string& Folder = {}) {
    return (Folder.empty() ? std::string() : Folder + "/") + "uptime-bench-" + std::to_string(Years) + "y.db3";
}

// Every hour of Years * 365 days from 2021-01-01, and one or two outages on five days of six.
inline void MakeLog(int Years, const std::string& Folder = {}) {
    MakeFileOnce(LogFile(Years, Folder), [Years](const std::string& Part) {
        auto DB = TKovalixDB::OpenOrThrow(Part);
        const auto Lock = DB->Guard();
        TTransaction Transaction(*DB);
        const TDateTime First = EncodeDate(2021, 1, 1);
        DB->Prepare("INSERT INTO UPTIME (DAY, HOUR, BEST_PING, PING_TOTAL, PING_COUNT) VALUES (:DAY, :HOUR, :BEST, "
                    ":TOTAL, 360)");
        for (int Day = 0; Day < Years * 365; ++Day)
            for (int Hour = 0; Hour < 24; ++Hour) {
                DB->BindDateByName("DAY", First + Day);
                DB->BindIntByName("HOUR", Hour);
                DB->BindIntByName("BEST", 8 + (Day + Hour) % 30);
                DB->BindInt64ByName("TOTAL", 360 * (12 + (Day * 7 + Hour) % 90));
                DB->ExecPrepared();
            }
        DB->Finalize();
        DB->Prepare("INSERT INTO DOWNTIME (DAY, STARTED, DURATION) VALUES (:DAY, :STARTED, :DURATION)");
        for (int Day = 0; Day < Years * 365; ++Day) {
            if (Day % 6 == 5) continue;
            for (int Outage = 0; Outage <= Day % 2; ++Outage) {
                DB->BindDateByName("DAY", First + Day);
                DB->BindTimeByName("STARTED", EncodeTime(3 + Outage * 10, Day % 60, 0, 0));
                DB->BindIntByName("DURATION", 20 + Day % 400);
                DB->ExecPrepared();
            }
        }
        DB->Finalize();
        Transaction.Commit();
    });
}

}  // namespace kovalix::bench
