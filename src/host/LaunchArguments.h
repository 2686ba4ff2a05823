#pragma once

#include <string>
#include <vector>

namespace tallowmere {

// The addresses on a windowed launch's command line (program path first): every argument
// that is neither an option of ours ("--data", "--url", "--target" with their values) nor
// any other "--" flag, in order. Whether an address is acceptable is decided when it opens.
std::vector<std::string> launchAddresses(const std::vector<std::string>& arguments);

}  // namespace tallowmere
