#pragma once

#include <string>

namespace tallowmere::dashboard {

enum class StopRequest { noServer, asked };

// Asks the server of `dataDirectory`, if one answers at the address in its endpoint file, to end:
// POST /api/shutdown with the file's instance and bootstrap token. Does not wait for the exit.
// Throws CommandFailure when a server answers but refuses, or does not answer in time.
StopRequest askServerToStop(const std::string& dataDirectory);

} // namespace tallowmere::dashboard
