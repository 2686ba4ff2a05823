#pragma once

#include <memory>

#include "platform/HttpClient.h"
#include "platform/MainLoop.h"

namespace tallowmere {

// The HTTP client on libsoup 3. Requests run on a thread of their own with its own GLib main
// context, so that their time limit measures the network and not a busy main thread; each
// completion is posted to `mainLoop`. The client talks to loopback servers only: it uses no
// proxy, whatever the environment or the desktop configures, and caches nothing.
// Requests still in flight when the client goes are dropped without their completion.
std::shared_ptr<HttpClient> makeHttpClientSoup(std::shared_ptr<MainLoop> mainLoop);

}  // namespace tallowmere
