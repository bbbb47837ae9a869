#pragma once

// Hourly usage rows of 10 adapters × 3 users over Days days from 2021-01-01, written by one statement.
// The caller holds the database lock and a transaction.

#include <string>

#include "core/db.h"

namespace kovalix::bench {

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

}  // namespace kovalix::bench
