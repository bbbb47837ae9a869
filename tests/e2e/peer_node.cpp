// A native copy of LAN sharing for the end-to-end scenario: the Linux twin of the service over its own
// usage database, with the host name as its computer name.
//   peer_node DBFILE 0        makes the database (its schema) and ends, so a scenario can seed it
//   peer_node DBFILE SECONDS  shares for that long (or until SIGTERM), then switches off and ends
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "base/thread.h"
#include "core/db.h"
#include "core/services/peer_sync.h"

namespace {

// Set by SIGTERM; the main thread polls it, as nothing else is safe in a signal handler.
volatile std::sig_atomic_t Ended = 0;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: peer_node DBFILE SECONDS\n");
        return 2;
    }
    try {
        const std::unique_ptr<kovalix::TKovalixDB> DB = kovalix::TKovalixDB::OpenOrThrow(argv[1]);
        const int Seconds = std::atoi(argv[2]);
        if (Seconds <= 0) return 0;
        std::signal(SIGTERM, [](int) { Ended = 1; });
        kovalix::TPeerSyncLinks Links;
        Links.Database = [&DB]() -> kovalix::TKovalixDB& { return *DB; };
        kovalix::TPeerSync Sync(Links);
        Sync.SetActive(true);
        kovalix::TEvent Wait;
        for (int Tenth = 0; Tenth < Seconds * 10 && !Ended; ++Tenth) Wait.WaitFor(100);
        Sync.SetActive(false);
        return 0;
    } catch (const std::exception& Error) {
        std::fprintf(stderr, "peer_node: %s\n", Error.what());
        return 1;
    }
}
