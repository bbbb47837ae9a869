#pragma once

// GDI+ for the units of the toolkit that use it (the canvas's text, the picture loader).
namespace kovalix::ui {

// Starts GDI+ on first use and never shuts it down (a static destructor that shut it down while
// another static still held a GDI+ object would crash at exit). False when it cannot start.
bool StartGdiPlus();

}  // namespace kovalix::ui
