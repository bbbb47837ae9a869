// Started by the kit tests from a folder without the test kit, with the current folder (and PATH) at
// the kit's: makes the kit's collector, polls it and frees it.
//   kit_probe
// Exit codes: 0 the kit was not loaded and the collector did nothing, 1 the kit was loaded, 2 the
// collector raised, 3 the table was not empty.
#include <cstdio>
#include <exception>

#include "core/net/nfapi_windows.h"
#include "core/net/process_capture.h"
#include "core/net/process_track.h"

int main() {
    using namespace kovalix;
    if (NfApiAvailable() || NfApi().nf_init) return 1;
    try {
        {
            const auto Collector = CreateKitCollector();
            Collector->Poll();
        }
        ProcessTrack().Lock();
        const bool Empty = ProcessTrack().Processes().empty();
        ProcessTrack().Unlock();
        return Empty ? 0 : 3;
    } catch (const std::exception& Error) {
        std::fprintf(stderr, "%s\n", Error.what());
        return 2;
    }
}
