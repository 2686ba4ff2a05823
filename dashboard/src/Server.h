#pragma once

#include "Faults.h"

#include <string>

namespace tallowmere::dashboard {

// "--no-browser --data DIR": serves the dashboard on 127.0.0.1 until SIGTERM, SIGINT or a shutdown
// request, and returns the exit status.
int runServer(const std::string& dataDirectory, const ServerFaults& faults);

} // namespace tallowmere::dashboard
