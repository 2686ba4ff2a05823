#pragma once

#include "platform/PlatformPorts.h"

// The windowed mode lives in a module that only that mode loads, so that the command modes
// never map the toolkit. The module exports this one entry; it returns the run loop's status.
#define TALLOWMERE_GUI_ENTRY "tallowmere_run_windowed"

extern "C" {
typedef int (*TallowmereGuiEntry)(const tallowmere::PlatformPorts* ports);
}
