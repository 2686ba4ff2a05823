#pragma once

#include <stdexcept>

namespace tallowmere::dashboard {

// A command invocation that could not do its work; main() prints the text on standard error
// (it is what the shell shows the user) and exits with status 1.
struct CommandFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace tallowmere::dashboard
