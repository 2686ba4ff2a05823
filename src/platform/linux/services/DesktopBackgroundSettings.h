#pragma once

#include "platform/ChildProcesses.h"
#include "platform/ProcessEnvironment.h"

namespace tallowmere {

// Opens the running desktop's settings for background and startup applications: GNOME's
// Applications panel, or KDE Plasma's Autostart module. Other desktops have no such settings
// and nothing happens. The settings program outlives this process and never holds its
// standard output, which the caller of the command mode reads to its end.
void openDesktopBackgroundSettings(const ProcessEnvironment& process, ChildProcesses& children);

}  // namespace tallowmere
