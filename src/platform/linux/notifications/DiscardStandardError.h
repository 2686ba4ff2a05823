#pragma once

namespace tallowmere {

// Points standard error at /dev/null for the rest of the process. The notification command mode
// promises its caller an empty standard error, and the libraries it may load (GTK for the prompt,
// GIO modules) write their own messages there.
void discardStandardError();

}  // namespace tallowmere
