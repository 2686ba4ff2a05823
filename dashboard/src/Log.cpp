#include "Log.h"

#include "PageLog.h"

#include <cstdio>
#include <string>

namespace tallowmere::dashboard {

void logLine(std::string_view text)
{
    const std::string line = isoTime(currentUnixTime()) + " tallowmere-dashboard: " + std::string(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace tallowmere::dashboard
