#pragma once

// Usage database files of the benchmarks: made once, then only read (bench/fixture_file.h).

#include <functional>
#include <memory>
#include <string>

#include "bench/fixture_file.h"
#include "core/db.h"

namespace kovalix::bench {

// Hourly usage rows of 10 adapters × 3 users over Days days from 2021-01-01, written by one statement.
// The caller holds the database lock and a transaction.
inline void SeedHourlyUsage(TKovalixDB& DB, int Days, const std::string& AdapterPrefix) {
    for (int S = 0; S < 10; ++S)
        DB.Exec("INSERT INTO ADAPTER (NAME, KIND, DESC, ACTIVE) VALUES ('{" + AdapterPrefix + std::to_string(S) +
                "}', 0, 'd', 1)");
    for (const char* U : {"alice", "bob", "carol"})
        DB.Exec(std::string("INSERT INTO USER (NAME) VALUES ('") + U + "')");
    DB.Exec("WITH RECURSIVE N(I) AS (SELECT 0 UNION ALL SELECT I + 1 FROM N WHERE I + 1 < " +
            std::to_string(Days * 24) +
            ") INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) SELECT A.ID, U.ID, "
            "date('2021-01-01', '+' || (I / 24) || ' days'), I % 24, I * 7 + A.ID, I * 3 + U.ID FROM N "
            "CROSS JOIN ADAPTER AS A CROSS JOIN USER AS U ORDER BY A.ID, U.ID, I");
}

// The usage database on a read-only connection, without the program's open sequence (schema step, page
// check, month totals compared), as a lister opens it; empty texts bind as the program's connection
// binds them.
class TReadOnlyUsageDB : public TKovalixDB {
public:
    explicit TReadOnlyUsageDB(const std::string& File) : TKovalixDB("file:" + File + "?mode=ro") {
        EmptyTextAsNull = true;
        SetBusyTimeout(BusyTimeoutMs());
    }
};

// The program's own open (schema brought up to date, month totals compared and made again if they
// differ), then one write transaction that leaves the month totals stamped, as the minute flush does:
// a connection that opens the file anew takes them from there.
inline void StampUsageFile(const std::string& File) {
    auto DB = TKovalixDB::OpenOrThrow(File);
    const auto Lock = DB->Guard();
    TTransaction Stamp(*DB);
    DB->StampMonthTotals();
    Stamp.Commit();
}

// True when a fresh connection to File finds the current schema and trusts the stamped month totals.
inline bool UsageFileReady(const std::string& File) {
    TReadOnlyUsageDB DB(File);
    const auto Lock = DB.Guard();
    if (DB.GetUserVersion() != UsageSchemaVersion) return false;
    DB.Exec("BEGIN");
    const bool Trusted = DB.TrustStampedMonthTotals();
    DB.Exec("COMMIT");
    return Trusted;
}

// A usage benchmark's file, read-only. Make fills a new file at the path it is given (opening it with
// TKovalixDB::OpenOrThrow, say); it is stamped and renamed into place. From then on the file is only
// opened read-only, so benchmark processes on it never wait for each other's write lock and their
// figures do not depend on what another wrote. A file an older build left (another schema, totals no
// stamp vouches for) is made ready once, in place, by the program's own open.
inline std::unique_ptr<TKovalixDB> OpenUsageFixture(const std::string& File,
                                                    const std::function<void(const std::string& Part)>& Make) {
    MakeFileOnce(File, [&](const std::string& Part) {
        Make(Part);
        StampUsageFile(Part);
    });
    if (!UsageFileReady(File)) StampUsageFile(File);
    return std::make_unique<TReadOnlyUsageDB>(File);
}

}  // namespace kovalix::bench
