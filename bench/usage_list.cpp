// A command-line lister of one source's usage, the counterpart of a traffic recorder's own lister for
// bench/vnstat_compare.py: one process that opens the usage database read-only, runs the program's own
// list query (the usage database's per-day or per-month method) and prints a table.
//
//   kovalix_usage_list FILE SOURCE days|months COUNT LAST_DAY
//
// days: the COUNT days up to LAST_DAY (YYYY-MM-DD), one line each; months: the COUNT calendar months up
// to LAST_DAY's. The file is not migrated, checked or written: a lister only reads.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/db.h"

namespace kovalix {
namespace {

// The usage database on a read-only connection, without the program's open sequence (schema upgrade,
// page check on a worker thread), which a short-lived reader does not need.
class TReadOnlyUsageDB : public TKovalixDB {
public:
    explicit TReadOnlyUsageDB(const std::string& FileName) : TKovalixDB("file:" + FileName + "?mode=ro") {}
};

// Binary units with two decimals, as a console lister prints them; the program's formatter would
// load the translations of its unit names first, a cost no console lister pays.
std::string Amount(uint64_t Bytes) {
    static const char* const Units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double Value = static_cast<double>(Bytes);
    int Unit = 0;
    while (Value >= 1024 && Unit < 6) {
        Value /= 1024;
        ++Unit;
    }
    char Text[32];
    std::snprintf(Text, sizeof Text, "%10.2f %s", Value, Units[Unit]);
    return Text;
}

int Run(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: kovalix_usage_list FILE SOURCE days|months COUNT LAST_DAY\n");
        return 2;
    }
    const std::string File = argv[1], Source = argv[2], Kind = argv[3];
    const int Count = std::atoi(argv[4]);
    const TDateTime Last = TSQLiteDB::SQLToDateTime(argv[5]);
    if ((Kind != "days" && Kind != "months") || Count <= 0 || Last <= 0) {
        std::fprintf(stderr, "kovalix_usage_list: bad arguments\n");
        return 2;
    }
    TReadOnlyUsageDB DB(File);
    std::vector<TUsageTotals> Rows;
    {
        // The month list reads the month totals when the stamp vouches for them, in a read transaction
        // of its own.
        const auto Lock = DB.Guard();
        if (Kind == "days") {
            Rows = DB.GetDailyUsage(Last - (Count - 1), Last, hsIgnoreHour, "", Source);
        } else {
            const TDateParts End = DecodeDate(Last);
            const int Months = End.Year * 12 + End.Month - 1 - (Count - 1);
            Rows = DB.GetMonthlyUsage(EncodeDate(Months / 12, Months % 12 + 1, 1), Last, hsIgnoreHour, "", Source);
        }
    }
    std::string Out = Source + (Kind == "days" ? " / daily\n" : " / monthly\n");
    for (const TUsageTotals& Row : Rows) {
        Out += Kind == "days" ? TSQLiteDB::DateToSQL(Row.RangeStart, false)
                              : TSQLiteDB::DateToSQL(Row.RangeStart, false).substr(0, 7);
        Out +=
            "  " + Amount(Row.DataIn) + " | " + Amount(Row.DataOut) + " | " + Amount(Row.DataIn + Row.DataOut) + "\n";
    }
    std::fwrite(Out.data(), 1, Out.size(), stdout);
    return 0;
}

}  // namespace
}  // namespace kovalix

int main(int argc, char** argv) {
    try {
        return kovalix::Run(argc, argv);
    } catch (const std::exception& Error) {
        std::fprintf(stderr, "kovalix_usage_list: %s\n", Error.what());
        return 1;
    }
}
