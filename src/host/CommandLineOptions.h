#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tallowmere {

// The value after the first `flag` in `arguments` (exact, case-sensitive match of the whole
// element); absent when the flag is missing or is the last element.
inline std::optional<std::string> optionValue(const std::vector<std::string>& arguments, const std::string& flag) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] != flag) continue;
        if (i + 1 < arguments.size()) return arguments[i + 1];
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace tallowmere
