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

void TKovalixDB::StorePeerUsage(const std::string& Name, const std::vector<TPeerUsageRecord>& Records) {
    const auto Lock = Guard();
    TTransaction Transaction(*this);
    {
        TStatementScope Scope(*this);
        Prepare("INSERT OR IGNORE INTO PEER (NAME) VALUES (:NAME)");
        BindTextByName("NAME", Name);
        ExecPrepared();
        Finalize();
        Prepare("INSERT OR REPLACE INTO PEER_USAGE (PEER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES ((SELECT ID FROM "
                "PEER WHERE NAME = :NAME), :DAY, :HOUR, :DATA_IN, :DATA_OUT)");
        BindTextByName("NAME", Name);
        // Forty thousand rows a first contact: the parameters are looked up once, and the day (its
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
    }
    Transaction.Commit();
}

}  // namespace kovalix
