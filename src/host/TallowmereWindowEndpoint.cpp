#include "host/EndpointRules.h"
#include "host/TallowmereWindow.h"

namespace tallowmere {

bool TallowmereWindow::readEndpoint() {
    auto record = readEndpointFile(*ports_.platform.files, dataDirectory_, ports_.platform.process->userId());
    if (!record) return false;
    // A dashboard named on the command line pins host and port for every later file.
    if (suppliedURL_ && endpoint_ && !sameHostAndPort(record->url, *endpoint_)) return false;
    endpoint_ = std::move(record->url);
    expectedInstance_ = std::move(record->instance);
    bootstrap_ = std::move(record->bootstrap);
    return true;
}

bool TallowmereWindow::isLocal(const Url& url) const { return endpoint_ && sameOrigin(url, *endpoint_); }

bool TallowmereWindow::isLocal(const std::string& url) const {
    const auto parsed = Url::parse(url);
    return parsed && isLocal(*parsed);
}

}  // namespace tallowmere
