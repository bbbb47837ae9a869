// The ADAPTER table's statements outside the minute flush: the sources read at start-up, and each
// source's graph window, its place and state. Every name is a bound parameter.
#include <cstdint>

#include "core/db.h"

namespace kovalix {

namespace {

// A stored coordinate that does not fit 32 bits is as good as none.
int32_t StoredInt32(TKovalixDB& DB, int Column) {
    if (DB.IsNull(Column)) return TStoredGraphPlace::Missing;
    const int64_t Value = DB.GetInt64(Column);
    // Out-of-range values fall back too: a stored 3000000000 is above INT32_MAX (2147483647) and
    // reads as Missing, while -20 stays -20.
    return Value < INT32_MIN || Value > INT32_MAX ? TStoredGraphPlace::Missing : static_cast<int32_t>(Value);
}

}  // namespace

// Returns one row per adapter, ordered by ID, or an empty vector when the table is empty.
std::vector<TAdapterRowValues> TKovalixDB::GetAdapterRows() {
    std::vector<TAdapterRowValues> Rows;
    // Prepare, Step and the Get calls act on one statement held by this object, so the lock spans
    // the whole sequence from Prepare to Finalize.
    const auto Lock = Guard();
    TStatementScope Scope(*this);
    Prepare("SELECT NAME, DESC, KIND, ACTIVE FROM ADAPTER ORDER BY ID");
    while (Step()) Rows.push_back({GetText(0), GetText(1), static_cast<uint8_t>(GetInt(2)), GetBool(3)});
    Finalize();
    return Rows;
}

// Returns false and leaves Place untouched when no adapter has this Name.
bool TKovalixDB::GetGraphPlace(const std::string& Name, TStoredGraphPlace& Place) {
    const auto Lock = Guard();
    TStatementScope Scope(*this);
    Prepare("SELECT GRAPH_LEFT, GRAPH_TOP, GRAPH_WIDTH, GRAPH_HEIGHT FROM ADAPTER WHERE NAME = :NAME");
    BindTextByName("NAME", Name);
    const bool Found = Step();
    // Each coordinate passes through StoredInt32, so a column cleared by ResetGraphPlaces comes
    // back as Missing while Found stays true.
    if (Found) Place = {StoredInt32(*this, 0), StoredInt32(*this, 1), StoredInt32(*this, 2), StoredInt32(*this, 3)};
    Finalize();
    return Found;
}

void TKovalixDB::SetGraphPlace(const std::string& Name, const TStoredGraphPlace& Place) {
    const auto Lock = Guard();
    TStatementScope Scope(*this);
    // Named parameters let the SET order differ from the bind order, and a Name with no row
    // updates nothing.
    Prepare("UPDATE ADAPTER SET GRAPH_WIDTH = :GRAPH_WIDTH, GRAPH_HEIGHT = :GRAPH_HEIGHT, GRAPH_LEFT = :GRAPH_LEFT, "
            "GRAPH_TOP = :GRAPH_TOP WHERE NAME = :NAME");
    BindIntByName("GRAPH_WIDTH", Place.Width);
    BindIntByName("GRAPH_HEIGHT", Place.Height);
    BindIntByName("GRAPH_LEFT", Place.Left);
    BindIntByName("GRAPH_TOP", Place.Top);
    BindTextByName("NAME", Name);
    ExecPrepared();
    Finalize();
}

bool TKovalixDB::GetGraphState(const std::string& Name, TStoredGraphState& State) {
    const auto Lock = Guard();
    TStatementScope Scope(*this);
    Prepare("SELECT GRAPH_FONT, GRAPH_PINNED, GRAPH_LOCKED, GRAPH_DOCK FROM ADAPTER WHERE NAME = :NAME");
    BindTextByName("NAME", Name);
    const bool Found = Step();
    // The brace order FontScale, Pinned, Locked, Dock matches SELECT columns 0 to 3.
    if (Found) State = {GetDouble(0), GetBool(1), GetBool(2), GetInt(3)};
    Finalize();
    return Found;
}

void TKovalixDB::SetGraphState(const std::string& Name, const TStoredGraphState& State) {
    const auto Lock = Guard();
    TStatementScope Scope(*this);
    Prepare("UPDATE ADAPTER SET GRAPH_PINNED = :GRAPH_PINNED, GRAPH_FONT = :GRAPH_FONT, GRAPH_DOCK = :GRAPH_DOCK, "
            "GRAPH_LOCKED = :GRAPH_LOCKED WHERE NAME = :NAME");
    BindBoolByName("GRAPH_PINNED", State.Pinned);
    BindDoubleByName("GRAPH_FONT", State.FontScale);
    BindIntByName("GRAPH_DOCK", State.Dock);
    BindBoolByName("GRAPH_LOCKED", State.Locked);
    BindTextByName("NAME", Name);
    ExecPrepared();
    Finalize();
}

void TKovalixDB::ResetGraphPlaces() {
    const auto Lock = Guard();
    // Clears the place of every adapter at once, while font, pin, lock and dock stay as they were.
    Exec("UPDATE ADAPTER SET GRAPH_TOP = NULL, GRAPH_LEFT = NULL, GRAPH_WIDTH = NULL, GRAPH_HEIGHT = NULL");
}

}  // namespace kovalix
