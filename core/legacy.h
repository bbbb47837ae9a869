#pragma once

#include <string>

namespace kovalix {

class TKovalixDB;

// The legacy version's usage, taken over once at the end of the first run. The legacy file is an
// SQLite database whose table USAGE holds USER_NAME (text), DAY (integer day number), HOUR, DATA_IN
// and DATA_OUT, with no adapter column; it is read as it is and never changed, renamed or deleted.
class TLegacyData {
public:
    // "Kovalix.DB" in the program's data folder (beside the usage database); empty when the system
    // has no such folder.
    static std::string DefaultFileName();

    // FileName empty: DefaultFileName().
    explicit TLegacyData(TKovalixDB& DB, std::string FileName = {});

    // Copies the legacy users and usage rows into the usage database in one transaction, all legacy
    // traffic booked to the first active adapter; True when a legacy file was found and read. Rows
    // without a user name are skipped; with no active adapter only the users are taken (their usage
    // has no adapter to belong to). Once the usage rows are in, the CONFIG row LegacyImported marks
    // the database so that a later first run (a start with no stored adapter) imports nothing.
    // Errors raise, with everything rolled back; the usage database's lock is held throughout.
    bool Import();

    // The CONFIG parameter that marks a finished import.
    static constexpr const char* ImportedParam = "LegacyImported";

private:
    TKovalixDB& FDB;
    std::string FFileName;
};

}  // namespace kovalix
