#pragma once

namespace tallowmere {

// The answer to a request to terminate the application.
enum class TerminationReply {
    terminateNow,     // end now
    terminateCancel,  // keep running
    terminateLater,   // the answer follows through WindowSystem::replyToApplicationShouldTerminate
};

}  // namespace tallowmere
