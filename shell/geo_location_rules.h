#pragma once

#include <memory>
#include <string>

namespace kovalix {

class TMMDBReader;
class TReadSource;

// The folder of the running program's own file (no trailing delimiter); empty when unknown.
std::string ProgramFolder();

// The country of a remote address from the geolocation database lying in a folder: the first file
// "*.mmdb" there (by name, no subfolders), opened as a read-only mapped view that others may read but
// not write. A file that is not a usable database counts as none and is closed at once, so a download
// can replace it. User-interface thread only (the reader is one-thread).
class TGeoLocationLookup {
public:
    explicit TGeoLocationLookup(const std::string& Folder);
    ~TGeoLocationLookup();

    // A database was found and opened.
    bool Available() const { return FReader != nullptr; }
    const std::string& DatabasePath() const { return FPath; }
    // The lower-case ISO code of the record's "country" ("iso_code"), or empty: no database, an
    // address not in it, a record without a country, a text that is no address, a damaged record.
    std::string CountryCode(const std::string& Address);

private:
    std::string FPath;
    std::unique_ptr<TReadSource> FStream;
    std::unique_ptr<TMMDBReader> FReader;
};

}  // namespace kovalix
