#pragma once

// The collectors behind TProcessCollector::CreatePlatform. Each fills the per-application table through
// the same open, close and poll steps.

#include <memory>

#include "core/net/process_track.h"

namespace kovalix {

// The stand-in capture used when the filter-driver kit is absent: TCP extended statistics on Windows
// (administrator rights needed; UDP not counted), sock_diag and /proc on Linux.
bool StandInCaptureAvailable();
// Raises EDriverError when the capture cannot start (on Windows: without administrator rights).
std::unique_ptr<TProcessCollector> CreateStandInCollector();

#ifdef _WIN32
// The filter-driver kit's collector (nfapi.dll). Without the kit it is made and does nothing.
std::unique_ptr<TProcessCollector> CreateKitCollector();
#endif

}  // namespace kovalix
