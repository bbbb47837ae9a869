// The speed tests' rows: stored by the scheduled and hand-started tests (core/services/speed_test_auto.cpp),
// listed and cleared by the speed-test window.
#include "core/db.h"

namespace kovalix {

void TKovalixDB::StoreSpeedTest(const TSpeedTestItem& Item) {
    const auto Lock = Guard();
    TStatementScope Scope(*this);
    Prepare(
        "INSERT OR REPLACE INTO SPEEDTEST (TIMESTAMP, PING, AVG_IN, AVG_OUT, MAX_IN, MAX_OUT, IP_ADDRESS, ISP_NAME, "
        "LOCATION) VALUES (:TIMESTAMP, :PING, :AVG_IN, :AVG_OUT, :MAX_IN, :MAX_OUT, :IP_ADDRESS, :ISP_NAME, "
        ":LOCATION)");
    BindDateTimeByName("TIMESTAMP", Item.Timestamp);
    BindInt64ByName("PING", Item.Ping);
    BindInt64ByName("AVG_IN", Item.AvgIn);
    BindInt64ByName("AVG_OUT", Item.AvgOut);
    BindInt64ByName("MAX_IN", Item.MaxIn);
    BindInt64ByName("MAX_OUT", Item.MaxOut);
    BindTextByName("IP_ADDRESS", Item.IPAddress);
    BindTextByName("ISP_NAME", Item.IspName);
    BindTextByName("LOCATION", Item.Location);
    Step();
    Finalize();
}

std::vector<TSpeedTestItem> TKovalixDB::GetSpeedTests() {
    std::vector<TSpeedTestItem> Items;
    const auto Lock = Guard();
    TStatementScope Scope(*this);
    Prepare("SELECT * FROM SPEEDTEST ORDER BY TIMESTAMP");
    const int Timestamp = ColumnIndex("TIMESTAMP"), Ping = ColumnIndex("PING"), AvgIn = ColumnIndex("AVG_IN"),
              AvgOut = ColumnIndex("AVG_OUT"), MaxIn = ColumnIndex("MAX_IN"), MaxOut = ColumnIndex("MAX_OUT"),
              Address = ColumnIndex("IP_ADDRESS"), Location = ColumnIndex("LOCATION"), Isp = ColumnIndex("ISP_NAME");
    while (Step()) {
        TSpeedTestItem& Item = Items.emplace_back();
        try {
            Item.Timestamp = GetDateTime(Timestamp);
        } catch (const ESQLiteException&) {
            throw;
        } catch (const Exception&) {
            Item.Timestamp = 0;
        }
        Item.Ping = HeldInt32(GetInt64(Ping));
        Item.AvgIn = GetInt64(AvgIn);
        Item.AvgOut = GetInt64(AvgOut);
        Item.MaxIn = GetInt64(MaxIn);
        Item.MaxOut = GetInt64(MaxOut);
        Item.IPAddress = GetText(Address);
        Item.Location = GetText(Location);
        Item.IspName = GetText(Isp);
    }
    Finalize();
    return Items;
}

void TKovalixDB::ClearSpeedTests() {
    const auto Lock = Guard();
    Exec("DELETE FROM SPEEDTEST");
}

}  // namespace kovalix
