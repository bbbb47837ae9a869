// Filled in by the per-application traffic work.
#include "core/net/process_capture.h"
