// One geolocation lookup with the whole record decoded, ours against libmaxminddb's
// MMDB_lookup_string + MMDB_get_entry_data_list, both over a mapped file of 100,000 networks (IPv4 /24
// and IPv6 /28, country and location records) written by the reference writer, on the same addresses;
// and ours for the country code alone, as the flag cache asks. The three take turns in one benchmark,
// each run a batch of lookups (too short alone for the clock), over the addresses in the same order.
#include <benchmark/benchmark.h>
#include <maxminddb.h>

#include <algorithm>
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

constexpr std::size_t Batch = 256;

void BM_MMDBLookup(benchmark::State& State) {
    TDatabase& D = Database();
    const auto Source = OpenMappedReadSource(D.Path);
    TMMDBReader Reader(*Source);
    MMDB_s Db;
    if (MMDB_open(D.Path.c_str(), MMDB_MODE_MMAP, &Db) != MMDB_SUCCESS) std::abort();
    TGeoLocationLookup Lookup(D.Folder);
    std::size_t Next[3] = {}, Found[2] = {};
    const auto Address = [&](int Contender) -> const std::string& {
        return D.Addresses[Next[Contender]++ % D.Addresses.size()];
    };
    RunInTurns(State, {{"ours",
                        [&] {
                            for (std::size_t I = 0; I < Batch; ++I) {
                                TMMDBValue Value;
                                Found[0] += Reader.Lookup(Address(0), Value);
                                benchmark::DoNotOptimize(Value);
                            }
                        }},
                       {"libmaxminddb",
                        [&] {
                            for (std::size_t I = 0; I < Batch; ++I) {
                                int GaiError = 0, Error = 0;
                                MMDB_lookup_result_s Result =
                                    MMDB_lookup_string(&Db, Address(1).c_str(), &GaiError, &Error);
                                if (!Result.found_entry) continue;
                                MMDB_entry_data_list_s* List = nullptr;
                                MMDB_get_entry_data_list(&Result.entry, &List);
                                benchmark::DoNotOptimize(List);
                                MMDB_free_entry_data_list(List);
                                ++Found[1];
                            }
                        }},
                       {"country_code", [&] {
                            for (std::size_t I = 0; I < Batch; ++I)
                                benchmark::DoNotOptimize(Lookup.CountryCode(Address(2)));
                        }}});
    MMDB_close(&Db);
    const double Lookups = static_cast<double>(std::max<std::size_t>(Next[0], 1));
    State.counters["batch"] = static_cast<double>(Batch);
    State.counters["found"] = static_cast<double>(Found[0]) / Lookups;
    State.counters["found_lib"] =
        static_cast<double>(Found[1]) / static_cast<double>(std::max<std::size_t>(Next[1], 1));
}
BENCHMARK(BM_MMDBLookup);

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
