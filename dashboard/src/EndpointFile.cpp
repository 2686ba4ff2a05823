#include "EndpointFile.h"

#include "common/JsonText.h"

#include "PrivateFile.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

namespace tallowmere::dashboard {

std::string endpointPath(const std::string& dataDirectory)
{
    return dataDirectory + "/" + endpointFileName;
}

std::optional<std::string> writeEndpoint(const std::string& dataDirectory, const Endpoint& endpoint, mode_t mode)
{
    const nlohmann::ordered_json content = {
        {"url", endpoint.url},
        {"instance", endpoint.instance},
        {"bootstrap", endpoint.bootstrap},
    };
    return writeFileAtomically(endpointPath(dataDirectory), content.dump() + "\n", mode);
}

std::optional<Endpoint> readEndpoint(const std::string& dataDirectory)
{
    const auto text = readPrivateFile(endpointPath(dataDirectory), 2048);
    if (!text) {
        return std::nullopt;
    }
    const auto parsed = parseJsonObject(*text);
    if (!parsed) {
        return std::nullopt;
    }
    const nlohmann::json& json = *parsed;
    const auto url = json.find("url");
    const auto instance = json.find("instance");
    const auto bootstrap = json.find("bootstrap");
    if (url == json.end() || !url->is_string() || instance == json.end() || !instance->is_string()
        || bootstrap == json.end() || !bootstrap->is_string()) {
        return std::nullopt;
    }
    return Endpoint {url->get<std::string>(), instance->get<std::string>(), bootstrap->get<std::string>()};
}

void removeEndpointIfOurs(const std::string& dataDirectory, const std::string& instance)
{
    // Our own writer may have used another mode under fault injection, so only kind and owner count.
    const auto text = readOwnFile(endpointPath(dataDirectory), 2048);
    if (!text) {
        return;
    }
    const auto json = parseJsonObject(*text);
    if (json && json->contains("instance") && (*json)["instance"] == instance) {
        ::unlink(endpointPath(dataDirectory).c_str());
    }
}

} // namespace tallowmere::dashboard
