#pragma once

#include <memory>

#include "platform/UpdateTransfer.h"

namespace tallowmere {

// The updater's transfers on libsoup 3, on the thread-default main context of the thread that
// makes it (the application's main loop). Remote hosts go through the system's proxy settings
// (GIO's default resolver); loopback hosts never go through a proxy, whatever the environment
// says. A connection that stays silent for a minute fails.
std::shared_ptr<UpdateTransfer> makeUpdateTransferSoup();

}  // namespace tallowmere
