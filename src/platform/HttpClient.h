#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Port.h"

namespace tallowmere {

struct HttpResponse {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name, matched case-insensitively as HTTP names are.
    std::optional<std::string> header(const std::string& name) const;
};

class HttpClient : public Port {
public:
    // GET `url` without using cached data. The completion runs once, on the main loop; it
    // receives no response when the request failed, did not end within `timeoutSeconds`, or
    // its body grew beyond `maxBodyBytes` (reading stops there).
    virtual void get(const std::string& url, double timeoutSeconds, std::size_t maxBodyBytes,
                     std::function<void(std::optional<HttpResponse>)> completion) = 0;
};

}  // namespace tallowmere
