// Date and time texts read from the database: any input either reads or is refused with an
// exception; nothing else may happen. Text in the exact layout writes back to itself (the reader
// looks only at the digit positions, so other separators are accepted but not kept).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/sqlite_db.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
    using kovalix::TSQLiteDB;
    const std::string Text(reinterpret_cast<const char*>(Data), Size);
    const auto Layout = [&](const char* Pattern) {
        for (std::size_t I = 0; Pattern[I]; ++I)
            if (I >= Text.size() || (Pattern[I] != '9' && Pattern[I] != Text[I])) return false;
        return true;
    };
    try {
        const double Value = TSQLiteDB::SQLToDateTime(Text);
        if (Text.size() == 19 && Layout("9999-99-99 99:99:99") && TSQLiteDB::DateToSQL(Value, true) != Text)
            std::abort();
        if (Text.size() == 10 && Layout("9999-99-99") && TSQLiteDB::DateToSQL(Value, false) != Text) std::abort();
    } catch (const kovalix::Exception&) {}
    try {
        const double Value = TSQLiteDB::SQLToTime(Text);
        if (Text.size() == 8 && Layout("99:99:99") && TSQLiteDB::TimeToSQL(Value, false) != Text) std::abort();
        if (Text.size() == 12 && Layout("99:99:99.999") && TSQLiteDB::TimeToSQL(Value, true) != Text) std::abort();
    } catch (const kovalix::Exception&) {}
    return 0;
}
