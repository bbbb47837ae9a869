// One geolocation lookup with the whole record decoded, ours against libmaxminddb's
// MMDB_lookup_string + MMDB_get_entry_data_list, both over a mapped file of 100,000 networks (IPv4 /24
// and IPv6 /28, country and location records) written by the reference writer, on the same addresses;
// and ours for the country code alone, as the flag cache asks. Run together and compare the times.
#include <benchmark/benchmark.h>
#include <maxminddb.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "core/file_io.h"
#include "core/services/maxmind.h"
#include "shell/geo_location_rules.h"

namespace kovalix::bench {
namespace {

struct TDatabase {
    std::string Folder, Path;
    std::vector<std::string> Addresses;

    TDatabase() {
        char Template[] = "/tmp/kovalix-mmdb-bench-XXXXXX";
        Folder = mkdtemp(Template);
        Path = Folder + "/geolite2.mmdb";
        const std::string Command =
            "perl '" KOVALIX_SOURCE_DIR "/tests/data/geo/make_mmdb.pl' '" + Path + "' 28 6 random 100000 7";
        if (std::system(Command.c_str()) != 0) std::abort();
        std::ifstream In(Path + ".networks");
        std::string Line;
        // Inside each written network: "1.2.3.0" as 1.2.3.1, "2abc:1230::" as 2abc:1230::1.
        while (std::getline(In, Line))
            Addresses.push_back(Line.back() == ':' ? Line + "1" : Line.substr(0, Line.size() - 1) + "1");
    }
    ~TDatabase() { std::system(("rm -rf '" + Folder + "'").c_str()); }
};

TDatabase& Database() {
    static TDatabase Instance;
    return Instance;
}

void BM_MMDBReaderWholeRecord(benchmark::State& State) {
    TDatabase& D = Database();
    const auto Source = OpenMappedReadSource(D.Path);
    TMMDBReader Reader(*Source);
    std::size_t I = 0, Found = 0;
    for (auto _ : State) {
        TMMDBValue Value;
        Found += Reader.Lookup(D.Addresses[I++ % D.Addresses.size()], Value);
        benchmark::DoNotOptimize(Value);
    }
    State.counters["found"] = static_cast<double>(Found) / static_cast<double>(State.iterations());
}
BENCHMARK(BM_MMDBReaderWholeRecord);

void BM_LibMaxMindDBWholeRecord(benchmark::State& State) {
    TDatabase& D = Database();
    MMDB_s Db;
    if (MMDB_open(D.Path.c_str(), MMDB_MODE_MMAP, &Db) != MMDB_SUCCESS) std::abort();
    std::size_t I = 0, Found = 0;
    for (auto _ : State) {
        int GaiError = 0, Error = 0;
        MMDB_lookup_result_s Result =
            MMDB_lookup_string(&Db, D.Addresses[I++ % D.Addresses.size()].c_str(), &GaiError, &Error);
        if (Result.found_entry) {
            MMDB_entry_data_list_s* List = nullptr;
            MMDB_get_entry_data_list(&Result.entry, &List);
            benchmark::DoNotOptimize(List);
            MMDB_free_entry_data_list(List);
            ++Found;
        }
    }
    MMDB_close(&Db);
    State.counters["found"] = static_cast<double>(Found) / static_cast<double>(State.iterations());
}
BENCHMARK(BM_LibMaxMindDBWholeRecord);

void BM_GeoLookupCountryCode(benchmark::State& State) {
    TDatabase& D = Database();
    TGeoLocationLookup Lookup(D.Folder);
    std::size_t I = 0;
    for (auto _ : State) benchmark::DoNotOptimize(Lookup.CountryCode(D.Addresses[I++ % D.Addresses.size()]));
}
BENCHMARK(BM_GeoLookupCountryCode);

// For callgrind: Times lookups with the whole record, ours (0) or libmaxminddb's (1), over the same
// addresses as above; the file is made and opened outside the counted function.
__attribute__((noinline)) void RunMMDBLookups(TMMDBReader* Reader, MMDB_s* Db, int64_t Times) {
    const std::vector<std::string>& Addresses = Database().Addresses;
    for (int64_t I = 0; I < Times; ++I) {
        const std::string& Address = Addresses[static_cast<std::size_t>(I) % Addresses.size()];
        if (Reader) {
            TMMDBValue Value;
            Reader->Lookup(Address, Value);
            benchmark::DoNotOptimize(Value);
            continue;
        }
        int GaiError = 0, Error = 0;
        MMDB_lookup_result_s Result = MMDB_lookup_string(Db, Address.c_str(), &GaiError, &Error);
        if (!Result.found_entry) continue;
        MMDB_entry_data_list_s* List = nullptr;
        MMDB_get_entry_data_list(&Result.entry, &List);
        benchmark::DoNotOptimize(List);
        MMDB_free_entry_data_list(List);
    }
}

const bool Registered = [] {
    RegisterFixedRun("mmdb_lookup", [](int64_t Library, int64_t Times) {
        TDatabase& D = Database();
        if (Library) {
            MMDB_s Db;
            if (MMDB_open(D.Path.c_str(), MMDB_MODE_MMAP, &Db) != MMDB_SUCCESS) std::abort();
            RunMMDBLookups(nullptr, &Db, Times);
            MMDB_close(&Db);
            return;
        }
        const auto Source = OpenMappedReadSource(D.Path);
        TMMDBReader Reader(*Source);
        RunMMDBLookups(&Reader, nullptr, Times);
    });
    return true;
}();

}  // namespace
}  // namespace kovalix::bench
