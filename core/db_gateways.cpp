// The known networks of network selection: table GATEWAY.
#include "core/db.h"

namespace kovalix {

std::vector<TGatewayRow> TKovalixDB::GetGatewayRows() {
    std::vector<TGatewayRow> Rows;
    const auto Lock = Guard();
    TStatementScope Scope(*this);
    Prepare("SELECT * FROM GATEWAY ORDER BY LAST_SEEN DESC");
    // The columns of SELECT * are found by name once, before the loop, so their position in the
    // table does not matter, and the newest LAST_SEEN comes first.
    const int HWAddr = ColumnIndex("HWADDR"), Enabled = ColumnIndex("ENABLED"), LastSeen = ColumnIndex("LAST_SEEN"),
              Name = ColumnIndex("NAME");
    while (Step()) {
        TGatewayRow Row{GetText(HWAddr), GetBool(Enabled), 0, GetText(Name)};
        // Only a hand-edited file has a day that does not read; the network still loads.
        try {
            Row.LastSeen = GetDateTime(LastSeen);
        } catch (const ESQLiteException&) {
            // Database failures are passed on, and only other exceptions while reading the day
            // leave LastSeen at 0.
            throw;
        } catch (const Exception&) {
            Row.LastSeen = 0;
        }
        Rows.push_back(std::move(Row));
    }
    Finalize();
    return Rows;
}

void TKovalixDB::SaveGatewayRows(const std::vector<TGatewayRow>& Rows) {
    const auto Lock = Guard();
    // All rows are written in one transaction, networks absent from Rows are not deleted, and a
    // row that conflicts with an existing one replaces it.
    TTransaction Transaction(*this);
    TStatementScope Scope(*this);
    Prepare("INSERT OR REPLACE INTO GATEWAY (HWADDR, ENABLED, LAST_SEEN, NAME) "
            "VALUES (:HWADDR, :ENABLED, :LAST_SEEN, :NAME)");
    for (const TGatewayRow& Row : Rows) {
        BindTextByName("HWADDR", Row.HWAddr);
        BindBoolByName("ENABLED", Row.Enabled);
        BindDateTimeByName("LAST_SEEN", Row.LastSeen);
        BindTextByName("NAME", Row.Name);
        // The one prepared insert is rebound and executed once per row.
        ExecPrepared();
    }
    Finalize();
    // Commit is reached only after every insert has run.
    Transaction.Commit();
}

}  // namespace kovalix
