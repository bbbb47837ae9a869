#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "core/net/process_track.h"

namespace kovalix::test {

// One application with one connection and a second of traffic behind it.
struct TSeedApplication {
    uint32_t PID;
    const char* Path;
    const char* Description;
    uint64_t In, Out;  // bytes in that second: its current rates
};

// Puts each application into the per-application table with its rates ticked once, so the table's
// readers (the applications view, the busiest-applications popup) see them as moving data now.
inline void SeedApplications(TProcessTrack& Track, std::initializer_list<TSeedApplication> Applications) {
    const TProcessTableLock Lock(Track);
    for (const TSeedApplication& App : Applications) {
        TConnectionItem* Connection = Track.OpenConnection(
            App.PID, App.PID, TConnectionEndpoints{},
            [&App](uint32_t, std::string& Path, std::string& Description) {
                Path = App.Path;
                Description = App.Description;
                return true;
            },
            [] { return std::unique_ptr<TFlowHolder>(); });
        Connection->AddTraffic(App.In, App.Out);
        uint64_t In = 0, Out = 0;
        Connection->TickRates(In, Out);
    }
}

}  // namespace kovalix::test
