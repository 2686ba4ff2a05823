#pragma once

#include <memory>

#include "platform/HttpClient.h"

namespace tallowmere {

// The HTTP client on libsoup 3. Requests run on the GLib default main context; their
// completions run there too. Nothing is cached.
std::shared_ptr<HttpClient> makeHttpClientSoup();

}  // namespace tallowmere
