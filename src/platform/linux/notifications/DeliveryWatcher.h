#pragma once

#include <string>

#include "platform/StandardStreams.h"

namespace tallowmere {

// Notification services send a click only to the connection that posted the notification, and
// the command that posts must end at once. So "deliver" posts from a child process that outlives
// the command: this forks it (call it before anything of GLib runs). It returns in the child,
// which is detached from the caller (a session of its own, no standard input) and whose standard
// output leads back to the command. The command's own process does not return: it passes on the
// one result the child writes, as soon as the child lets go of the output, and ends with status
// 0 (with a result of its own should the child end without writing one). False, in the
// command's own process, when no child could be made: then nobody stays to hear a click.
bool continueDeliveryInWatcher(StandardStreams& streams);

// In the child: the result is written; let the command end while this process keeps listening.
void releaseCommandOutput();

// Opens a "tallowmere:" address the way a click should: through the desktop's handler for the
// scheme, or, where none is registered (a bundle that was never installed) or the handler cannot
// be started, by starting this executable with the address, which hands it to the running window
// or opens one.
void openAddressFromNotification(const std::string& address);

}  // namespace tallowmere
