// The usage database's side of LAN usage sharing: what this computer announces and serves, and what
// it stores of the other computers.
#include "core/db.h"

namespace kovalix {

TDateTime TKovalixDB::GetLatestUsageDay() {
    const auto Lock = Guard();
    TStatementScope Scope(*this);
    Prepare("SELECT MAX(DAY) FROM USAGE");
    const TDateTime Day = Step() ? GetDate(0) : 0;
    Finalize();
    return Day;
}

TDateTime TKovalixDB::GetLatestPeerDay(const std::string& Name) {
    const auto Lock = Guard();
    TStatementScope Scope(*this);
    Prepare("SELECT MAX(DAY) FROM PEER_USAGE JOIN PEER ON PEER_ID = ID WHERE NAME = :NAME");
    BindTextByName("NAME", Name);
    const TDateTime Day = Step() ? GetDate(0) : 0;
    Finalize();
    return Day;
}

std::vector<TPeerUsageRecord> TKovalixDB::GetHourlyTotalsFrom(TDateTime FirstDay) {
    std::vector<TPeerUsageRecord> Records;
    const auto Lock = Guard();
    TStatementScope Scope(*this);
    Prepare("SELECT DAY, HOUR, SUM(DATA_IN) AS DATA_IN, SUM(DATA_OUT) AS DATA_OUT FROM USAGE WHERE DAY >= :DAY "
            "GROUP BY DAY, HOUR");
    BindDateByName("DAY", FirstDay);
    while (Step()) {
        TPeerUsageRecord Record;
        Record.Day = GetDate(0);
        Record.Hour = GetInt(1);
        Record.DataIn = GetInt64(2);
        Record.DataOut = GetInt64(3);
        Records.push_back(Record);
    }
    Finalize();
    return Records;
}

bool TKovalixDB::StorePeerUsage(const std::string& Name, const std::vector<TPeerUsageRecord>& Records,
                                TDateTime OldestDay) {
    const auto Lock = Guard();
    TTransaction Transaction(*this);
    {
        TStatementScope Scope(*this);
        const auto Full = [this, &Name] {
            Prepare("SELECT (SELECT COUNT(*) FROM PEER) >= :MOST AND NOT EXISTS (SELECT 1 FROM PEER WHERE NAME = "
                    ":NAME)");
            BindInt64ByName("MOST", static_cast<int64_t>(MaxPeers));
            BindTextByName("NAME", Name);
            const bool Result = Step() && GetInt64(0) != 0;
            Finalize();
            return Result;
        };
        if (Full()) {
            // Room only from peers the Computers tab can no longer show: their rows go with them.
            Prepare("DELETE FROM PEER WHERE NOT EXISTS (SELECT 1 FROM PEER_USAGE WHERE PEER_ID = PEER.ID AND DAY >= "
                    ":OLDEST)");
            BindDateByName("OLDEST", OldestDay);
            ExecPrepared();
            Finalize();
            if (Full()) return false;
        }
        Prepare("INSERT OR IGNORE INTO PEER (NAME) VALUES (:NAME)");
        BindTextByName("NAME", Name);
        ExecPrepared();
        Finalize();
        Prepare("INSERT OR REPLACE INTO PEER_USAGE (PEER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES ((SELECT ID FROM "
                "PEER WHERE NAME = :NAME), :DAY, :HOUR, :DATA_IN, :DATA_OUT)");
        BindTextByName("NAME", Name);
        // Some nine thousand rows a first contact: the parameters are looked up once, and the day (its
        // text made anew only when it changes, once in 24 records) stays bound across the resets.
        const int Day = ParamIndex("DAY"), Hour = ParamIndex("HOUR"), DataIn = ParamIndex("DATA_IN"),
                  DataOut = ParamIndex("DATA_OUT");
        for (std::size_t I = 0; I < Records.size(); ++I) {
            const TPeerUsageRecord& Record = Records[I];
            if (I == 0 || Record.Day != Records[I - 1].Day) BindDate(Day, Record.Day);
            BindInt(Hour, Record.Hour);
            BindInt64(DataIn, Record.DataIn);
            BindInt64(DataOut, Record.DataOut);
            ExecPrepared();
        }
        Finalize();
        // Days that fell out of what is kept since the peer's last fetch.
        Prepare("DELETE FROM PEER_USAGE WHERE PEER_ID = (SELECT ID FROM PEER WHERE NAME = :NAME) AND DAY < :OLDEST");
        BindTextByName("NAME", Name);
        BindDateByName("OLDEST", OldestDay);
        ExecPrepared();
        Finalize();
    }
    Transaction.Commit();
    return true;
}

}  // namespace kovalix
