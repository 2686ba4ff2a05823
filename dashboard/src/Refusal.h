#pragma once

#include <string>

namespace tallowmere::dashboard {

// Why a request is refused before any of its body is read.
struct Refusal {
    unsigned status;
    std::string text;
    std::string allow; // the Allow header of a 405
};

} // namespace tallowmere::dashboard
