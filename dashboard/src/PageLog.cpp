#include "PageLog.h"

#include "Fragment.h"
#include "PrivateFile.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace tallowmere::dashboard {

double currentUnixTime()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string isoTime(double unixTime)
{
    const auto seconds = static_cast<std::time_t>(std::floor(unixTime));
    const auto millis = static_cast<int>(std::floor((unixTime - static_cast<double>(seconds)) * 1000.0));
    std::tm parts {};
    ::gmtime_r(&seconds, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, millis);
    return text;
}

std::string pageLogLine(const PageLoad& load, double unixTime)
{
    const auto parsed = parseFragment(load.fragment);
    nlohmann::ordered_json line;
    line["time"] = isoTime(unixTime);
    line["kind"] = load.kind;
    line["fragment"] = redactFragment(load.fragment);
    line["tokenAccepted"] = parsed.token ? nlohmann::ordered_json(load.tokenAccepted.value_or(false)) : nullptr;
    line["target"] = parsed.target ? nlohmann::ordered_json(*parsed.target) : nullptr;
    line["view"] = viewForTarget(parsed.target);
    line["loadMs"] = std::isfinite(load.loadMs) ? load.loadMs : 0.0;
    if (load.zoom && std::isfinite(*load.zoom)) line["zoom"] = *load.zoom;
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::string> appendPageLoad(const std::string& dataDirectory, const PageLoad& load)
{
    // Anyone who can reach the server can report page loads, so the log is bounded by rotation.
    const std::string path = dataDirectory + "/" + pageLogFileName;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)
        && static_cast<std::uintmax_t>(info.st_size) >= pageLogLimit) {
        const std::string previous = dataDirectory + "/" + previousPageLogFileName;
        if (::rename(path.c_str(), previous.c_str()) != 0) {
            return "Could not move " + path + " aside: " + systemErrorText(errno) + ".";
        }
    }
    return appendPrivateLine(path, pageLogLine(load, currentUnixTime()));
}

} // namespace tallowmere::dashboard
