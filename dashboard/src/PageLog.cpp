#include "PageLog.h"

#include "Fragment.h"
#include "PrivateFile.h"

#include <nlohmann/json.hpp>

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
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::string> appendPageLoad(const std::string& dataDirectory, const PageLoad& load)
{
    return appendPrivateLine(dataDirectory + "/" + pageLogFileName, pageLogLine(load, currentUnixTime()));
}

} // namespace tallowmere::dashboard
