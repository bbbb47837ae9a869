#pragma once

// What the database tests read back, as text: one cell of a query, or every row of it. Each takes the
// database's lock; the lock is recursive, so a test that already holds it may call them.
#include <string>
#include <vector>

#include "core/sqlite_db.h"

namespace kovalix::test {

// The first cell of the query's result (a NULL reads as empty text); NoRow when there is no row, so a
// test that must tell "no row" from "an empty value" passes a text no cell can hold.
inline std::string QueryCell(TSQLiteDBEx& DB, const std::string& SQL, const std::string& NoRow = "") {
    const auto Lock = DB.Guard();
    DB.GetTable(SQL);
    const std::string Cell = DB.TableRows() > 0 ? DB.GetTableCell(1) : NoRow;
    DB.FreeTable();
    return Cell;
}

// Every row of the query, its cells joined by "|"; a NULL cell reads as Null (empty text unless a test
// must tell it from an empty value).
inline std::vector<std::string> QueryRows(TSQLiteDBEx& DB, const std::string& SQL, const std::string& Null = "") {
    const auto Lock = DB.Guard();
    std::vector<std::string> Result;
    TStatementScope Scope(DB);
    DB.Prepare(SQL);
    while (DB.Step()) {
        std::string Row;
        for (int C = 0; C < static_cast<int>(DB.ColumnNames().size()); ++C)
            Row += (C ? "|" : "") + (DB.IsNull(C) ? Null : DB.GetText(C));
        Result.push_back(Row);
    }
    DB.Finalize();
    return Result;
}

}  // namespace kovalix::test
