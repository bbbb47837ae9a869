#pragma once

// What the tests of the usage queries, tables and report share: the program clock at a moment the test
// sets, and USAGE rows written one at a time.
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

}  // namespace kovalix::test
