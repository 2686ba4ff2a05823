#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tallowmere::dashboard {

inline constexpr const char* pageLogFileName = "page.log";
// page.log moves here (replacing what was here) once it reaches pageLogLimit bytes, so that the
// two together stay near twice that size however often pages report.
inline constexpr const char* previousPageLogFileName = "page.log.1";
inline constexpr std::uintmax_t pageLogLimit = 1024 * 1024;

// One page load (or in-page fragment change) as the page reported it.
struct PageLoad {
    std::string kind;                  // "load", "hashchange" or "zoom"
    std::string fragment;              // as opened; redacted before it is written
    std::optional<bool> tokenAccepted; // nothing when the fragment carried no token
    double loadMs = 0;
    std::optional<double> zoom;        // the page's zoom factor as it measured it, when it did
};

// The compact JSON line written for `load` at `unixTime` (seconds):
// {"time":"2024-12-17T18:53:00.123Z","kind":"load","fragment":"launch=<token:64>&target=notifications",
//  "tokenAccepted":true,"target":"notifications","view":"notifications","loadMs":12.5}
// with "zoom":1.2 at the end when the page measured its zoom.
std::string pageLogLine(const PageLoad& load, double unixTime);

std::optional<std::string> appendPageLoad(const std::string& dataDirectory, const PageLoad& load);

// UTC time as "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string isoTime(double unixTime);

double currentUnixTime();

} // namespace tallowmere::dashboard
