#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

#include "common/ProgramError.h"

namespace tallowmere {

// The outcome of one asynchronous unregistration, handed from the completion handler to the
// thread that waits for it. Shared by both: the handler keeps it alive when it runs after the
// waiter has given up. `finished` and `failure` are touched only with `mutex` held.
struct ServiceRemovalResult {
    std::mutex mutex;
    std::condition_variable condition;
    bool finished = false;
    std::optional<ProgramError> failure;
};

}  // namespace tallowmere
