#pragma once

// What the tests of the usage queries, tables and report share: the program clock at a moment the test
// sets, sources, users and USAGE rows written one at a time, and totals of a span.
#include <cstdint>
#include <string>

#include "base/clock.h"
#include "core/db.h"

namespace kovalix::test {

class TFakeClock : public TClock {
public:
    TDateTime Moment = 0;
    TDateTime Now() const override { return Moment; }
    uint64_t TickCountMs() const override { return static_cast<uint64_t>(Moment * MSecsPerDay); }
};

// The ID of the row of Table (ADAPTER or USER) named Name; -1 when there is none.
inline int64_t IdByName(TKovalixDB& DB, const std::string& Table, const std::string& Name) {
    const auto Lock = DB.Guard();
    DB.Prepare("SELECT ID FROM " + Table + " WHERE NAME = :NAME");
    DB.BindTextByName("NAME", Name);
    const int64_t Id = DB.Step() ? DB.GetInt64(0) : -1;
    DB.Finalize();
    return Id;
}

// The ADAPTER row named Name, made when missing (a row already there keeps its values); returns its ID.
inline int64_t AdapterId(TKovalixDB& DB, const std::string& Name, bool Active = true, int Kind = 0) {
    {
        const auto Lock = DB.Guard();
        DB.Prepare("INSERT OR IGNORE INTO ADAPTER (NAME, KIND, DESC, ACTIVE) VALUES (:NAME, :KIND, 'd', :ACTIVE)");
        DB.BindTextByName("NAME", Name);
        DB.BindIntByName("KIND", Kind);
        DB.BindBoolByName("ACTIVE", Active);
        DB.ExecPrepared();
        DB.Finalize();
    }
    return IdByName(DB, "ADAPTER", Name);
}

// The USER row named Name, made when missing; returns its ID.
inline int64_t UserId(TKovalixDB& DB, const std::string& Name) {
    {
        const auto Lock = DB.Guard();
        DB.Prepare("INSERT OR IGNORE INTO USER (NAME) VALUES (:NAME)");
        DB.BindTextByName("NAME", Name);
        DB.ExecPrepared();
        DB.Finalize();
    }
    return IdByName(DB, "USER", Name);
}

// One USAGE row; returns its ID.
inline int64_t InsertUsage(TKovalixDB& DB, int64_t Adapter, int64_t User, TDateTime Day, int Hour, int64_t In,
                           int64_t Out) {
    const auto Lock = DB.Guard();
    DB.Prepare("INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES (:A, :U, :DAY, :HOUR, "
               ":IN, :OUT)");
    DB.BindInt64ByName("A", Adapter);
    DB.BindInt64ByName("U", User);
    DB.BindDateByName("DAY", Day);
    DB.BindIntByName("HOUR", Hour);
    DB.BindInt64ByName("IN", In);
    DB.BindInt64ByName("OUT", Out);
    DB.ExecPrepared();
    DB.Finalize();
    DB.GetTable("SELECT last_insert_rowid()");
    const int64_t Id = std::stoll(DB.GetTableCell(1));
    DB.FreeTable();
    return Id;
}

// Totals of First..Last as a frame row holds them.
inline TUsageTotals Span(TDateTime First, TDateTime Last, uint64_t In, uint64_t Out) {
    TUsageTotals T;
    T.FirstTime = T.RangeStart = First;
    T.LastTime = T.RangeEnd = Last;
    T.DataIn = In;
    T.DataOut = Out;
    return T;
}

}  // namespace kovalix::test
