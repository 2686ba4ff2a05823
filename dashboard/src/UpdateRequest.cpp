#include "UpdateRequest.h"

#include "PrivateFile.h"

#include <nlohmann/json.hpp>

namespace tallowmere::dashboard {

std::string updateRequestContent(double unixTime)
{
    const nlohmann::ordered_json request = {{"action", "check"}, {"time", unixTime}};
    return request.dump() + "\n";
}

std::optional<std::string> writeUpdateRequest(const std::string& dataDirectory, double unixTime)
{
    return writeFileAtomically(dataDirectory + "/" + updateRequestFileName, updateRequestContent(unixTime));
}

} // namespace tallowmere::dashboard
