/*
 * Finds a geolocation database in a folder and answers country codes from it. FirstDatabase keeps
 * the smallest name among the folder's regular files ending in ".mmdb" in any letter case. The
 * constructor maps that file and builds the reader on the mapped view. Any exception there leaves
 * both members null, so Available is false and CountryCode answers empty. CountryCode walks the
 * record's "country" object to its "iso_code" and lower-cases it.
 */
#include "shell/geo_location_rules.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "base/ascii.h"
#include "core/file_io.h"
#include "core/net/own_process.h"
#include "core/os_util.h"
#include "core/services/maxmind.h"

namespace kovalix {

namespace {

// The path is built from the UTF-8 bytes through u8string, so a folder name outside ASCII keeps
// its characters on Windows, where a narrow string would be read in the code page.
std::filesystem::path PathOf(const std::string& Utf8) {
    return std::filesystem::path(std::u8string(Utf8.begin(), Utf8.end()));
}

std::string Utf8Of(const std::filesystem::path& Path) {
    const std::u8string Text = Path.u8string();
    return std::string(Text.begin(), Text.end());
}

std::string FirstDatabase(const std::string& Folder) {
    std::vector<std::string> Names;
    std::error_code Error;
    // A folder that cannot be opened or read sets Error, which ends the loop with whatever names
    // were found so far.
    for (std::filesystem::directory_iterator It(PathOf(Folder), Error), End; !Error && It != End; It.increment(Error)) {
        const std::string Name = Utf8Of(It->path().filename());
        // The size test rejects a file named only ".mmdb". "City.MMDB" passes because the suffix
        // is compared without case.
        if (Name.size() > 5 && SameAsciiText(std::string_view(Name).substr(Name.size() - 5), ".mmdb") &&
            It->is_regular_file(Error))
            Names.push_back(Name);
    }
    if (Names.empty()) return {};
    // min_element compares bytes, so "a.mmdb" wins over "b.mmdb", and "B.mmdb" wins over "a.mmdb".
    return Utf8Of(PathOf(Folder) / PathOf(*std::min_element(Names.begin(), Names.end())));
}

}  // namespace

std::string ProgramFolder() {
    const std::string& Program = OwnProcess().Path;
    return Program.empty() ? std::string() : Utf8Of(PathOf(Program).parent_path());
}

TGeoLocationLookup::TGeoLocationLookup(const std::string& Folder) {
    if (Folder.empty()) return;
    FPath = FirstDatabase(Folder);
    if (FPath.empty()) return;
    try {
        // The reader works on *FStream, so the stream must outlive it. FStream is declared before
        // FReader, so the reader is destroyed first.
        FStream = OpenMappedReadSource(FPath);
        FReader = std::make_unique<TMMDBReader>(*FStream);
    } catch (const Exception&) {
        // Damaged or unreadable: no database. The file is let go, so a download may replace it.
        FReader.reset();
        FStream.reset();
    }
}

TGeoLocationLookup::~TGeoLocationLookup() = default;

std::string TGeoLocationLookup::CountryCode(const std::string& Address) {
    if (!FReader) return {};
    try {
        TMMDBValue Record;
        if (!FReader->Lookup(Address, Record) || !Record.is_object()) return {};
        const auto Country = Record.find("country");
        if (Country == Record.end() || !Country->is_object()) return {};
        const auto Code = Country->find("iso_code");
        if (Code == Country->end() || !Code->is_string()) return {};
        std::string Lower = Code->get<std::string>();
        // "DE" becomes "de", the form the flag resource names use.
        for (char& C : Lower) C = AsciiLower(C);
        return Lower;
    } catch (const Exception&) {
        return {};  // a text that is no address, a damaged record, a read error
    }
}

}  // namespace kovalix
