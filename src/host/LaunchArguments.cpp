#include "host/LaunchArguments.h"

#include <array>
#include <string_view>

namespace tallowmere {

namespace {
constexpr std::array<std::string_view, 3> kOptionsWithValue = {"--data", "--url", "--target"};
}

std::vector<std::string> launchAddresses(const std::vector<std::string>& arguments) {
    std::vector<std::string> addresses;
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        bool takesValue = false;
        for (const auto option : kOptionsWithValue) takesValue = takesValue || argument == option;
        if (takesValue) {
            ++index;  // its value, whatever it looks like
            continue;
        }
        if (argument.rfind("--", 0) == 0) continue;  // a flag of the desktop's or another mode's
        addresses.push_back(argument);
    }
    return addresses;
}

}  // namespace tallowmere
